// tail_cost: what loud playing and the decaying tail after the last note cost
// per host sample, measured in thread CPU time block by block through the
// engine's block loop, and when each voice falls asleep after that note.
//
//   tail_cost [--scene NAME|all] [--rounds N] [--rate HZ] [--block N] [--loud SECONDS]
//             [--settings FILE [--keys N] [--interval SECONDS]]
//             [--profile loud|tail] [--perf-ctl CTL ACK]
//
// Every round builds a fresh engine, plays the scene's notes untimed long
// enough to have written every delay line page once, then times --loud
// seconds of playing and the tail that follows its last note (every key let
// go) until a whole second of host blocks has passed at once
// (Engine::SkipSilentBlock), or two minutes. Printed per scene: medians over
// the rounds of the cost per host sample, loud and tail (the tail also by
// time after the last note and by what the voices were doing), and the
// seconds after the last note at which each voice fell asleep, went silent
// (output filter and effects at rest) and could be skipped.
//
// --settings plays a scene from "ParameterId value" lines (normalised values;
// soak_tail --settings-out writes the soak's), --keys keys every --interval
// seconds, round robin.
//
// --profile loud|tail collects only that phase under callgrind
// (--collect-atstart=no) or perf (--perf-ctl: the control and ack fifos of
// perf record --control=fifo:CTL,ACK -D -1). Valgrind does not flush
// denormals to zero, so under callgrind a tail never settles as it does on
// the processor: the subnormal count printed shows it.

#include "BenchScenes.h"
#include "Engine.h"
#include "Parameters.h"
#include "ThreadCpuTime.h"

#if defined(QUILLMERE_HAVE_CALLGRIND)
#include <valgrind/callgrind.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quillmere;
using QuillmereBench::Setting;

