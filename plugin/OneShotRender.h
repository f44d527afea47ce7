#pragma once

#include "Parameters.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// One note of a sound, rendered offline on an engine of its own: what the
// editor drags out of its window and exports from the preset menu. The
// running instance is never touched, so the audio thread never waits for a
// render. Plain C++ on the engine (no framework), so that the hosting tests
// can render the same sound beside a hosted plug-in.
namespace OneShotRender
{
constexpr int kNote = 60; // middle C, the preset's own pitch
constexpr int kVelocity = 127;
constexpr double kDefaultRate = 48000.0;
// Far above any host's rate; a higher one is taken for garbage.
constexpr double kMaxRate = 768000.0;
// The render ends once the output has stayed below this for kQuietSeconds
// (delay echoes included), or after kMaxSeconds.
constexpr double kSilenceDb = -90.0;
constexpr double kQuietSeconds = 0.05;
constexpr double kMaxSeconds = 10.0;
// Without the host's tempo, the note lasts as long as at this one, the
// arpeggiator's own default.
constexpr double kDefaultTempo = 120.0;
// An arpeggio's key is let go this long before the bar line: the
// arpeggiator's steps are whole engine samples, rounded down, so the next
// bar's first step may come a fraction of a millisecond early.
constexpr double kBarLineLead = 0.001;

struct Request
{
    // Normalised values (0..1) in the order of Quillmere::ParameterIds.
    std::array<float, Quillmere::kNumParameters> values{};
    // The host's rate; 0 (none yet), negative, not finite, above kMaxRate or
    // refused by the engine: kDefaultRate.
    double sampleRate = kDefaultRate;
    // The host's tempo in BPM; 0 when the host never reported one, in which
    // case the engine keeps its own defaults, as the running instance does.
    double tempo = 0.0;
    int blockSize = 512;
};

struct Result
{
    // Latency-compensated: the note starts at sample 0.
    std::vector<float> left;
    std::vector<float> right;
    double sampleRate = 0.0;
    // The engine's latency at this rate, in host samples (cut from the start).
    int latency = 0;
    // Still sounding when the 10 s ran out.
    bool reachedLimit = false;
    bool cancelled = false;

    int64_t numSamples() const { return static_cast<int64_t>(left.size()); }
};

// Plays the note on a fresh engine with the request's values: note-on at
// sample 0, note-off a sixteenth later (at the request's tempo, else 120
// BPM), or, when the arpeggiator is on, just before the next bar line of
// 4/4, so that an arpeggiated sound plays its pattern for one bar. Runs
// until the output has stayed below -90 dBFS for 50 ms beyond the longest
// echo gap of an audible delay, so that a quiet stretch between two echoes
// never ends it; the result then keeps 50 ms after the last sample above
// -90 dBFS. Never longer than 10 s.
//
// Any thread; allocates. `progress` (optional) receives the part of the
// 10 s limit rendered so far after each block; a set `cancel` flag stops the
// render at the next block (Result::cancelled).
Result Render(const Request& request, const std::function<void(double)>& progress = {},
              const std::atomic<bool>* cancel = nullptr);
} // namespace OneShotRender
