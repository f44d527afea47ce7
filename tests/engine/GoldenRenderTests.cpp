// Golden renders: a handful of fixed scenes rendered through the whole engine
// (block loop, voices, effects, delay, arpeggiator, resampler) and compared
// with stored output. They pin the sound down to the last bit, so that
// optimisations of the DSP code can prove they change nothing.
//
// Each scene stores a 64-bit hash of every output sample's bits plus 32
// stereo sample values (hex floats, exact) at evenly spaced positions; a
// mismatch of the sample values says where the sound went wrong, the hash
// catches everything else.
//
// The stored data belongs to x86-64 with glibc's libm (sinf, tanhf, powf,
// exp2f, expf are called per sample); another libm may round differently in
// the last bit. QUILLMERE_REGENERATE_GOLDEN=1 rewrites the files from the
// current build; do that only after a deliberate change of the sound.

#include "Engine.h"
#include "EventList.h"
#include "Parameters.h"
#include "Undersampler.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef QUILLMERE_GOLDEN_DIR
#error "QUILLMERE_GOLDEN_DIR must name the folder of the expected data"
#endif

using namespace Quillmere;

namespace
{

constexpr int kProbes = 32; // stereo pairs stored per scene

struct Setting
{
    int index;
    float value;
};

// Something that happens at an absolute host sample: a MIDI message, or a
// parameter change / tempo change applied at the start of the block that
// contains the sample.
struct Action
{
    enum Kind
    {
        Midi,
        Parameter,
        Tempo
    };
    Kind kind;
    int hostSample;
    uint8_t data[3];
    int index;
    float value;
};

Action NoteOn(int at, int note, int velocity, int channel = 0)
{
    return {Action::Midi, at, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)}, 0, 0.0f};
}
Action NoteOff(int at, int note)
{
    return {Action::Midi, at, {0x80, static_cast<uint8_t>(note), 0}, 0, 0.0f};
}
Action Bend(int at, int value14)
{
    return {Action::Midi, at, {0xE0, static_cast<uint8_t>(value14 & 0x7f), static_cast<uint8_t>((value14 >> 7) & 0x7f)}, 0, 0.0f};
}
Action Change(int at, int index, float value)
{
    return {Action::Parameter, at, {0, 0, 0}, index, value};
}
Action TempoAt(int at, float bpm)
{
    return {Action::Tempo, at, {0, 0, 0}, 0, bpm};
}

struct Scene
{
    const char* name;
    double hostRate;
    int hostSamples;
    float tempo; // 0: no tempo from the host
    std::vector<Setting> settings;
    std::vector<Action> actions; // sorted by hostSample
    // The default path, where voices that have died away sleep; otherwise
    // every shortcut is off and each sample is computed as specified.
    bool sleeps = false;
};


struct Render
{
    std::vector<float> left, right;
    int latency = 0;
};

// Block sizes as hosts use them, including odd ones, so that chunking, MIDI
// positions and sub-chunk cuts are all exercised.
constexpr int kBlockPattern[] = {512, 480, 37, 1, 256, 333, 64, 1024, 5, 200};

Render RenderScene(const Scene& scene)
{
    auto engine = std::make_unique<Engine>();
    EXPECT_TRUE(engine->PrepareHostRate(scene.hostRate));
    engine->SetShortcuts(scene.sleeps);
    for (const Setting& s : scene.settings)
        engine->PostParameter(s.index, s.value);
    engine->ApplyPendingChanges();

    Render out;
    out.latency = engine->GetLatency();
    out.left.assign(static_cast<size_t>(scene.hostSamples), 0.0f);
    out.right.assign(static_cast<size_t>(scene.hostSamples), 0.0f);

    float tempo = scene.tempo;
    size_t nextAction = 0;
    int start = 0;
    for (int b = 0; start < scene.hostSamples; ++b)
    {
        const int pattern = kBlockPattern[b % static_cast<int>(std::size(kBlockPattern))];
        const int length = std::min(pattern, scene.hostSamples - start);

        EventList midi;
        while (nextAction < scene.actions.size() && scene.actions[nextAction].hostSample < start + length)
        {
            const Action& a = scene.actions[nextAction++];
            switch (a.kind)
            {
                case Action::Midi:
                {
                    MidiEvent e;
                    e.position = a.hostSample - start;
                    e.size = 3;
                    std::memcpy(e.data, a.data, 3);
                    midi.events.push_back(e);
                    break;
                }
                case Action::Parameter:
                    engine->PostParameter(a.index, a.value); // in effect from the next sub-chunk
                    break;
                case Action::Tempo:
                    tempo = a.value;
                    break;
            }
        }
        if (tempo > 0.0f)
            engine->SetHostTempo(tempo);
        engine->Process(out.left.data() + start, out.right.data() + start, length, midi);
        start += length;
    }
    return out;
}