namespace
{
struct Scene
{
    std::string name;
    std::vector<Setting> settings;
    int notesPerStrike;  // keys struck together
    double interval;     // seconds between strikes
};

std::vector<Setting> Fx()
{
    return {{kFxFold, 0.4f}, {kFxDistort, 0.5f}, {kFxRedux, 0.6f}, {kFxHiPass, 0.3f}, {kFxLow, 0.8f}, {kFxHigh, 0.7f}};
}

std::vector<Setting> DelayFeedback()
{
    return {{kDelayMix, 0.7f}, {kDelayFb, 0.8f}, {kDelayLeft, 0.6f}, {kDelayRight, 0.9f}};
}

std::vector<Setting> Join(std::initializer_list<std::vector<Setting>> parts)
{
    std::vector<Setting> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<Scene> Scenes()
{
    const std::vector<Setting> direct = {{kArpActive, 0.0f}};
    const std::vector<Setting> poly = {{kArpActive, 0.0f}, {kPolyMode, 1.0f}};
    const std::vector<Setting> longDecay = {{kDecay, 0.8f}};
    return {
        {"mono", direct, 1, 0.5},
        {"mono-fx", Join({direct, Fx()}), 1, 0.5},
        {"mono-delay", Join({direct, DelayFeedback()}), 1, 0.5},
        {"mono-fx-delay", Join({direct, Fx(), DelayFeedback()}), 1, 0.5},
        {"mono-long", Join({direct, longDecay}), 1, 0.5},
        {"poly", poly, 4, 0.5},
        {"poly-fx", Join({poly, Fx()}), 4, 0.5},
        {"poly-delay", Join({poly, DelayFeedback()}), 4, 0.5},
        {"poly-fx-delay", Join({poly, Fx(), DelayFeedback()}), 4, 0.5},
        {"poly-long", Join({poly, longDecay}), 4, 0.5},
        // One key at a time, round robin: the voices are of different ages,
        // so in the tail some sleep while others still sound.
        {"poly-staggered", poly, 1, 0.125},
        {"poly-staggered-long", Join({poly, longDecay}), 1, 0.125},
        {"worst", QuillmereBench::WorstCase(), 4, 0.5},
    };
}

// What a tail block's voices were doing (the rendered voices only).
enum State
{
    kAwake,        // some voice generates (not asleep)
    kAsleepBusy,   // all asleep, some output filter or effects chain not yet at rest
    kAsleepQuiet,  // all asleep and silent, block still rendered (delay, LFO...)
    kSkipped,      // the block passed at once
    kStates
};
const char* const stateNames[kStates] = {"awake", "asleep, effects settling", "asleep, silent", "skipped"};

struct Profile
{
    std::string phase; // "", "loud" or "tail"
    int ctl = -1, ack = -1;
    void Toggle(const char* what, bool on)
    {
        if (phase != what)
            return;
#if defined(QUILLMERE_HAVE_CALLGRIND)
        CALLGRIND_TOGGLE_COLLECT;
#endif
        if (ctl >= 0)
        {
            const char* command = on ? "enable\n" : "disable\n";
            if (write(ctl, command, std::strlen(command)) < 0)
                std::perror("perf control");
            char reply[16];
            if (ack >= 0 && read(ack, reply, sizeof(reply)) < 0)
                std::perror("perf ack");
        }
    }
};

struct Round
{
    double loudCost = 0.0;                 // us per host sample
    double tailCost = 0.0;                 // whole tail up to the first skip streak
    double audibleCost = 0.0;              // tail blocks with a peak >= 1e-5 (the soak's)
    double stateCost[kStates] = {};        // us per host sample in each state
    double stateSeconds[kStates] = {};     // host seconds in each state
    std::vector<double> windowCost;        // by window after the last note
    double asleep[4] = {-1, -1, -1, -1};   // s after the last note
    double silent[4] = {-1, -1, -1, -1};
    double skippable = -1.0;
    double audibleEnd = 0.0;
    long subnormals = 0;                   // seen in histories: denormals were not flushed
};

// Window edges in seconds after the last note.
const std::vector<double> windows = {0.0, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 1e9};

bool Subnormal(double v)
{
    return std::fpclassify(v) == FP_SUBNORMAL;
}

long CountSubnormals(Engine& engine, int voices)
{
    long n = 0;
    for (int v = 0; v < voices; ++v)
    {
        QuillmereController& c = engine.GetVoice(v);
        for (const Biquad* f : {&c.toneFilter, &c.toneFilter2, &c.outputFilter, &c.effects.hiPass,
                                &c.effects.lowShelf, &c.effects.highShelf, &c.delay.leftFilter,
                                &c.delay.rightFilter})
            for (double h : {f->x1, f->x2, f->y1, f->y2})
                n += Subnormal(h);
        for (float e : {c.ampEnv.value, c.ampEnv.output, c.sweepEnv.value, c.sweepEnv.output, c.clickEnv.value})
            n += std::fpclassify(e) == FP_SUBNORMAL;
    }
    return n;
}

Round RunRound(const Scene& scene, double rate, int block, double loudSeconds, Profile& profile)
{
    auto engine = std::make_unique<Engine>();
    engine->PrepareHostRate(rate);
    for (const Setting& s : scene.settings)
        engine->PostParameter(s.index, s.value);
    engine->ApplyPendingChanges();
    engine->SetHostTempo(120.0);
    const int voices = engine->GetArp().poly ? 4 : 1;

    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    const int64_t interval = static_cast<int64_t>(scene.interval * rate);
    int key = 0;
    int64_t clock = 0;
    auto strikes = [&](QuillmereBench::NoteList& midi, int length) {
        for (int64_t at = (clock + interval - 1) / interval * interval; at < clock + length; at += interval)
            for (int n = 0; n < scene.notesPerStrike; ++n)
            {
                midi.AddNoteOn(static_cast<int>(std::min<int64_t>(at - clock + n, length - 1)),
                            QuillmereBench::kFirstNote + QuillmereBench::kNoteStep * (key % 4),
                            QuillmereBench::kStrikeVelocity);
                ++key;
            }
    };

    // Untimed: every page of the delay lines written once (10 s lines).
    const int64_t warm = static_cast<int64_t>(11.0 * rate);
    for (; clock < warm; clock += block)
    {
        QuillmereBench::NoteList midi;
        strikes(midi, block);
        engine->Process(left.data(), right.data(), block, midi);
    }

    Round r;
    // Loud: --loud seconds of playing, ending with a block that strikes.
    const int64_t loudEnd = clock + static_cast<int64_t>(loudSeconds * rate);
    double loudCpu = 0.0;
    int64_t loudSamples = 0;
    int64_t lastNote = 0;
    profile.Toggle("loud", true);
    while (true)
    {
        QuillmereBench::NoteList midi;
        strikes(midi, block);
        if (!midi.events.empty())
            lastNote = clock + midi.events.back().position;
        const double t0 = QuillmereBench::ThreadCpuSeconds();
        engine->Process(left.data(), right.data(), block, midi);
        loudCpu += QuillmereBench::ThreadCpuSeconds() - t0;
        loudSamples += block;
        clock += block;
        if (clock >= loudEnd && !midi.events.empty())
            break;
    }
    profile.Toggle("loud", false);
    r.loudCost = loudCpu / static_cast<double>(loudSamples) * 1e6;

    // Tail: no more notes.
    std::vector<double> windowCpu(windows.size(), 0.0);
    std::vector<int64_t> windowSamples(windows.size(), 0);
    double stateCpu[kStates] = {};
    int64_t stateSamples[kStates] = {};
    double tailCpu = 0.0, audibleCpu = 0.0, pendingCpu = 0.0;
    int64_t tailSamples = 0, audibleSamples = 0, pendingSamples = 0;
    int64_t skipRun = 0;
    uint64_t sleeping[4], silentPieces[4];
    for (int v = 0; v < 4; ++v)
    {
        sleeping[v] = engine->GetVoice(v).sleepingPieces;
        silentPieces[v] = engine->GetVoice(v).silentPieces;
    }
    const int64_t loudEndClock = clock;
    profile.Toggle("tail", true);
    while (skipRun < static_cast<int64_t>(rate) && clock - lastNote < static_cast<int64_t>(120.0 * rate))
    {
        QuillmereBench::NoteList midi;
        if (clock == loudEndClock) // every key let go: the arpeggiator stops stepping
            for (int k = 0; k < 4; ++k)
            {
                MidiEvent e;
                e.size = 3;
                e.data[0] = 0x80;
                e.data[1] = static_cast<uint8_t>(QuillmereBench::kFirstNote + QuillmereBench::kNoteStep * k);
                midi.events.push_back(e);
            }
        const uint64_t skippedBefore = engine->skippedBlocks;
        const double t0 = QuillmereBench::ThreadCpuSeconds();
        engine->Process(left.data(), right.data(), block, midi);
        const double cpu = QuillmereBench::ThreadCpuSeconds() - t0;
        const double after = static_cast<double>(clock + block - lastNote) / rate; // end of this block
        const bool skipped = engine->skippedBlocks != skippedBefore;
        skipRun = skipped ? skipRun + block : 0;

        bool anyAwake = false, anyBusy = false;
        for (int v = 0; v < voices; ++v)
        {
            QuillmereController& c = engine->GetVoice(v);
            const bool slept = c.sleepingPieces != sleeping[v] || skipped;
            const bool quiet = c.silentPieces != silentPieces[v] || skipped;
            // A voice counts as asleep (silent) from the first block in which
            // it slept (was silent) in every piece; it then stays so without
            // a note.
            anyAwake |= !slept || !c.CanSleep();
            anyBusy |= slept && !quiet;
            if (slept && c.CanSleep() && r.asleep[v] < 0)
                r.asleep[v] = after;
            if (quiet && r.silent[v] < 0)
                r.silent[v] = after;
            sleeping[v] = c.sleepingPieces;
            silentPieces[v] = c.silentPieces;
        }
        bool canSkip = true;
        for (int v = 0; v < voices; ++v)
            canSkip &= engine->GetVoice(v).CanSkip();
        if (canSkip && r.skippable < 0)
            r.skippable = after;
        r.subnormals += CountSubnormals(*engine, voices);

        const State state = skipped ? kSkipped : anyAwake ? kAwake : anyBusy ? kAsleepBusy : kAsleepQuiet;
        stateCpu[state] += cpu;
        stateSamples[state] += block;
        float peak = 0.0f;
        for (int i = 0; i < block; ++i)
            peak = std::max({peak, std::fabs(left[static_cast<size_t>(i)]), std::fabs(right[static_cast<size_t>(i)])});
        if (peak >= 1e-5f)
        {
            audibleCpu += cpu;
            audibleSamples += block;
            r.audibleEnd = after;
        }
        // The tail proper ends where the final run of skipped blocks begins.
        if (skipped)
        {
            pendingCpu += cpu;
            pendingSamples += block;
        }
        else
        {
            tailCpu += pendingCpu + cpu;
            tailSamples += pendingSamples + block;
            pendingCpu = 0.0;
            pendingSamples = 0;
        }
        const double start = static_cast<double>(clock - lastNote) / rate;
        for (size_t w = 0; w + 1 < windows.size(); ++w)
            if (start >= windows[w] && start < windows[w + 1])
            {
                windowCpu[w] += cpu;
                windowSamples[w] += block;
            }
        clock += block;
    }
    profile.Toggle("tail", false);
    r.tailCost = tailSamples > 0 ? tailCpu / static_cast<double>(tailSamples) * 1e6 : 0.0;
    r.audibleCost = audibleSamples > 0 ? audibleCpu / static_cast<double>(audibleSamples) * 1e6 : 0.0;
    for (int s = 0; s < kStates; ++s)
    {
        r.stateCost[s] = stateSamples[s] > 0 ? stateCpu[s] / static_cast<double>(stateSamples[s]) * 1e6 : -1.0;
        r.stateSeconds[s] = static_cast<double>(stateSamples[s]) / rate;
    }
    for (size_t w = 0; w + 1 < windows.size(); ++w)
        r.windowCost.push_back(windowSamples[w] > 0 ? windowCpu[w] / static_cast<double>(windowSamples[w]) * 1e6
                                                    : -1.0);
    return r;
}

double Median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0.0; }), v.end());
    if (v.empty())
        return -1.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

