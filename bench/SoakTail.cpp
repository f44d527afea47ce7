// soak_tail: the soak's session (tests/reliability/SoakMain.cpp: the same
// random host, seed and calls, so the same sound) with its loud and tail
// figures taken in thread CPU time, the loud minute split by poly and mono
// blocks (the tail plays whatever mode the session ended in), and the tail
// examined block by block: what the voices were doing (A awake, s asleep,
// S silent), when each fell asleep, and the settings the session ended with.
//
//   soak_tail [--minutes M] [--seed S] [--settings-out FILE]
//
// --settings-out writes those settings as the tail hears them, for
// tail_cost --settings (the same sound, loud and tail, in repeatable rounds).

#include "RandomHost.h"
#include "TestSeed.h"

#include "PluginPaths.h"
#include "ThreadCpuTime.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using QuillmereBench::ThreadCpuSeconds;

int main(int argc, char** argv)
{
    double minutes = 30.0;
    std::string settingsOut;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--settings-out") == 0)
            settingsOut = argv[i + 1];
        if (std::strcmp(argv[i], "--minutes") == 0)
            minutes = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            setenv("QUILLMERE_TEST_SEED", argv[i + 1], 1);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    PluginPaths::TemporaryApplicationDataFolder applicationData;
    const uint64_t seed = reliabilitySeed("soak");

    constexpr double mainRate = 44100.0;
    constexpr int maxBlock = 8192;
    auto processor = std::make_unique<QuillmereAudioProcessor>();
    processor->setPlayConfigDetails(0, 2, mainRate, maxBlock);
    processor->prepareToPlay(mainRate, maxBlock);
    Reliability::RandomHost host(*processor, seed, maxBlock);
    Quillmere::Engine& engine = processor->getEngine();

    double rate = mainRate;
    double mainRateSeconds = 0.0;
    const double targetSeconds = minutes * 60.0;
    double loudCpu = 0.0, loudSamples = 0.0, loudSkippedSamples = 0.0;
    double polyCpu[2] = {0.0, 0.0}, polySamples[2] = {0.0, 0.0}; // mono, poly
    long long loudBlocks = 0, loudSmallBlocks = 0;

    // The soak's loop, call for call (the random host draws the same numbers).
    while (mainRateSeconds < targetSeconds)
    {
        Reliability::BlockShape shape;
        host.soakCall(rate, mainRate, maxBlock, shape);
        auto buffer = host.view(shape);

        const uint64_t skippedBefore = engine.skippedBlocks;
        const double before = ThreadCpuSeconds();
        processor->processBlock(buffer, host.midi);
        const double cpu = ThreadCpuSeconds() - before;

        if (rate == mainRate)
            mainRateSeconds += shape.numSamples / rate;
        if (rate == mainRate && mainRateSeconds > targetSeconds - 60.0)
        {
            loudCpu += cpu;
            loudSamples += shape.numSamples;
            ++loudBlocks;
            const int poly = engine.GetArp().poly ? 1 : 0;
            polyCpu[poly] += cpu;
            polySamples[poly] += shape.numSamples;
            loudSmallBlocks += shape.numSamples < 64;
            if (engine.skippedBlocks != skippedBefore)
                loudSkippedSamples += shape.numSamples;
        }
    }

    std::printf("settings at the end of playing (normalised, then engine value where it differs):\n");
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        const float v = processor->getParameterObject(i).getValue();
        std::printf("  %-16s %10.6g  %s\n", Quillmere::ParameterIds[i], static_cast<double>(v),
                    Quillmere::FormatParameter(v, i).c_str());
    }
    std::printf("poly %d, arp active %d, rate at the end %.0f\n", engine.GetArp().poly ? 1 : 0,
                engine.GetArp().active ? 1 : 0, rate);

    if (!settingsOut.empty())
        if (FILE* f = std::fopen(settingsOut.c_str(), "w"))
        {
            // As the tail hears them: arpeggiator and delay feedback off.
            for (int i = 0; i < Quillmere::kNumParameters; ++i)
            {
                float v = processor->getParameterObject(i).getValue();
                if (i == Quillmere::kArpActive || i == Quillmere::kDelayFb)
                    v = 0.0f;
                std::fprintf(f, "%s %.9g\n", Quillmere::ParameterIds[i], static_cast<double>(v));
            }
            std::fclose(f);
        }

    // The soak's end: every key released, arpeggiator and delay feedback off,
    // one note, then nothing.
    host.soakEnd(rate, mainRate, maxBlock);

    const int voices = engine.GetArp().poly ? 4 : 1;
    constexpr int tailBlock = 512;
    constexpr float silence = 1e-5f;
    double tailSeconds = 0.0, audibleCpu = 0.0, audibleSamples = 0.0, allCpu = 0.0, allSamples = 0.0;
    double quietRun = 0.0, skipRun = 0.0;
    double asleep[4] = {-1, -1, -1, -1}, silent[4] = {-1, -1, -1, -1};
    uint64_t sleeping[4], silentPieces[4];
    for (int v = 0; v < 4; ++v)
    {
        sleeping[v] = engine.GetVoice(v).sleepingPieces;
        silentPieces[v] = engine.GetVoice(v).silentPieces;
    }
    std::printf("\ntail, block by block (t = end of block after the note, s; cost us per host sample):\n");
    int printed = 0;
    double nextPrint = 0.0;
    // The soak stops after 2 s of quiet; this goes on until blocks pass at
    // once for a second (or 3 minutes).
    while (tailSeconds < 180.0 && skipRun < 1.0)
    {
        auto buffer = host.view({tailBlock, 2});
        const uint64_t skippedBefore = engine.skippedBlocks;
        const double before = ThreadCpuSeconds();
        processor->processBlock(buffer, host.midi);
        const double cpu = ThreadCpuSeconds() - before;
        host.midi.clear();
        const bool skipped = engine.skippedBlocks != skippedBefore;
        const float peak = std::max(buffer.getMagnitude(0, 0, tailBlock), buffer.getMagnitude(1, 0, tailBlock));
        tailSeconds += tailBlock / rate;
        skipRun = skipped ? skipRun + tailBlock / rate : 0.0;
        std::string states;
        for (int v = 0; v < voices; ++v)
        {
            auto& c = engine.GetVoice(v);
            const bool slept = c.sleepingPieces != sleeping[v] || skipped;
            const bool quiet = c.silentPieces != silentPieces[v] || skipped;
            if (slept && asleep[v] < 0)
                asleep[v] = tailSeconds;
            if (quiet && silent[v] < 0)
                silent[v] = tailSeconds;
            states += quiet ? 'S' : slept ? 's' : 'A';
            sleeping[v] = c.sleepingPieces;
            silentPieces[v] = c.silentPieces;
        }
        if (quietRun < 2.0) // the soak's own span
        {
            if (peak >= silence)
            {
                audibleCpu += cpu;
                audibleSamples += tailBlock;
                quietRun = 0.0;
            }
            else
                quietRun += tailBlock / rate;
        }
        if (!skipped)
        {
            allCpu += cpu;
            allSamples += tailBlock;
        }
        if (printed < 40 || tailSeconds >= nextPrint) // the first blocks, then one a second
        {
            nextPrint = std::floor(tailSeconds) + 1.0;
            std::printf("  t %7.3f  cost %7.3f  peak %10.3g  voices %s%s\n", tailSeconds, cpu / tailBlock * 1e6,
                        static_cast<double>(peak), states.c_str(), skipped ? "  skipped" : "");
            ++printed;
        }
    }

    const double loudCost = loudCpu / loudSamples * 1e6;
    const double tailCost = audibleSamples > 0 ? audibleCpu / audibleSamples * 1e6 : 0.0;
    std::printf("\nseed %llu, %.1f min\n", static_cast<unsigned long long>(seed), minutes);
    std::printf("loud (last minute at 44100 Hz): %.3f us per host sample over %lld blocks (%lld under 64 samples), "
                "%.1f %% of its samples in blocks that passed at once\n",
                loudCost, loudBlocks, loudSmallBlocks, 100.0 * loudSkippedSamples / loudSamples);
    for (int poly = 0; poly < 2; ++poly)
        std::printf("  loud blocks in %s mode: %.3f us per host sample, %.1f %% of the loud samples\n",
                    poly ? "poly" : "mono", polySamples[poly] > 0 ? polyCpu[poly] / polySamples[poly] * 1e6 : 0.0,
                    100.0 * polySamples[poly] / loudSamples);
    std::printf("tail, audible blocks (the soak's figure): %.3f us per host sample over %.0f blocks; ratio %.2f\n",
                tailCost, audibleSamples / tailBlock, tailCost / loudCost);
    std::printf("tail, every block until blocks pass at once: %.3f us per host sample over %.2f s\n",
                allSamples > 0 ? allCpu / allSamples * 1e6 : 0.0, allSamples / rate);
    for (int v = 0; v < voices; ++v)
        std::printf("voice %d: asleep %.3f s, silent %.3f s after the note\n", v + 1, asleep[v], silent[v]);
    return 0;
}