uint64_t HashOf(const Render& r)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a
    auto mix = [&h](float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof(bits));
        for (int i = 0; i < 4; ++i)
        {
            h ^= (bits >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    };
    for (size_t i = 0; i < r.left.size(); ++i)
    {
        mix(r.left[i]);
        mix(r.right[i]);
    }
    return h;
}

std::vector<int> ProbePositions(const Render& r)
{
    // Evenly spaced over the part after the resampler's latency.
    std::vector<int> positions;
    const int n = static_cast<int>(r.left.size());
    const int first = std::min(r.latency, n - 1);
    for (int k = 0; k < kProbes; ++k)
        positions.push_back(first + static_cast<int>((static_cast<int64_t>(n - first) * k) / kProbes));
    return positions;
}

std::string GoldenPath(const Scene& scene)
{
    return std::string(QUILLMERE_GOLDEN_DIR) + "/" + scene.name + (scene.sleeps ? "_default" : "") + ".txt";
}

void WriteGolden(const Scene& scene, const Render& r)
{
    std::ofstream file(GoldenPath(scene));
    ASSERT_TRUE(file.good()) << "cannot write " << GoldenPath(scene);
    char line[160];
    std::snprintf(line, sizeof(line), "hash %016" PRIx64 "\n", HashOf(r));
    file << "# " << scene.name << (scene.sleeps ? " (default path)" : "") << ": " << scene.hostSamples << " host samples at " << scene.hostRate
         << " Hz; probes: host sample, left, right\n"
         << line;
    for (int p : ProbePositions(r))
    {
        std::snprintf(line, sizeof(line), "%d %a %a\n", p, static_cast<double>(r.left[static_cast<size_t>(p)]),
                      static_cast<double>(r.right[static_cast<size_t>(p)]));
        file << line;
    }
}

struct Golden
{
    bool found = false;
    uint64_t hash = 0;
    std::vector<int> positions;
    std::vector<float> left, right;
};

Golden ReadGolden(const Scene& scene)
{
    Golden g;
    std::ifstream file(GoldenPath(scene));
    if (!file.good())
        return g;
    std::string line;
    while (std::getline(file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("hash ", 0) == 0)
        {
            g.hash = std::strtoull(line.c_str() + 5, nullptr, 16);
            g.found = true;
            continue;
        }
        std::istringstream in(line);
        std::string pos, l, r;
        if (in >> pos >> l >> r)
        {
            g.positions.push_back(std::atoi(pos.c_str()));
            g.left.push_back(std::strtof(l.c_str(), nullptr));
            g.right.push_back(std::strtof(r.c_str(), nullptr));
        }
    }
    return g;
}

