// The factory library measured as the editor exports it: each sound's
// one-shot (middle C at velocity 127, 48 kHz) through EBU R128 integrated
// loudness (libebur128), its peak and its onset. The sounds start on their
// note, the claps sit at the level of real claps and no sound strays far
// from the others of its group. The table of figures is printed first.

#include "FactoryLibrary.h"
#include "OneShotRender.h"
#include "PluginProcessor.h"
#include "Presets.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace
{
// The median integrated loudness of the real claps Debian ships with
// Hydrogen (packages hydrogen-drumkits and hydrogen-data: 12 clap
// instruments at full velocity, from -29.3 to -16.0 LUFS, each as a 48 kHz
// stereo file with a mono sample in both channels), measured by
// tools/presets/measure_reference.py with the same rules as below.
constexpr double kHydrogenClapsLufs = -21.2;
constexpr double kClapsWithinLu = 3.0;
// Most that a sound may lie from its group's median.
constexpr double kGroupSpreadLu = 8.0;
// A sound starts on its note: its first sample above -60 dB of its own peak
// comes within 1.5 ms.
constexpr double kOnsetDb = -60.0;
constexpr double kOnsetMs = 1.5;
// One gating block of EBU R128: a shorter sound is measured padded with silence.
constexpr double kMinSeconds = 0.4;

struct Figures
{
    juce::String group;
    juce::String name;
    double lufs = 0.0;
    double peakDb = 0.0;
    double onsetMs = 0.0;
    double seconds = 0.0;
};

double integratedLoudness(const OneShotRender::Result& shot)
{
    const auto frames = static_cast<size_t>(shot.numSamples());
    std::vector<float> interleaved(2 * std::max(frames, static_cast<size_t>(kMinSeconds * shot.sampleRate)), 0.0f);
    for (size_t i = 0; i < frames; ++i)
    {
        interleaved[2 * i] = shot.left[i];
        interleaved[2 * i + 1] = shot.right[i];
    }
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init(2, static_cast<unsigned long>(shot.sampleRate), EBUR128_MODE_I),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    double lufs = -HUGE_VAL;
    if (state == nullptr || ebur128_add_frames_float(state.get(), interleaved.data(), interleaved.size() / 2) != 0
        || ebur128_loudness_global(state.get(), &lufs) != 0)
        return -HUGE_VAL;
    return lufs;
}

Figures measure(const juce::String& group, const juce::String& name)
{
    QuillmereAudioProcessor processor;
    Figures figures{group, name};
    if (!Presets::loadPreset(&processor, group, name))
        return figures;
    // What the editor's export renders before a host has set a rate or a tempo.
    const auto shot = OneShotRender::Render(processor.makeOneShotRequest());

    float peak = 0.0f;
    for (int64_t i = 0; i < shot.numSamples(); ++i)
        peak = std::max({peak, std::abs(shot.left[static_cast<size_t>(i)]), std::abs(shot.right[static_cast<size_t>(i)])});
    const auto floor = peak * static_cast<float>(std::pow(10.0, kOnsetDb / 20.0));
    int64_t first = shot.numSamples();
    for (int64_t i = 0; i < shot.numSamples() && first == shot.numSamples(); ++i)
        if (std::abs(shot.left[static_cast<size_t>(i)]) > floor || std::abs(shot.right[static_cast<size_t>(i)]) > floor)
            first = i;

    figures.lufs = integratedLoudness(shot);
    figures.peakDb = 20.0 * std::log10(std::max(peak, 1.0e-12f));
    figures.onsetMs = 1000.0 * static_cast<double>(first) / shot.sampleRate;
    figures.seconds = static_cast<double>(shot.numSamples()) / shot.sampleRate;
    return figures;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// A sound whose name says that it swells, echoes or repeats may begin after
// its note: its first strike is not what it is about.
bool mayStartLate(const juce::String& name)
{
    for (const auto* word : {"Swell", "Whoosh", "Sweep Up", "Echo", "Delay", "Arp ", "Ratchet", "Repeat"})
        if (name.containsIgnoreCase(word))
            return true;
    return false;
}

class FactoryLibraryLevels : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sounds.clear();
        for (const auto& group : FactoryLibrary::getGroups())
            for (const auto& name : FactoryLibrary::getPresets(group))
                sounds.push_back(measure(group, name));

        std::map<juce::String, std::vector<double>> byGroup;
        for (const auto& s : sounds)
            byGroup[s.group].push_back(s.lufs);
        std::printf("%-20s %-24s %8s %8s %9s %7s %9s\n", "group", "sound", "LUFS", "peak dB", "onset ms", "s",
                    "to median");
        for (const auto& s : sounds)
            std::printf("%-20s %-24s %8.1f %8.1f %9.2f %7.2f %+9.1f\n", s.group.toRawUTF8(), s.name.toRawUTF8(), s.lufs,
                        s.peakDb, s.onsetMs, s.seconds, s.lufs - median(byGroup[s.group]));
        for (const auto& [group, values] : byGroup)
            std::printf("%-20s median %.1f LUFS over %zu sounds\n", group.toRawUTF8(), median(values), values.size());
        std::fflush(stdout);
    }

    static std::vector<Figures> sounds;
};

std::vector<Figures> FactoryLibraryLevels::sounds;
} // namespace

TEST_F(FactoryLibraryLevels, EverySoundIsMeasured)
{
    EXPECT_EQ(sounds.size(), static_cast<size_t>(FactoryLibrary::getNumPresets()));
    for (const auto& s : sounds)
    {
        EXPECT_TRUE(std::isfinite(s.lufs)) << s.group << "/" << s.name << " did not load or is silent";
        EXPECT_GT(s.seconds, 0.0) << s.group << "/" << s.name;
    }
}

TEST_F(FactoryLibraryLevels, EverySoundStartsOnItsNote)
{
    for (const auto& s : sounds)
    {
        if (mayStartLate(s.name))
            continue;
        EXPECT_LE(s.onsetMs, kOnsetMs) << s.group << "/" << s.name << ": nothing above " << kOnsetDb
                                       << " dB of its peak until " << s.onsetMs << " ms";
    }
}

TEST_F(FactoryLibraryLevels, ClapsSitAtTheLevelOfRealClaps)
{
    std::vector<double> claps;
    for (const auto& s : sounds)
        if (s.group == "Claps")
            claps.push_back(s.lufs);
    ASSERT_FALSE(claps.empty());
    EXPECT_NEAR(median(claps), kHydrogenClapsLufs, kClapsWithinLu) << "median of " << claps.size() << " claps";
}

TEST_F(FactoryLibraryLevels, NoSoundStraysFromItsGroup)
{
    std::map<juce::String, std::vector<double>> byGroup;
    for (const auto& s : sounds)
        byGroup[s.group].push_back(s.lufs);
    for (const auto& s : sounds)
    {
        const auto groupMedian = median(byGroup[s.group]);
        EXPECT_NEAR(s.lufs, groupMedian, kGroupSpreadLu) << s.group << "/" << s.name << " against the group's median";
    }
}
