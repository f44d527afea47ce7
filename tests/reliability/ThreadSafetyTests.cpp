#include "RandomSession.h"
#include "TestSeed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

// Meant for a ThreadSanitizer build (QUILLMERE_SANITIZE=thread), where any
// unordered access between the audio thread, the host's automation thread
// and the message thread is reported and fails the run; in a plain build it
// still checks that the processor ends up consistent.
namespace
{
int blocksFromEnvironment(int fallback)
{
    if (const char* text = std::getenv("QUILLMERE_RELIABILITY_BLOCKS"))
        return std::max(1, std::atoi(text));
    return fallback;
}

bool isArpeggiatorParameter(int index)
{
    using namespace Quillmere;
    return index == kArpRepeat || index == kArpOct || index == kArpSpeed || index == kArpSync
           || index == kArpActive || index == kPolyMode;
}
} // namespace

TEST(ThreadSafety, ConcurrentHostEditorAndAudioThreadsLeaveAConsistentProcessor)
{
    auto processor = std::make_unique<QuillmereAudioProcessor>();
    Reliability::SessionOptions options;
    options.seed = reliabilitySeed("threads");
    options.blocks = blocksFromEnvironment(1500);
    options.maxBlock = 2048;
    options.pumpMessages = true;

    Reliability::AudioThreadObserver nothing;
    const auto result = Reliability::runRandomSession(*processor, options, nothing);
    std::printf("blocks %lld, samples %lld, state restores %lld, preset loads %lld, learn edits %lld, "
                "automation moves %lld, read-outs %lld\n",
                static_cast<long long>(result.blocks), static_cast<long long>(result.samples),
                static_cast<long long>(result.stateRestores), static_cast<long long>(result.presetLoads),
                static_cast<long long>(result.learnEdits), static_cast<long long>(result.automationMoves),
                static_cast<long long>(result.readOuts));

    EXPECT_EQ(result.dirtyBlocks, 0);
    EXPECT_EQ(result.oddReadOuts, 0);
    EXPECT_GT(result.stateRestores, 0);
    EXPECT_GT(result.automationMoves, 0);

    // Everything is quiet now: one block applies what is still posted. The
    // last post of every parameter must have won, whichever thread made it.
    processor->flushLearnedControllerValues(); // what the processor's timer does
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    auto& voice = processor->getEngine().GetVoice(0);
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        SCOPED_TRACE(Quillmere::ParameterIds[i]);
        // A host may leave NaN in a parameter (the framework keeps what it is
        // sent); the engine then plays the default.
        const float stored = processor->getParameterObject(i).getValue();
        const float value = std::isfinite(stored) ? stored : Quillmere::parameterDefaults[i];
        EXPECT_GE(value, 0.0f);
        EXPECT_LE(value, 1.0f);
        if (!isArpeggiatorParameter(i))
        {
            EXPECT_EQ(voice.rawParameters[i], value);
        }
    }

    // Each parameter is bound at most once, to a real controller.
    std::set<int> bound;
    for (const auto& mapping : processor->getMidiMappings())
    {
        EXPECT_TRUE(bound.insert(mapping.parameterIndex).second);
        EXPECT_GE(mapping.controllerNumber, 0);
        EXPECT_LE(mapping.controllerNumber, 127);
    }
}