bool Regenerating()
{
    const char* flag = std::getenv("QUILLMERE_REGENERATE_GOLDEN");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

std::vector<Scene> Scenes()
{
    std::vector<Scene> scenes;

    // Mode A: a swept kick with click, mono, retriggered on the same voice
    // mid-decay; 48 kHz.
    scenes.push_back({"kick_mono_48k", 48000.0, 6000, 0.0f,
                      {{kArpActive, 0.0f}, {kMode, 0.0f}, {kDecay, 0.55f}, {kSweepRange, 0.7f},
                       {kSweepSpeed, 0.3f}, {kSweepDirection, 1.0f}, {kClickMode, 1.0f}, {kWidth, 0.6f},
                       {kNoteVelocity, 1.0f}, {kNotePitch, 0.5f}},
                      {NoteOn(3, 36, 120), NoteOn(2500, 40, 64), NoteOff(2600, 40), NoteOn(4801, 36, 127)}});

    // Mode B (FM), poly, triangle LFO to pitch and filter, pitch bend; 44.1 kHz.
    scenes.push_back({"fm_poly_lfo_44k", 44100.0, 6000, 0.0f,
                      {{kArpActive, 0.0f}, {kPolyMode, 1.0f}, {kMode, 0.2f}, {kXFreqB, 0.7f}, {kXModB, 0.6f},
                       {kLfoWaveform, 1.0f}, {kLfoSpeed, 0.8f}, {kLfoDepth, 0.6f}, {kMatrixLfoFilter, 0.7f},
                       {kMatrixLfoDecay, 0.4f}, {kPitchBend, 0.3f}, {kNotePitch, 1.0f}, {kDecay, 0.4f}},
                      {NoteOn(0, 48, 100), NoteOn(700, 55, 90, 1), NoteOn(1400, 60, 80, 2), Bend(2000, 12000),
                       NoteOn(2100, 64, 110), Bend(3500, 3000), NoteOn(3600, 67, 70), Bend(5000, 8192)}});

    // Mode C with fold and distortion into a free delay with feedback; 96 kHz.
    scenes.push_back({"mix_fold_delay_96k", 96000.0, 8000, 0.0f,
                      {{kArpActive, 0.0f}, {kPolyMode, 1.0f}, {kMode, 0.4f}, {kXFreqC, 0.3f}, {kFxFold, 0.35f},
                       {kFxDistort, 0.6f}, {kDelayLeft, 0.05f}, {kDelayRight, 0.12f}, {kDelayFb, 0.8f},
                       {kDelayMix, 0.7f}, {kDelayHigh, 0.4f}, {kNoiseMix, 0.4f}, {kDecay, 0.3f}},
                      {NoteOn(10, 50, 127), NoteOn(1500, 57, 100), Change(4000, kFxFold, 0.0f),
                       Change(4000, kDelayLeft, 0.08f), NoteOn(4100, 45, 100)}});

    // Mode D with sample-and-hold on pitch, filter and decay, redux and both
    // shelves, a tempo-synced delay whose tempo changes; 48 kHz.
    scenes.push_back({"bend_sh_redux_sync_48k", 48000.0, 8000, 133.0f,
                      {{kArpActive, 0.0f}, {kPolyMode, 1.0f}, {kMode, 0.6f}, {kXFreqD, 0.6f}, {kXEgD, 0.7f},
                       {kSampleAndHold, 1.0f}, {kMatrixShPitch, 0.8f}, {kMatrixShFilter, 0.6f},
                       {kMatrixShDecay, 0.7f}, {kFxRedux, 0.55f}, {kFxLow, 0.8f}, {kFxHigh, 0.2f},
                       {kFxHiPass, 0.4f}, {kDelaySync, 1.0f}, {kDelayLeft, 0.02f}, {kDelayRight, 0.15f},
                       {kDelayFb, 0.6f}, {kDelayMix, 0.5f}},
                      {NoteOn(0, 60, 100), NoteOn(900, 62, 100), NoteOn(1800, 59, 100), TempoAt(3000, 97.5f),
                       NoteOn(3001, 65, 100), Change(5000, kFxRedux, 1.0f), NoteOn(5500, 60, 40)}});

    // Mode E (feedback FM) played by the arpeggiator, synced to the tempo,
    // with LFO retrigger and a square LFO at 10x; 44.1 kHz.
    scenes.push_back({"feedback_arp_sync_44k", 44100.0, 8000, 150.0f,
                      {{kArpActive, 1.0f}, {kArpSync, 1.0f}, {kArpSpeed, 0.25f}, {kArpRepeat, 0.4f},
                       {kArpOct, 0.6f}, {kPolyMode, 1.0f}, {kMode, 0.8f}, {kXFreqE, 0.4f}, {kXModE, 0.6f},
                       {kXFbE, 0.7f}, {kRetriggerLfo, 1.0f}, {kLfoWaveform, 0.0f}, {kLfo10x, 1.0f},
                       {kLfoSpeed, 0.3f}, {kLfoDepth, 0.3f}, {kNotePitch, 1.0f}, {kDecay, 0.2f}},
                      {NoteOn(5, 48, 100), NoteOn(7, 55, 90), NoteOn(3000, 60, 120), NoteOff(5000, 48)}});

    // Mode F (noise) with hi-pass, free-running arpeggiator in mono, delay in
    // sync at a tempo the host never sends (the delay's own 130 BPM); 96 kHz.
    scenes.push_back({"noise_arp_free_96k", 96000.0, 8000, 0.0f,
                      {{kArpActive, 1.0f}, {kArpSync, 0.0f}, {kArpSpeed, 0.02f}, {kPolyMode, 0.0f},
                       {kMode, 1.0f}, {kFxHiPass, 0.9f}, {kDecay, 0.1f}, {kClickMode, 1.0f},
                       {kDelaySync, 1.0f}, {kDelayLeft, 0.01f}, {kDelayRight, 0.03f}, {kDelayMix, 0.3f},
                       {kNoteVelocity, 0.7f}, {kVelocity, 0.6f}, {kOutput, 0.9f}},
                      {NoteOn(0, 60, 100), NoteOn(1000, 72, 50), NoteOff(6000, 60)}});

    // Everything at once: four voices, every effect, delay at full feedback
    // and mix, LFO and sample-and-hold, arpeggiator; parameters moving; 48 kHz.
    scenes.push_back({"worst_case_48k", 48000.0, 8000, 120.0f,
                      {{kPolyMode, 1.0f}, {kDecay, 0.9f}, {kMode, 0.7f}, {kFxFold, 0.4f}, {kFxDistort, 0.5f},
                       {kFxRedux, 0.6f}, {kFxHiPass, 0.3f}, {kFxLow, 0.8f}, {kFxHigh, 0.7f},
                       {kDelayMix, 1.0f}, {kDelayFb, 1.0f}, {kDelayLeft, 0.03f}, {kDelayRight, 0.07f},
                       {kLfoDepth, 1.0f}, {kLfoSpeed, 0.7f}, {kMatrixLfoFilter, 1.0f}, {kMatrixLfoDecay, 0.5f},
                       {kSampleAndHold, 1.0f}, {kMatrixShFilter, 0.5f}, {kMatrixShPitch, 0.5f},
                       {kMatrixShDecay, 0.5f}, {kArpActive, 1.0f}, {kArpSync, 0.0f}, {kArpSpeed, 0.05f},
                       {kArpRepeat, 0.5f}, {kArpOct, 0.7f}, {kNoiseMix, 0.5f}},
                      {NoteOn(0, 48, 110), NoteOn(1, 55, 110), NoteOn(2, 62, 110), NoteOn(3, 69, 110),
                       Change(3000, kMode, 0.3f), Change(3000, kFxHiPass, 0.6f), Change(5000, kWidth, 0.9f),
                       Change(5000, kDelayHigh, 0.2f), Change(6000, kMode, 0.9f)}});

    return scenes;
}

class GoldenRender : public ::testing::TestWithParam<size_t>
{
};

// Parameters 0..6: the scenes as specified, sample by sample; 7..13: the
// same scenes on the default path.
Scene SceneAt(size_t index)
{
    const std::vector<Scene> scenes = Scenes();
    Scene scene = scenes[index % scenes.size()];
    scene.sleeps = index >= scenes.size();
    return scene;
}

TEST_P(GoldenRender, MatchesStoredOutput)
{
    const Scene scene = SceneAt(GetParam());
    const Render r = RenderScene(scene);

    // A scene that renders silence pins down nothing.
    float peak = 0.0f;
    for (size_t i = 0; i < r.left.size(); ++i)
        peak = std::max(peak, std::max(std::fabs(r.left[i]), std::fabs(r.right[i])));
    EXPECT_GT(peak, 1e-3f) << scene.name << " is (nearly) silent";

    if (Regenerating())
    {
        WriteGolden(scene, r);
        std::printf("rewrote %s\n", GoldenPath(scene).c_str());
        return;
    }

#if defined(__x86_64__)
    // glibc picks FMA builds of expf, exp2f, powf and sinf at run time; the
    // data was recorded with them, and the plain builds may differ in a last
    // bit that the feedback paths then spread.
    if (!__builtin_cpu_supports("fma"))
        GTEST_SKIP() << "expected data was recorded on a processor with FMA; "
                        "set QUILLMERE_REGENERATE_GOLDEN=1 to record it for this one";
#endif

    const Golden g = ReadGolden(scene);
    ASSERT_TRUE(g.found) << "no expected data at " << GoldenPath(scene)
                         << " (QUILLMERE_REGENERATE_GOLDEN=1 writes it)";
    const std::vector<int> positions = ProbePositions(r);
    ASSERT_EQ(g.positions, positions) << scene.name << ": stored probes are for another scene length";

    for (size_t k = 0; k < positions.size(); ++k)
    {
        const size_t p = static_cast<size_t>(positions[k]);
        EXPECT_EQ(r.left[p], g.left[k]) << scene.name << " left at host sample " << p;
        EXPECT_EQ(r.right[p], g.right[k]) << scene.name << " right at host sample " << p;
    }
    char expected[32], actual[32];
    std::snprintf(expected, sizeof(expected), "%016" PRIx64, g.hash);
    std::snprintf(actual, sizeof(actual), "%016" PRIx64, HashOf(r));
    EXPECT_STREQ(actual, expected) << scene.name << ": some output sample differs";
}

std::string SceneName(const ::testing::TestParamInfo<size_t>& info)
{
    const Scene scene = SceneAt(info.param);
    return std::string(scene.name) + (scene.sleeps ? "_default" : "");
}

INSTANTIATE_TEST_SUITE_P(Scenes, GoldenRender, ::testing::Range<size_t>(0, 14), SceneName);

// Each scene covers what it is meant to: the same scene with one ingredient
// taken away must sound different (otherwise the golden data would not
// notice a fault in that ingredient).
TEST(GoldenScenes, EveryIngredientReachesTheOutput)
{
    const std::vector<Scene> scenes = Scenes();
    ASSERT_EQ(scenes.size(), 7u);
    struct Probe
    {
        size_t scene;
        int index;
        float neutral;
    };
    const Probe probes[] = {
        {2, kFxDistort, 0.0f}, {2, kDelayMix, 0.0f},  {3, kFxRedux, 1.0f},    {3, kMatrixShPitch, 0.5f},
        {3, kDelaySync, 0.0f}, {4, kXFbE, 0.0f},      {1, kLfoDepth, 0.0f},   {5, kFxHiPass, 0.0f},
        {6, kFxFold, 0.0f},    {6, kMatrixLfoFilter, 0.0f},
    };
    for (const Probe& probe : probes)
    {
        Scene changed = scenes[probe.scene];
        changed.settings.push_back({probe.index, probe.neutral});
        const uint64_t base = HashOf(RenderScene(scenes[probe.scene]));
        const uint64_t without = HashOf(RenderScene(changed));
        EXPECT_NE(base, without) << scenes[probe.scene].name << " does not depend on " << ParameterIds[probe.index];
    }
}

// The block loop's output must not depend on how many samples a call asks
// for.
TEST(Resampler, OutputDoesNotDependOnTheCallSize)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        Undersampler one, many;
        ASSERT_TRUE(one.Prepare(rate));
        ASSERT_TRUE(many.Prepare(rate));
        std::vector<float> outOne, outMany;
        uint32_t seed = 3u;
        for (int chunk = 0; chunk < 40; ++chunk)
        {
            const int n = 1 + (chunk * 37) % 64;
            int64_t owed = one.EngineSamplesOwed(n);
            ASSERT_EQ(owed, many.EngineSamplesOwed(n));
            while (owed > 0)
            {
                const int s = static_cast<int>(std::min<int64_t>(owed, 64));
                float l[64], r[64];
                for (int i = 0; i < s; ++i)
                {
                    seed = seed * 1664525u + 1013904223u;
                    l[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
                    r[i] = -0.5f * l[i];
                }
                one.Append(l, r, s);
                many.Append(l, r, s);
                owed -= s;
            }
            float l[64], r[64];
            for (int i = 0; i < n; ++i)
            {
                one.Produce(l + i, r + i, 1);
                outOne.push_back(l[i]);
                outOne.push_back(r[i]);
            }
            many.Produce(l, r, n);
            for (int i = 0; i < n; ++i)
            {
                outMany.push_back(l[i]);
                outMany.push_back(r[i]);
            }
        }
        ASSERT_EQ(outOne.size(), outMany.size());
        EXPECT_EQ(std::memcmp(outOne.data(), outMany.data(), outOne.size() * sizeof(float)), 0) << rate << " Hz";
        float peak = 0.0f;
        for (float x : outMany)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f); // past the latency, the noise comes through
    }
}

} // namespace
