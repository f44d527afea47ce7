// quillmere-soak: plays the processor at random for a given length of audio
// and checks what only a long run shows: output stays finite, memory does
// not grow, silence comes back once the last note has decayed, and a decaying
// tail costs no more than loud playing (denormals). Exit code 0 when every
// check holds.
//
//   quillmere-soak [--minutes M] [--seed S]      (seed also QUILLMERE_TEST_SEED)

#include "RandomHost.h"
#include "TestSeed.h"

#include "PluginPaths.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace
{
// statm gives sizes in pages, the resident set second: 25600 pages of 4096 bytes make 100 MB. If
// the file cannot be read, the result is 0.
double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A failed check is printed and counted but does not stop the program, so one run reports each
// check that fails.
struct Failures
{
    int count = 0;
    void check(bool ok, const char* what)
    {
        if (!ok)
        {
            std::printf("FAILED: %s\n", what);
            ++count;
        }
    }
};
} // namespace

int main(int argc, char** argv)
{
    double minutes = 30.0;
    // Options are read in pairs. A last option without a value is ignored, and so is a pair with
    // an unknown name.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--minutes") == 0)
            minutes = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            setenv("QUILLMERE_TEST_SEED", argv[i + 1], 1);
    }

    // Declared before the processor and the host, so that it is destroyed after them.
    juce::ScopedJuceInitialiser_GUI juce;
    PluginPaths::TemporaryApplicationDataFolder applicationData; // never the user's folders
    // Must come after the argument loop, because --seed is handed over through the environment.
    const uint64_t seed = reliabilitySeed("soak");

    constexpr double mainRate = 44100.0;
    constexpr int maxBlock = 8192;
    auto processor = std::make_unique<QuillmereAudioProcessor>();
    processor->setPlayConfigDetails(0, 2, mainRate, maxBlock);
    processor->prepareToPlay(mainRate, maxBlock);
    Reliability::RandomHost host(*processor, seed, maxBlock);
    Failures failures;

    double rate = mainRate;
    double audioSeconds = 0.0;
    double mainRateSeconds = 0.0;
    long long blocks = 0, dirtyBlocks = 0, ratesTried = 0;
    double rssAfterWarmUp = -1.0;
    // A tenth of the run, at most two minutes: 30 minutes would give 180 s and is cut to 120 s,
    // while 5 minutes gives 30 s.
    const double warmUpSeconds = std::min(120.0, minutes * 60.0 * 0.1);
    const double targetSeconds = minutes * 60.0;

    // The last minute of playing is timed for the comparison with the tail.
    double loudWall = 0.0, loudSamples = 0.0;

    const auto start = Clock::now();
    // Only audio at 44100 Hz counts towards the target, so time spent at other rates makes the run
    // longer.
    while (mainRateSeconds < targetSeconds)
    {
        Reliability::BlockShape shape;
        if (host.soakCall(rate, mainRate, maxBlock, shape))
            ++ratesTried;
        auto buffer = host.view(shape);

        // The timer covers processBlock alone, leaving out the host's own work and the check of
        // the buffer.
        const auto before = Clock::now();
        processor->processBlock(buffer, host.midi);
        const double wall = secondsSince(before);

        if (!Reliability::RandomHost::isClean(buffer))
            ++dirtyBlocks;
        ++blocks;
        audioSeconds += shape.numSamples / rate;
        if (rate == mainRate)
            mainRateSeconds += shape.numSamples / rate;
        // In a 30-minute run this starts after 1740 s. In a run shorter than a minute the limit is
        // negative, so every block at the main rate is timed.
        if (rate == mainRate && mainRateSeconds > targetSeconds - 60.0)
        {
            loudWall += wall;
            loudSamples += shape.numSamples;
        }
        // Sampled once, at the first block that reaches the warm-up time; -1 means not yet taken.
        // Audio at any rate counts here, unlike towards the target.
        if (rssAfterWarmUp < 0.0 && audioSeconds >= warmUpSeconds)
            rssAfterWarmUp = residentMegabytes();
    }
    // Read before the tail is played, so the growth covers the playing phase only.
    const double rssAtEnd = residentMegabytes();
    const double playWall = secondsSince(start);

    // The end: every key released, arpeggiator and delay feedback off, a note
    // to make sure something is decaying, then nothing until it is silent.
    host.soakEnd(rate, mainRate, maxBlock);

    constexpr int tailBlock = 512;
    constexpr double maxTailSeconds = 180.0;
    constexpr float silence = 1e-5f; // -100 dB
    double tailSeconds = 0.0, lastSound = 0.0, tailWall = 0.0, tailSamples = 0.0;
    double quietRun = 0.0;
    // Ends after two seconds of unbroken quiet or at the 180 s limit. At 44100 Hz a block lasts
    // about 11.6 ms, so 173 quiet blocks in a row are needed, and one louder block starts the
    // count again.
    while (tailSeconds < maxTailSeconds && quietRun < 2.0)
    {
        auto buffer = host.view({tailBlock, 2});
        const auto before = Clock::now();
        processor->processBlock(buffer, host.midi);
        const double wall = secondsSince(before);
        // Events waiting after soakEnd() belong to the first block only; left in place, they would
        // be sent in again with the next ones.
        host.midi.clear();
        if (!Reliability::RandomHost::isClean(buffer))
            ++dirtyBlocks;
        const float peak = std::max(buffer.getMagnitude(0, 0, tailBlock), buffer.getMagnitude(1, 0, tailBlock));
        tailSeconds += tailBlock / rate;
        // Only audible blocks are timed, so the tail cost describes a decaying sound and not plain
        // silence. lastSound marks the end of the block, since tailSeconds has already moved on.
        if (peak >= silence)
        {
            lastSound = tailSeconds;
            quietRun = 0.0;
            tailWall += wall;
            tailSamples += tailBlock;
        }
        else
        {
            quietRun += tailBlock / rate;
        }
    }

    const double totalWall = secondsSince(start);
    // Seconds per sample, or 0 when nothing was timed, which avoids a division by zero.
    const double loudCost = loudSamples > 0 ? loudWall / loudSamples : 0.0;
    const double tailCost = tailSamples > 0 ? tailWall / tailSamples : 0.0;

    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::printf("audio: %.1f min (%.1f min at 44100 Hz), %lld blocks, %lld other rates tried\n", audioSeconds / 60.0,
                mainRateSeconds / 60.0, blocks, ratesTried);
    std::printf("wall: %.1f s playing (%.0fx real time), %.1f s in all\n", playWall, audioSeconds / playWall, totalWall);
    std::printf("resident memory: %.1f MB after warm-up, %.1f MB at the end\n", rssAfterWarmUp, rssAtEnd);
    std::printf("tail: last sound %.2f s after the last note, silent for %.1f s after it\n", lastSound, quietRun);
    std::printf("cost per sample: loud %.3f us, decaying tail %.3f us, ratio tail/loud %.2f\n", loudCost * 1e6,
                tailCost * 1e6, loudCost > 0 ? tailCost / loudCost : 0.0);
    std::printf("process calls without flush-to-zero: %lld of %lld\n",
                static_cast<long long>(host.playHead.callsWithoutFlush.load()),
                static_cast<long long>(host.playHead.calls.load()));

    failures.check(dirtyBlocks == 0, "every block finite and fully written");
    // A shorter quiet run means the loop above stopped at its 180 s limit instead.
    failures.check(quietRun >= 2.0, "silence returns after the last note has decayed");
    failures.check(rssAtEnd - rssAfterWarmUp < 16.0, "resident memory grows less than 16 MB after warm-up");
    // The first condition matters because a play head that was never called would also show no
    // missed flushes.
    failures.check(host.playHead.calls.load() > 0 && host.playHead.callsWithoutFlush.load() == 0,
                   "denormals flushed inside every processBlock");
    std::printf("%s\n", failures.count == 0 ? "soak passed" : "soak FAILED");
    return failures.count == 0 ? 0 : 1;
}
