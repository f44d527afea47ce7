#include "PluginProcessor.h"

#include "Parameters.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Quillmere;

namespace
{
// A prepared processor fed control changes through its block loop, as a
// host's MIDI would arrive.
struct LearnFixture : ::testing::Test
{
    void SetUp() override
    {
        processor = std::make_unique<QuillmereAudioProcessor>();
        processor->setPlayConfigDetails(0, 2, 48000.0, 256);
        processor->prepareToPlay(48000.0, 256);
    }

    void sendController(int channel, int controller, int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::controllerEvent(channel, controller, value), 10);
        juce::AudioBuffer<float> buffer(2, 64);
        processor->processBlock(buffer, midi);
        // What the message thread's timer does between blocks.
        processor->flushLearnedControllerValues();
    }

    float value(int index) { return processor->getParameterObject(index).getValue(); }

    std::unique_ptr<QuillmereAudioProcessor> processor;
};
} // namespace

TEST_F(LearnFixture, LearnBindsTheNextControllerAndAppliesItAtOnce)
{
    EXPECT_EQ(processor->getPendingLearnIndex(), -1);
    processor->startMidiLearn(kDecay);
    EXPECT_EQ(processor->getPendingLearnIndex(), kDecay);

    sendController(1, 21, 64);
    EXPECT_EQ(processor->getPendingLearnIndex(), -1);
    EXPECT_NEAR(value(kDecay), 64.0f / 127.0f, 1e-4f); // snapped to the parameter's 0.0001 grid
    ASSERT_EQ(processor->getMidiMappings().size(), 1u);
    EXPECT_EQ(processor->getMidiMappings()[0].controllerNumber, 21);
    EXPECT_EQ(processor->getMidiMappings()[0].parameterIndex, kDecay);

    // Later messages keep moving it, on any channel; the extremes are exact.
    sendController(10, 21, 127);
    EXPECT_EQ(value(kDecay), 1.0f);
    sendController(16, 21, 0);
    EXPECT_EQ(value(kDecay), 0.0f);

    // Other controllers do not.
    sendController(1, 22, 100);
    EXPECT_EQ(value(kDecay), 0.0f);
}

TEST_F(LearnFixture, TheSoundFollowsAtOnceAndTheParameterOnTheMessageThread)
{
    processor->startMidiLearn(kTune);
    sendController(1, 40, 0);

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 40, 127), 0);
    juce::AudioBuffer<float> buffer(2, 64);
    processor->processBlock(buffer, midi);
    processor->processBlock(buffer, midi); // the next sub-chunk applies it
    EXPECT_EQ(processor->getEngine().GetVoice(0).rawParameters[kTune], 1.0f);
    EXPECT_EQ(value(kTune), 0.0f); // the audio thread never sets the parameter itself

    processor->flushLearnedControllerValues();
    EXPECT_EQ(value(kTune), 1.0f);
}

TEST_F(LearnFixture, RelearnMovesTheBindingAndKeepsOneEntry)
{
    processor->startMidiLearn(kDecay);
    sendController(1, 21, 10);
    processor->startMidiLearn(kDecay);
    sendController(1, 22, 20);

    const auto mappings = processor->getMidiMappings();
    ASSERT_EQ(mappings.size(), 1u);
    EXPECT_EQ(mappings[0].controllerNumber, 22);

    const float before = value(kDecay);
    sendController(1, 21, 127);
    EXPECT_EQ(value(kDecay), before);
}

TEST_F(LearnFixture, OneControllerCanMoveSeveralParametersInLearnOrder)
{
    processor->startMidiLearn(kTune);
    sendController(1, 21, 0);
    processor->startMidiLearn(kDecay);
    sendController(1, 21, 0);

    sendController(3, 21, 127);
    EXPECT_EQ(value(kTune), 1.0f);
    EXPECT_EQ(value(kDecay), 1.0f);

    const auto mappings = processor->getMidiMappings();
    ASSERT_EQ(mappings.size(), 2u);
    EXPECT_EQ(mappings[0].parameterIndex, kTune);
    EXPECT_EQ(mappings[1].parameterIndex, kDecay);
}