template <typename F>
double MedianOf(const std::vector<Round>& rounds, F f)
{
    std::vector<double> v;
    for (const Round& r : rounds)
        v.push_back(f(r));
    return Median(v);
}

void Print(const char* label, double value, const char* unit)
{
    if (value < 0.0)
        std::printf("  %-34s %10s\n", label, "-");
    else
        std::printf("  %-34s %10.3f %s\n", label, value, unit);
}
} // namespace

// A scene from a file of "ParameterId normalised-value" lines (soak_tail
// --settings-out writes one), struck as --keys keys every --interval s.
bool LoadScene(const std::string& path, int keys, double interval, Scene& scene)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    scene.name = "file";
    scene.notesPerStrike = keys;
    scene.interval = interval;
    char id[64];
    float value = 0.0f;
    while (std::fscanf(f, "%63s %f", id, &value) == 2)
    {
        const int index = FindParameterIndex(id);
        if (index >= 0)
            scene.settings.push_back({index, value});
    }
    std::fclose(f);
    return !scene.settings.empty();
}

int main(int argc, char** argv)
{
    std::string only = "all";
    std::string settingsFile;
    int keys = 1;
    double interval = 0.125;
    int rounds = 5;
    double rate = 44100.0;
    int block = 512;
    double loud = 10.0;
    Profile profile;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--scene")
            only = next();
        else if (a == "--rounds")
            rounds = std::max(1, std::atoi(next().c_str()));
        else if (a == "--rate")
            rate = std::atof(next().c_str());
        else if (a == "--block")
            block = std::max(1, std::atoi(next().c_str()));
        else if (a == "--loud")
            loud = std::atof(next().c_str());
        else if (a == "--settings")
            settingsFile = next();
        else if (a == "--keys")
            keys = std::max(1, std::atoi(next().c_str()));
        else if (a == "--interval")
            interval = std::atof(next().c_str());
        else if (a == "--profile")
            profile.phase = next();
        else if (a == "--perf-ctl")
        {
            profile.ctl = open(next().c_str(), O_WRONLY);
            profile.ack = open(next().c_str(), O_RDONLY);
        }
        else
        {
            std::fprintf(stderr, "tail_cost: unknown argument %s\n", a.c_str());
            return 2;
        }
    }

    // What one reading of the clock costs, for scale.
    {
        const double t0 = QuillmereBench::ThreadCpuSeconds();
        for (int i = 0; i < 1000; ++i)
            QuillmereBench::ThreadCpuSeconds();
        std::printf("clock read: %.3f us; rate %.0f Hz, blocks of %d, %d rounds, %.0f s loud\n",
                    (QuillmereBench::ThreadCpuSeconds() - t0) * 1e3, rate, block, rounds, loud);
    }

    std::vector<Scene> scenes = Scenes();
    if (!settingsFile.empty())
    {
        Scene scene;
        if (!LoadScene(settingsFile, keys, interval, scene))
        {
            std::fprintf(stderr, "tail_cost: cannot read settings from %s\n", settingsFile.c_str());
            return 2;
        }
        scenes = {scene};
        only = "file";
    }
    bool any = false;
    for (const Scene& scene : scenes)
    {
        if (only != "all" && only != scene.name)
            continue;
        any = true;
        std::vector<Round> results;
        for (int k = 0; k < rounds; ++k)
            results.push_back(RunRound(scene, rate, block, loud, profile));

        std::printf("\n%s (%d key%s every %.3f s)\n", scene.name.c_str(), scene.notesPerStrike,
                    scene.notesPerStrike > 1 ? "s" : "", scene.interval);
        const double loudCost = MedianOf(results, [](const Round& r) { return r.loudCost; });
        const double tailCost = MedianOf(results, [](const Round& r) { return r.tailCost; });
        const double audibleCost = MedianOf(results, [](const Round& r) { return r.audibleCost; });
        Print("loud", loudCost, "us/sample");
        Print("tail (until blocks pass at once)", tailCost, "us/sample");
        Print("tail, audible blocks (soak's)", audibleCost, "us/sample");
        std::printf("  %-34s %10.2f / %.2f\n", "ratio tail / loud, audible / loud", tailCost / loudCost,
                    audibleCost / loudCost);
        for (size_t w = 0; w + 1 < windows.size(); ++w)
        {
            char label[64];
            if (windows[w + 1] > 1e8)
                std::snprintf(label, sizeof(label), "tail %g s and later", windows[w]);
            else
                std::snprintf(label, sizeof(label), "tail %g..%g s", windows[w], windows[w + 1]);
            Print(label, MedianOf(results, [w](const Round& r) { return r.windowCost[w]; }), "us/sample");
        }
        for (int s = 0; s < kStates; ++s)
        {
            char label[64];
            std::snprintf(label, sizeof(label), "state: %s", stateNames[s]);
            const double seconds = MedianOf(results, [s](const Round& r) { return r.stateSeconds[s]; });
            const double cost = MedianOf(results, [s](const Round& r) { return r.stateCost[s]; });
            if (cost < 0.0)
                std::printf("  %-34s %10s (%.2f s)\n", label, "-", seconds);
            else
                std::printf("  %-34s %10.3f us/sample (%.2f s)\n", label, cost, seconds);
        }
        int voices = 1;
        for (const Setting& s : scene.settings)
            if (s.index == kPolyMode)
                voices = s.value >= 0.5f ? 4 : 1;
        for (int v = 0; v < voices; ++v)
            std::printf("  voice %d asleep %.3f s, silent %.3f s after the last note\n", v + 1,
                        MedianOf(results, [v](const Round& r) { return r.asleep[v]; }),
                        MedianOf(results, [v](const Round& r) { return r.silent[v]; }));
        std::printf("  every voice skippable %.3f s, last audible block ends %.3f s after the last note\n",
                    MedianOf(results, [](const Round& r) { return r.skippable; }),
                    MedianOf(results, [](const Round& r) { return r.audibleEnd; }));
        long subnormals = 0;
        for (const Round& r : results)
            subnormals += r.subnormals;
        std::printf("  subnormal values in filter histories and envelopes after tail blocks: %ld\n", subnormals);
        std::fflush(stdout);
    }
    if (!any)
    {
        std::fprintf(stderr, "tail_cost: no scene %s\n", only.c_str());
        return 2;
    }
    return 0;
}
