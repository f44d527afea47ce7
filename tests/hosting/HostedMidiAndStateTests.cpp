// What reaches the plug-in through a host: pitch bend and controllers (a
// VST3 host can send them only as changes of the wrapper's controller
// parameters), the channel-mode messages DAWs send when the transport stops,
// and the saved state, which must give back every value bit for bit.

#include "HostedPlugin.h"

#include "../common/ZeroCrossings.h"
#include "../reliability/TestSeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

using TimedMessage = std::pair<int, juce::MidiMessage>;

class HostedMidi : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        loaded = load();
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
        plugin().setPlayConfigDetails(0, 2, kRate, kBlock);
        plugin().prepareToPlay(kRate, kBlock);
        parameters = ourParameters(plugin());
        for (int i = 0; i < Quillmere::kNumParameters; ++i)
            ASSERT_NE(parameters[static_cast<size_t>(i)], nullptr) << Quillmere::ParameterLabel[i];
    }

    void TearDown() override
    {
        if (loaded.instance != nullptr)
            loaded.instance->releaseResources();
    }

    Loaded load() const { return std::string(GetParam()) == "VST3" ? loadVst3(kRate, kBlock) : loadLv2(kRate, kBlock); }
    juce::AudioPluginInstance& plugin() { return *loaded.instance; }
    void set(int index, float value) { parameters[static_cast<size_t>(index)]->setValueNotifyingHost(value); }

    // A plain, steady tone: one voice, no sweep, no modulation, no effects,
    // no arpeggiator, a long decay.
    void setPlainTone()
    {
        using namespace Quillmere;
        const std::pair<int, float> settings[] = {
            {kMode, 0.0f},          {kTune, 0.5f},           {kDecay, 1.0f},         {kSweepRange, 0.0f},
            {kSampleAndHold, 0.0f}, {kMatrixShPitch, 0.0f},  {kMatrixShFilter, 0.0f}, {kMatrixShDecay, 0.0f},
            {kLfoDepth, 0.0f},      {kMatrixLfoFilter, 0.0f}, {kMatrixLfoDecay, 0.0f}, {kArpActive, 0.0f},
            {kPolyMode, 0.0f},      {kDelayMix, 0.0f},       {kFxFold, 0.0f},        {kFxDistort, 0.0f},
            {kFxRedux, 1.0f},       {kNoiseMix, 0.0f},       {kPitchBend, 1.0f},     {kNotePitch, 0.0f}};
        for (const auto& [index, value] : settings)
            set(index, value);
    }

    // Renders numSamples in host blocks, the messages at their sample offsets;
    // returns the left channel.
    std::vector<float> render(int numSamples, std::vector<TimedMessage> messages = {})
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int start = 0; start < numSamples; start += kBlock)
        {
            const int count = std::min(kBlock, numSamples - start);
            juce::MidiBuffer midi;
            for (const auto& [offset, message] : messages)
                if (offset >= start && offset < start + count)
                    midi.addEvent(message, offset - start);
            buffer.setSize(2, count, false, false, true);
            buffer.clear();
            plugin().processBlock(buffer, midi);
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + count);
        }
        return out;
    }

    Loaded loaded;
    std::vector<juce::AudioProcessorParameter*> parameters;
};

float peakOf(const std::vector<float>& samples, size_t from, size_t to)
{
    float peak = 0.0f;
    for (size_t i = from; i < std::min(to, samples.size()); ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// Frequency between two times of a render at the host rate.
double frequencyOf(const std::vector<float>& samples, double fromSeconds, double toSeconds)
{
    return ZeroCrossingHz(samples, static_cast<size_t>(fromSeconds * kRate), static_cast<size_t>(toSeconds * kRate),
                          kRate);
}

juce::MidiMessage bend(int value14) { return juce::MidiMessage::pitchWheel(1, value14); }
} // namespace

TEST_P(HostedMidi, AFullBendMovesThePitchByTheBendRange)
{
    setPlainTone();
    const auto note = [](int channel) { return juce::MidiMessage::noteOn(channel, 60, 1.0f); };
    const double plain = frequencyOf(render(24000, {{0, note(1)}}), 0.05, 0.45);
    ASSERT_GT(plain, 20.0);

    struct Case
    {
        float range; // PitchBend parameter
        int wheel;
        double semitones;
    };
    const Case cases[] = {{1.0f, 16383, 24.0 * 0.999998}, {1.0f, 0, -24.0 * 1.00012}, {0.5f, 16383, 12.0 * 0.999998}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.range) + " / " + std::to_string(c.wheel));
        set(Quillmere::kPitchBend, c.range);
        const double bent = frequencyOf(render(24000, {{0, bend(c.wheel)}, {10, note(5)}}), 0.05, 0.45);
        EXPECT_NEAR(bent / plain, std::pow(2.0, c.semitones / 12.0), 0.005 * std::pow(2.0, c.semitones / 12.0));
    }

    // Reset All Controllers centres the wheel again.
    const double reset = frequencyOf(render(24000, {{0, juce::MidiMessage::controllerEvent(1, 121, 0)}, {10, note(1)}}),
                                     0.05, 0.45);
    EXPECT_NEAR(reset / plain, 1.0, 0.005);
}

