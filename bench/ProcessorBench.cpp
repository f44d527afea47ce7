// The whole instance as a host drives it: QuillmereAudioProcessor's
// processBlock in 512-sample blocks, one second of host audio per iteration,
// notes struck at the top of every second. The counter "realtime" is
// seconds of audio per second of CPU (25 = 25 times faster than real time,
// 4 % of one core).
//
// BM_PresetTour/i plays factory preset i (loaded by name through the preset
// library) for 10 s and labels its figure "Group / Name".
//
// BM_Memory reports the resident size (from /proc/self/statm) that one and
// eight prepared instances add to the process.

#include "BenchScenes.h"
#include "FastPaths.h"
#include "FactoryLibrary.h"
#include "PluginPaths.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "ThreadCpuTime.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <memory>
#include <vector>

#ifndef QUILLMERE_PRESET_DIR
#error "QUILLMERE_PRESET_DIR must name the factory preset folder"
#endif

using namespace QuillmereBench;

namespace
{
constexpr int kBlock = 512;


// Every parameter to its default, then the scene's values, the way a host
// automates them.
void Apply(QuillmereAudioProcessor& processor, const std::vector<Setting>& settings)
{
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
        processor.getParameterObject(i).setValueNotifyingHost(Quillmere::parameterDefaults[i]);
    for (const Setting& s : settings)
        processor.getParameterObject(s.index).setValueNotifyingHost(s.value);
}

// A factory preset, handed over as a host would restore a state.
bool LoadPreset(QuillmereAudioProcessor& processor, const char* group, const char* name)
{
    const juce::File file = juce::File(QUILLMERE_PRESET_DIR).getChildFile(group).getChildFile(juce::String(name) + ".xml");
    juce::MemoryBlock text;
    if (!file.loadFileAsData(text))
        return false;
    juce::MemoryBlock blob;
    const juce::uint32 magic = juce::ByteOrder::swapIfBigEndian(static_cast<juce::uint32>(0x21324356));
    const juce::uint32 length = juce::ByteOrder::swapIfBigEndian(static_cast<juce::uint32>(text.getSize() + 1));
    blob.append(&magic, 4);
    blob.append(&length, 4);
    blob.append(text.getData(), text.getSize());
    const char zero = 0;
    blob.append(&zero, 1);
    processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    return true;
}

std::unique_ptr<QuillmereAudioProcessor> MakeProcessor(double hostRate)
{
    auto processor = std::make_unique<QuillmereAudioProcessor>();
    processor->setPlayConfigDetails(0, 2, hostRate, kBlock);
    processor->prepareToPlay(hostRate, kBlock);
    return processor;
}

// Renders one second of host audio per iteration; `notes` keys are struck
// every `interval` host samples (counted across iterations), the first at 0.
void RenderSeconds(benchmark::State& state, QuillmereAudioProcessor& processor, double hostRate, int notes,
                   int64_t interval = 0)
{
    const int samplesPerSecond = static_cast<int>(hostRate);
    if (interval <= 0)
        interval = samplesPerSecond;
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    int64_t clock = 0;
    for (auto _ : state)
    {
        for (int start = 0; start < samplesPerSecond; start += kBlock)
        {
            const int length = std::min(kBlock, samplesPerSecond - start);
            buffer.setSize(2, length, false, false, true);
            midi.clear();
            if (notes > 0)
                for (int64_t at = (clock + interval - 1) / interval * interval; at < clock + length; at += interval)
                    for (int n = 0; n < notes; ++n)
                        midi.addEvent(juce::MidiMessage::noteOn(1, kFirstNote + kNoteStep * n,
                                                                static_cast<juce::uint8>(kStrikeVelocity)),
                                      static_cast<int>(at - clock) + n < length ? static_cast<int>(at - clock) + n
                                                                               : length - 1);
            processor.processBlock(buffer, midi);
            clock += length;
        }
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Untimed audio before a measurement (the sound of a note dying away).
void Warm(QuillmereAudioProcessor& processor, double hostRate, double seconds, int notes)
{
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    const int64_t total = static_cast<int64_t>(seconds * hostRate);
    for (int64_t start = 0; start < total; start += kBlock)
    {
        midi.clear();
        if (start == 0)
            for (int n = 0; n < notes; ++n)
                midi.addEvent(juce::MidiMessage::noteOn(1, kFirstNote + kNoteStep * n, static_cast<juce::uint8>(kStrikeVelocity)), n);
        processor.processBlock(buffer, midi);
    }
}

void BM_Idle(benchmark::State& state)
{
    auto processor = MakeProcessor(48000.0);
    Apply(*processor, DirectNotes());
    RenderSeconds(state, *processor, 48000.0, 0);
}

// Idle long after a note: the note (default sound, poly, so every voice
// has played) has died away 60 s before the measurement starts.
void BM_IdleAfterNotes(benchmark::State& state)
{
    auto processor = MakeProcessor(48000.0);
    Apply(*processor, {{Quillmere::kArpActive, 0.0f}, {Quillmere::kPolyMode, 1.0f}});
    Warm(*processor, 48000.0, 60.0, 4);
    RenderSeconds(state, *processor, 48000.0, 0);
}

// The default sound, a kick, played in mono (voice 0 only), struck every
// range(0) milliseconds.
void BM_KickMono(benchmark::State& state)
{
    auto processor = MakeProcessor(48000.0);
    Apply(*processor, {});
    if (!LoadPreset(*processor, "Kicks - Hard", "Berlin Club Kick"))
    {
        state.SkipWithError("preset file missing");
        return;
    }
    if (processor->getParameterObject(Quillmere::kPolyMode).getValue() >= 0.5f)
    {
        state.SkipWithError("the kick preset is not mono");
        return;
    }
    RenderSeconds(state, *processor, 48000.0, 1, 48 * state.range(0));
}

// The scene whose cost varies from process to process: parameter defaults,
// a note every 500 ms, 60 s of audio in one iteration. scripts/bench.sh runs
// it in many processes and prints the spread of its CPU time.
void BM_SpreadScene(benchmark::State& state)
{
    auto processor = MakeProcessor(48000.0);
    Apply(*processor, {});
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    // The CPU time of each 5 s window as well: if the same instance, in the
    // same process, swings between fast and slow windows as much as whole
    // processes differ, the spread belongs to the machine, not to where this
    // process placed its memory.
    constexpr int64_t kWindow = 5 * 48000;
    double windowMin = 1e30, windowMax = 0.0;
    for (auto _ : state)
    {
        double windowStart = ThreadCpuSeconds();
        for (int64_t start = 0; start < 60 * 48000; start += kBlock)
        {
            midi.clear();
            const int64_t strike = (start + 23999) / 24000 * 24000;
            if (strike < start + kBlock)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(kStrikeVelocity)),
                              static_cast<int>(strike - start));
            processor->processBlock(buffer, midi);
            if ((start + kBlock) / kWindow != start / kWindow)
            {
                const double now = ThreadCpuSeconds();
                windowMin = std::min(windowMin, now - windowStart);
                windowMax = std::max(windowMax, now - windowStart);
                windowStart = now;
            }
        }
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.counters["window_min_s"] = windowMin;
    state.counters["window_max_s"] = windowMax;
}

void BM_FourVoicesPoly(benchmark::State& state)
{
    auto processor = MakeProcessor(48000.0);
    Apply(*processor, FourVoicesPoly(static_cast<int>(state.range(0))));
    RenderSeconds(state, *processor, 48000.0, 4);
}

// The cost follows the engine rate, so the host rate should barely matter.
void BM_WorstCase(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    auto processor = MakeProcessor(rate);
    Apply(*processor, WorstCase());
    RenderSeconds(state, *processor, rate, 4);
}

// One factory preset as a player tries it: middle C (the key the presets are
// voiced for) struck every 500 ms for 10 s, each note released after 250 ms so
// that the arpeggiator's presets step while the key is down. Every iteration
// starts from the freshly loaded preset with silent voices and delay lines,
// so no tail of the previous one is timed; the noise and the arpeggiator's
// random order run on from one iteration to the next.
void BM_PresetTour(benchmark::State& state)
{
    const FactoryLibrary::Preset& preset = FactoryLibrary::getPreset(static_cast<int>(state.range(0)));
    state.SetLabel(std::string(preset.group) + " / " + preset.name);
    constexpr double kRate = 48000.0;
    constexpr int64_t kLength = 10 * 48000, kInterval = 24000, kHold = 12000;
    constexpr int kMiddleC = 60;
    auto processor = MakeProcessor(kRate);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    auto load = [&] {
        if (!Presets::loadPreset(processor.get(), preset.group, preset.name))
            return false;
        // Loading clears the voices in the next block, All Sound Off their delay
        // tails too; that block is not the preset's to time.
        buffer.setSize(2, kBlock, false, false, true);
        midi.clear();
        midi.addEvent(juce::MidiMessage::allSoundOff(1), 0);
        processor->processBlock(buffer, midi);
        return true;
    };
    if (!load())
    {
        state.SkipWithError("the factory preset did not load");
        return;
    }
    bool first = true;
    for (auto _ : state)
    {
        if (!first)
        {
            state.PauseTiming();
            load();
            state.ResumeTiming();
        }
        first = false;
        for (int64_t start = 0; start < kLength; start += kBlock)
        {
            const int length = static_cast<int>(std::min<int64_t>(kBlock, kLength - start));
            buffer.setSize(2, length, false, false, true);
            midi.clear();
            for (int64_t at = (start + kInterval - 1) / kInterval * kInterval; at < start + length; at += kInterval)
                midi.addEvent(juce::MidiMessage::noteOn(1, kMiddleC, static_cast<juce::uint8>(kStrikeVelocity)),
                              static_cast<int>(at - start));
            for (int64_t at = (start - kHold + kInterval - 1) / kInterval * kInterval + kHold; at < start + length;
                 at += kInterval)
                midi.addEvent(juce::MidiMessage::noteOff(1, kMiddleC), static_cast<int>(at - start));
            processor->processBlock(buffer, midi);
        }
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(kLength) / kRate
                                                        * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

long ResidentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Resident memory added by `count` instances, prepared and rendering (no
// note has played yet).
void BM_Memory(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    double added = 0.0;
    for (auto _ : state)
    {
        const long before = ResidentBytes();
        std::vector<std::unique_ptr<QuillmereAudioProcessor>> instances;
        for (int i = 0; i < count; ++i)
        {
            instances.push_back(MakeProcessor(48000.0));
            juce::AudioBuffer<float> buffer(2, kBlock);
            juce::MidiBuffer midi;
            instances.back()->processBlock(buffer, midi);
        }
        added = static_cast<double>(ResidentBytes() - before);
    }
    state.counters["resident_MB"] = added / (1024.0 * 1024.0);
    state.counters["per_instance_MB"] = added / (1024.0 * 1024.0) / count;
}
// What each fast path buys, in one process: two identical instances hear the
// same notes; in turns, half a second of host audio is rendered by the first
// with the path on and by the second with it off, each timed on its own
// (thread CPU time). Taking the two side by side, many times over, cancels
// the drift of the machine's speed that separate processes suffer. The
// counter "gain" is the median over the turns of (time off / time on): above
// 1 the path saves time. range(0) is the path (Quillmere::FastPath), range(1)
// the scene (kFastPathScenes).
const char* const kFastPathScenes[] = {"kick every 500 ms, mono", "four voices poly, mode A", "four voices poly, mode B",
                                       "four voices poly, mode C", "four voices poly, mode D", "four voices poly, mode E",
                                       "four voices poly, mode F", "worst case, 48 kHz", "factory presets, 2 s each",
                                       "tail: four notes every 8 s"};

void BM_FastPath(benchmark::State& state)
{
    using Quillmere::FastPath;
    const auto path = static_cast<FastPath>(state.range(0));
    const int scene = static_cast<int>(state.range(1));
    state.SetLabel(std::string(Quillmere::FastPathName(path)) + " | " + kFastPathScenes[scene]);
    constexpr double kRate = 48000.0;
    constexpr int64_t kTurn = 24064; // host samples per turn: 47 blocks, about half a second
    constexpr int kTurns = 60;
    std::unique_ptr<QuillmereAudioProcessor> both[2] = {MakeProcessor(kRate), MakeProcessor(kRate)};
    int presetShown = -1;
    auto setUp = [&](int64_t clock) {
        for (auto& processor : both)
        {
            if (scene == 0 && clock == 0 && !LoadPreset(*processor, "Kicks - Hard", "Berlin Club Kick"))
                return false;
            if (scene >= 1 && scene <= 6 && clock == 0)
                Apply(*processor, FourVoicesPoly(scene - 1));
            if (scene == 7 && clock == 0)
                Apply(*processor, WorstCase());
            if (scene == 9 && clock == 0)
                Apply(*processor, FourVoicesPoly(0));
        }
        if (scene == 8)
        {
            const int preset = static_cast<int>(clock / (2 * 48000)) % FactoryLibrary::getNumPresets();
            if (preset != presetShown)
            {
                presetShown = preset;
                const FactoryLibrary::Preset& p = FactoryLibrary::getPreset(preset);
                for (auto& processor : both)
                    if (!Presets::loadPreset(processor.get(), p.group, p.name))
                        return false;
            }
        }
        return true;
    };
    auto strikes = [&](int64_t start, juce::MidiBuffer& midi) {
        const int64_t interval = scene == 0 ? 24000 : scene == 9 ? 8 * 48000 : scene == 8 ? 24000 : 48000;
        const int notes = scene == 0 || scene == 8 ? 1 : 4;
        const int64_t strike = (start + interval - 1) / interval * interval;
        if (strike < start + kBlock)
            for (int n = 0; n < notes; ++n)
            {
                const int key = scene == 8 ? 60 : kFirstNote + kNoteStep * n;
                midi.addEvent(juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(kStrikeVelocity)),
                              static_cast<int>(std::min<int64_t>(strike - start + n, kBlock - 1)));
            }
        if (scene == 8)
        {
            const int64_t release = (start + interval - 1 - 12000) / interval * interval + 12000;
            if (release >= start && release < start + kBlock)
                midi.addEvent(juce::MidiMessage::noteOff(1, 60), static_cast<int>(release - start));
        }
    };
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    std::vector<double> ratios;
    for (auto _ : state)
    {
        int64_t clock = 0;
        ratios.clear();
        for (int turn = 0; turn < kTurns; ++turn)
        {
            double seconds[2] = {0.0, 0.0};
            for (int side = 0; side < 2; ++side)
            {
                Quillmere::SetFastPath(path, side == 0);
                for (int64_t start = clock; start < clock + kTurn; start += kBlock)
                {
                    if (!setUp(start))
                    {
                        Quillmere::SetFastPath(path, true);
                        state.SkipWithError("a preset did not load");
                        return;
                    }
                    midi.clear();
                    strikes(start, midi);
                    const double before = ThreadCpuSeconds();
                    both[side]->processBlock(buffer, midi);
                    seconds[side] += ThreadCpuSeconds() - before;
                }
            }
            Quillmere::SetFastPath(path, true);
            clock += kTurn;
            ratios.push_back(seconds[1] / seconds[0]);
        }
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["gain"] = ratios[ratios.size() / 2];
    state.counters["gain_q1"] = ratios[ratios.size() / 4];
    state.counters["gain_q3"] = ratios[ratios.size() * 3 / 4];
}

void FastPathArguments(benchmark::internal::Benchmark* b)
{
    for (int path = 0; path < static_cast<int>(Quillmere::FastPath::kCount); ++path)
        for (int scene = 0; scene < static_cast<int>(std::size(kFastPathScenes)); ++scene)
            b->Args({path, scene});
}
} // namespace

BENCHMARK(BM_Idle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleAfterNotes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KickMono)->Arg(1000)->Arg(2000)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpreadScene)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourVoicesPoly)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstCase)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastPath)->Apply(FastPathArguments)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    PluginPaths::TemporaryApplicationDataFolder applicationData; // never the user's own folders
    // One figure per factory preset; the count is the compiled-in library's.
    benchmark::RegisterBenchmark("BM_PresetTour", BM_PresetTour)
        ->DenseRange(0, FactoryLibrary::getNumPresets() - 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
