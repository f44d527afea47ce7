// Parameter changes, state-restore clears and editor reads from other threads
// while the audio thread renders. Meant to run under ThreadSanitizer too: a
// data race in the hand-off shows up there even when the output looks fine.

#include "Engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

using namespace Quillmere;

namespace
{
class RepeatingNotes final : public MidiEventSource
{
public:
    explicit RepeatingNotes(int blockIndex) : block(blockIndex) {}

    bool Next(MidiEvent& event) override
    {
        if (sent)
            return false;
        sent = true;
        event.position = 3;
        event.size = 3;
        event.data[0] = static_cast<uint8_t>(block % 5 == 0 ? 0xE0 : 0x90);
        event.data[1] = static_cast<uint8_t>(36 + block % 48);
        event.data[2] = static_cast<uint8_t>(1 + block % 127);
        return true;
    }

private:
    int block;
    bool sent = false;
};

unsigned TestSeed()
{
    if (const char* text = std::getenv("QUILLMERE_TEST_SEED"))
        return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    return 12345u;
}
} // namespace

TEST(EngineThreads, ParametersMoveFromOtherThreadsWhileAudioRenders)
{
    auto engine = std::make_unique<Engine>();
    ASSERT_TRUE(engine->PrepareHostRate(48000.0));

    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (set QUILLMERE_TEST_SEED to repeat)");

    std::atomic<bool> running{true};
    std::atomic<bool> sawNonFinite{false};
    std::atomic<int> blocksRendered{0};
    std::vector<float> lastPosted(kNumParameters);

    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        for (int block = 0; running.load(std::memory_order_relaxed); ++block)
        {
            RepeatingNotes notes(block);
            engine->Process(left.data(), right.data(), 256, notes);
            for (int i = 0; i < 256; ++i)
                if (!std::isfinite(left[static_cast<size_t>(i)]) || !std::isfinite(right[static_cast<size_t>(i)]))
                    sawNonFinite.store(true);
            blocksRendered.fetch_add(1);
        }
    });

    std::thread editor([&] {
        float sink = 0.0f;
        while (running.load(std::memory_order_relaxed))
        {
            for (int v = 0; v < Engine::kNumVoices; ++v)
                sink += engine->GetActivityLevel(v);
            sink += engine->GetLfoDisplayValue() + engine->GetArpSpeed();
            sink += static_cast<float>(engine->GetDelayReadout(false).size() + engine->GetDelayReadout(true).size());
            sink += engine->GetArpSync() ? 1.0f : 0.0f;
            std::this_thread::yield();
        }
        EXPECT_TRUE(std::isfinite(sink));
    });

    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        // Keep changing values until the audio thread has rendered a good
        // stretch of blocks with them (about 1.6 s of audio).
        for (int change = 0; change < 20000 || blocksRendered.load() < 300; ++change)
        {
            const int index = static_cast<int>(random() % kNumParameters);
            // Keep the sound sane enough to render: the arpeggiator off, poly on.
            float value = unit(random);
            if (index == kArpActive)
                value = 0.0f;
            if (index == kPolyMode)
                value = 1.0f;
            engine->PostParameter(index, value);
            lastPosted[static_cast<size_t>(index)] = value;
            if (change % 997 == 0)
                engine->RequestVoiceClear();
        }
    }

    running.store(false);
    audio.join();
    editor.join();
    EXPECT_FALSE(sawNonFinite.load());

    // Nothing posted is lost: one more block applies whatever is still pending.
    RepeatingNotes none(1);
    std::vector<float> left(64), right(64);
    engine->Process(left.data(), right.data(), 64, none);
    for (int i = 0; i < kNumParameters; ++i)
    {
        if (lastPosted[static_cast<size_t>(i)] == 0.0f && i != kArpActive)
            continue; // never posted
        if (i >= kArpRepeat && i <= kArpActive)
            continue; // the arpeggiator keeps its own copy
        if (i == kPolyMode)
            continue;
        EXPECT_EQ(engine->GetVoice(3).rawParameters[i], lastPosted[static_cast<size_t>(i)]) << ParameterIds[i];
    }
    EXPECT_TRUE(engine->GetArp().poly);
    EXPECT_FALSE(engine->GetArp().active);
}