TEST_P(HostedMidi, AllNotesOffStopsAHeldArpeggio)
{
    setPlainTone();
    set(Quillmere::kDecay, 0.0f);
    set(Quillmere::kArpActive, 1.0f);
    set(Quillmere::kArpSpeed, 0.0f); // a step every 50 ms
    const auto held = render(48000, {{0, juce::MidiMessage::noteOn(1, 60, 1.0f)}});
    ASSERT_GT(peakOf(held, 36000, 48000), 0.01f) << "the arpeggio does not play";

    // The key stays down (its note-off is lost); the host stops its transport.
    const auto after = render(96000, {{0, juce::MidiMessage::allNotesOff(3)}});
    EXPECT_LT(peakOf(after, 24000, after.size()), 1.0e-4f);
}

TEST_P(HostedMidi, AllSoundOffCutsVoicesAndDelayTails)
{
    setPlainTone();
    set(Quillmere::kDelayMix, 1.0f);
    set(Quillmere::kDelayFb, 1.0f);
    set(Quillmere::kDelayLeft, 0.1f);
    const auto playing = render(48000, {{0, juce::MidiMessage::noteOn(1, 60, 1.0f)}});
    ASSERT_GT(peakOf(playing, 40000, 48000), 0.01f);

    const auto after = render(24000, {{100, juce::MidiMessage::allSoundOff(1)}});
    // The resampler's kernel still holds the last engine samples for a few host samples.
    EXPECT_EQ(peakOf(after, 200, after.size()), 0.0f);
}

// Hosts save the state in a project and hand it to a new instance when the
// project is reopened: every value must come back as the same float.
TEST_P(HostedMidi, StateGivesBackEveryValueBitForBit)
{
    std::mt19937 random(static_cast<uint32_t>(reliabilitySeed(std::string("hosted state ") + GetParam())));
    std::uniform_real_distribution<float> anywhere(0.0f, 1.0f);
    std::uniform_int_distribution<int> grid(0, 10000);
    const float special[] = {0.0f, 1.0f, 0.0001f, 0.0009f, 0.001f, 0.9999f};
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE(round);
        for (int i = 0; i < Quillmere::kNumParameters; ++i)
        {
            const int kind = (i + round) % 4;
            set(i, kind == 0   ? special[static_cast<size_t>(i + round) % std::size(special)]
                   : kind == 1 ? static_cast<float>(grid(random)) * 0.0001f
                   : kind == 2 ? static_cast<float>(grid(random)) * 1.0e-6f
                               : anywhere(random));
        }
        render(kBlock);
        // The plug-in holds each value on its 0.0001 grid; the host's own copy
        // keeps what it sent until it reads the plug-in again.
        const juce::NormalisableRange<float> range(0.0f, 1.0f, 0.0001f);
        std::vector<float> saved;
        for (auto* parameter : parameters)
            saved.push_back(range.convertTo0to1(range.snapToLegalValue(range.convertFrom0to1(parameter->getValue()))));
        juce::MemoryBlock state;
        plugin().getStateInformation(state);

        auto reopened = load();
        ASSERT_NE(reopened.instance, nullptr) << reopened.error;
        reopened.instance->setPlayConfigDetails(0, 2, kRate, kBlock);
        reopened.instance->prepareToPlay(kRate, kBlock);
        reopened.instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        reopened.instance->processBlock(buffer, midi);
        pumpMessages();
        const auto restored = ourParameters(*reopened.instance);
        for (int i = 0; i < Quillmere::kNumParameters; ++i)
        {
            const float before = saved[static_cast<size_t>(i)];
            const float after = restored[static_cast<size_t>(i)]->getValue();
            uint32_t a, b;
            std::memcpy(&a, &before, sizeof a);
            std::memcpy(&b, &after, sizeof b);
            EXPECT_EQ(a, b) << Quillmere::ParameterIds[i] << ": saved " << before << ", restored " << after;
        }
        reopened.instance->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedMidi, ::testing::Values("VST3", "LV2"));