TEST_F(LearnFixture, ASecondLearnReplacesAPendingOne)
{
    processor->startMidiLearn(kTune);
    processor->startMidiLearn(kWidth);
    sendController(1, 119, 127); // the highest learnable controller
    EXPECT_FALSE(processor->hasMidiMapping(kTune));
    EXPECT_TRUE(processor->hasMidiMapping(kWidth));
    EXPECT_EQ(value(kWidth), 1.0f);
}

TEST_F(LearnFixture, SwitchesFollowTheControllerAcrossTheirThreshold)
{
    processor->startMidiLearn(kPolyMode);
    sendController(1, 30, 63);
    EXPECT_EQ(processor->getParameterObject(kPolyMode).getCurrentValueAsText(), "Mono");
    sendController(1, 30, 64);
    EXPECT_EQ(processor->getParameterObject(kPolyMode).getCurrentValueAsText(), "Poly");
}

TEST_F(LearnFixture, RemovalDropsEveryBindingOfThatParameterOnly)
{
    processor->startMidiLearn(kTune);
    sendController(1, 21, 0);
    processor->startMidiLearn(kDecay);
    sendController(1, 21, 0);

    processor->removeMidiMappings(kTune);
    EXPECT_FALSE(processor->hasMidiMapping(kTune));
    EXPECT_TRUE(processor->hasMidiMapping(kDecay));
    sendController(1, 21, 127);
    EXPECT_EQ(value(kTune), 0.0f);
    EXPECT_EQ(value(kDecay), 1.0f);

    // Re-learning after removal goes to the end of the table.
    processor->startMidiLearn(kTune);
    sendController(1, 23, 0);
    const auto mappings = processor->getMidiMappings();
    ASSERT_EQ(mappings.size(), 2u);
    EXPECT_EQ(mappings[0].parameterIndex, kDecay);
    EXPECT_EQ(mappings[1].parameterIndex, kTune);
}

TEST_F(LearnFixture, BindingsAreNotPartOfTheSavedState)
{
    processor->startMidiLearn(kDecay);
    sendController(1, 21, 0);
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    EXPECT_FALSE(state.toString().containsIgnoreCase("midi"));

    QuillmereAudioProcessor reopened;
    reopened.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_TRUE(reopened.getMidiMappings().empty());
}

TEST_F(LearnFixture, ControllerNumbersAbove127AreNeverBound)
{
    // A host can hand over a data byte with the top bit set.
    processor->startMidiLearn(kDecay);
    juce::MidiBuffer midi;
    const juce::uint8 wild[] = {0xB0, 0xC5, 0x40};
    midi.addEvent(wild, 3, 0);
    juce::AudioBuffer<float> buffer(2, 64);
    processor->processBlock(buffer, midi);
    EXPECT_FALSE(processor->hasMidiMapping(kDecay));
    EXPECT_EQ(processor->getPendingLearnIndex(), kDecay); // still waiting for a real controller
}

// 120-127 are channel-mode messages (All Notes Off that a DAW sends when its
// transport stops, among them): they never bind, never move a bound
// parameter, and leave a pending learn waiting.
TEST_F(LearnFixture, ChannelModeControllersAreNeverLearned)
{
    processor->startMidiLearn(kTune);
    sendController(1, 119, 0);
    ASSERT_TRUE(processor->hasMidiMapping(kTune));
    processor->startMidiLearn(kDecay);
    for (int controller = 120; controller <= 127; ++controller)
        sendController(2, controller, 127);
    EXPECT_FALSE(processor->hasMidiMapping(kDecay));
    EXPECT_EQ(processor->getPendingLearnIndex(), kDecay);
    EXPECT_EQ(value(kTune), 0.0f);
}
