// The render behind dragging and exporting a sound: one note on an engine of
// its own, compared with the processor playing the same note as a host
// drives it.

#include "OneShotRender.h"
#include "Parameters.h"
#include "PluginProcessor.h"
#include "Presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace Quillmere;

const float kThreshold = static_cast<float>(std::pow(10.0, OneShotRender::kSilenceDb / 20.0));

struct Stereo
{
    std::vector<float> left, right;
};

// How long a one-shot holds its key with no tempo from the host (120 BPM):
// a sixteenth, or a bar when the arpeggiator plays.
constexpr double kSixteenth = 0.125;
constexpr double kBar = 2.0;

// The processor as a host runs it: prepared at `rate`, blocks of 512, the
// note at host sample 0 and its release `holdSeconds` later; no play head,
// so the engine keeps its own tempo. Not latency-compensated.
Stereo playOnProcessor(QuillmereAudioProcessor& processor, double rate, int64_t samples,
                       double holdSeconds = kSixteenth)
{
    constexpr int block = 512;
    processor.setPlayConfigDetails(0, 2, rate, block);
    processor.prepareToPlay(rate, block);
    const auto noteOff = static_cast<int64_t>(std::llround(holdSeconds * rate));
    Stereo out;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int64_t at = 0; at < samples; at += block)
    {
        midi.clear();
        if (at == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, OneShotRender::kNote, static_cast<juce::uint8>(127)), 0);
        if (noteOff >= at && noteOff < at + block)
            midi.addEvent(juce::MidiMessage::noteOff(1, OneShotRender::kNote), static_cast<int>(noteOff - at));
        buffer.clear();
        processor.processBlock(buffer, midi);
        out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        out.right.insert(out.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + block);
    }
    return out;
}

int64_t lastAbove(const std::vector<float>& left, const std::vector<float>& right, float threshold)
{
    for (auto i = static_cast<int64_t>(left.size()); --i >= 0;)
        if (std::abs(left[static_cast<size_t>(i)]) > threshold || std::abs(right[static_cast<size_t>(i)]) > threshold)
            return i;
    return -1;
}

// Where the first sound after more than `quiet` samples below the threshold begins.
int64_t firstSoundAfterSilence(const OneShotRender::Result& shot, int64_t quiet)
{
    int64_t run = 0;
    for (int64_t i = 0; i < shot.numSamples(); ++i)
    {
        const bool loud = std::abs(shot.left[static_cast<size_t>(i)]) > kThreshold
                          || std::abs(shot.right[static_cast<size_t>(i)]) > kThreshold;
        if (loud && run > quiet)
            return i;
        run = loud ? 0 : run + 1;
    }
    return -1;
}

// The samples where a hit begins: the first above `db` below the render's
// peak after at least `quietMs` below it (a hit's own decay stays above it
// for less than a step, the space between them below).
std::vector<int64_t> hitStarts(const OneShotRender::Result& shot, double db, double quietMs)
{
    float peak = 0.0f;
    for (int64_t i = 0; i < shot.numSamples(); ++i)
        peak = std::max({peak, std::abs(shot.left[static_cast<size_t>(i)]), std::abs(shot.right[static_cast<size_t>(i)])});
    const auto level = peak * static_cast<float>(std::pow(10.0, db / 20.0));
    const auto quiet = static_cast<int64_t>(quietMs / 1000.0 * shot.sampleRate);
    std::vector<int64_t> starts;
    int64_t run = quiet;
    for (int64_t i = 0; i < shot.numSamples(); ++i)
    {
        const bool loud = std::abs(shot.left[static_cast<size_t>(i)]) > level
                          || std::abs(shot.right[static_cast<size_t>(i)]) > level;
        if (loud && run >= quiet)
            starts.push_back(i);
        run = loud ? 0 : run + 1;
    }
    return starts;
}

OneShotRender::Request requestFor(const std::vector<std::pair<int, float>>& settings, double rate)
{
    QuillmereAudioProcessor processor;
    for (const auto& [index, value] : settings)
        processor.getParameterObject(index).setValueNotifyingHost(value);
    auto request = processor.makeOneShotRequest();
    request.sampleRate = rate;
    return request;
}

// A short hit through a loud, slow delay: its echoes come 400 ms apart, with
// 200 ms and more below -90 dBFS between them, far more than the 50 ms of
// quiet that end a render.
const std::vector<std::pair<int, float>> kSparseEchoes = {
    {kDecay, 0.05f},     {kDelayMix, 1.0f}, {kDelaySync, 0.0f}, {kDelayLeft, 1.0f},
    {kDelayRight, 1.0f}, {kDelayFb, 0.6f},  {kArpActive, 0.0f}, {kLfoDepth, 0.0f},
};
} // namespace

// The engine of its own plays exactly what the processor plays for the same
// preset and note, from the note's first sample (the latency is cut) to
// 50 ms past its last sample above -90 dBFS; the processor has nothing above
// -90 dBFS after that. Factory sounds with long delay tails and arpeggios
// are among them: an arpeggio's key is held for a bar.
TEST(OneShotRender, PlaysWhatTheProcessorPlaysFromTheFirstSampleToTheTail)
{
    struct Case
    {
        const char* group;
        const char* name;
        double rate;
        double holdSeconds;
    };
    const Case cases[] = {
        {"Kicks - Hard", "Berlin Club Kick", 48000.0, kSixteenth},
        {"Kicks - Hard", "Berlin Club Kick", 44100.0, kSixteenth},
        {"Snares", "Dub Delay Snare", 48000.0, kSixteenth},
        {"Kicks - Soft", "Dub Echo Kick", 96000.0, kSixteenth},
        {"Arpeggiated", "Arp Pluck 16ths", 44100.0, kBar},
        {"Arpeggiated", "Arp Acid Sequence", 48000.0, kBar},
        {"Arpeggiated", "Arp Hat Shuffle", 96000.0, kBar},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.group) + "/" + c.name + " at " + juce::String(c.rate));
        QuillmereAudioProcessor processor;
        ASSERT_TRUE(Presets::loadPreset(&processor, c.group, c.name));
        processor.setPlayConfigDetails(0, 2, c.rate, 512);
        const auto request = processor.makeOneShotRequest();
        EXPECT_EQ(request.sampleRate, c.rate) << "the host's rate";
        EXPECT_EQ(request.tempo, 0.0) << "no play head has run";

        const auto shot = OneShotRender::Render(request);
        ASSERT_FALSE(shot.reachedLimit);
        ASSERT_GT(shot.numSamples(), 0);
        EXPECT_EQ(shot.sampleRate, c.rate);

        const auto latency = static_cast<int64_t>(shot.latency);
        const auto reference = playOnProcessor(processor, c.rate,
                                               shot.numSamples() + latency + 3 * static_cast<int64_t>(c.rate),
                                               c.holdSeconds);
        ASSERT_EQ(processor.getLatencySamples(), shot.latency);

        // What a host's latency compensation does to the processor's output:
        // drop the first getLatencySamples() samples.
        for (int64_t i = 0; i < shot.numSamples(); ++i)
        {
            const auto at = static_cast<size_t>(i + latency);
            ASSERT_EQ(shot.left[static_cast<size_t>(i)], reference.left[at]) << "left " << i;
            ASSERT_EQ(shot.right[static_cast<size_t>(i)], reference.right[at]) << "right " << i;
        }

        const auto last = lastAbove(shot.left, shot.right, kThreshold);
        EXPECT_EQ(shot.numSamples(), last + 1 + std::llround(OneShotRender::kQuietSeconds * c.rate));
        const auto lastHeard = lastAbove(reference.left, reference.right, kThreshold) - latency;
        EXPECT_EQ(lastHeard, last) << "nothing above -90 dBFS comes after the render's end";
    }
}

// An arpeggiated sound holds its key for one bar of 4/4 at the host's tempo
// (120 BPM when the host gave none) and so plays its pattern: "Arp Hat
// Shuffle" steps in dotted sixteenths, eleven of which start within the
// bar, each where the tempo puts it. A step on the next bar's downbeat does
// not play, even where rounding brings it early: sixteen sixteenths at any
// tempo, and the factory arpeggios render as the processor plays them with
// the key let go half a step before the bar line.
TEST(OneShotRender, AnArpeggioPlaysOneBarAtTheHostsTempo)
{
    QuillmereAudioProcessor processor;
    ASSERT_TRUE(Presets::loadPreset(&processor, "Arpeggiated", "Arp Hat Shuffle"));
    for (const double tempo : {0.0, 90.0, 174.0})
    {
        SCOPED_TRACE("tempo " + std::to_string(tempo));
        auto request = processor.makeOneShotRequest();
        request.sampleRate = 48000.0;
        request.tempo = tempo;
        const auto shot = OneShotRender::Render(request);
        const double beat = 60.0 / (tempo > 0.0 ? tempo : 120.0) * 48000.0;

        const auto hits = hitStarts(shot, -40.0, 20.0);
        ASSERT_EQ(hits.size(), 11u);
        for (size_t k = 0; k < hits.size(); ++k)
            EXPECT_NEAR(static_cast<double>(hits[k]), 0.375 * beat * static_cast<double>(k), 48.0) << "hit " << k;
    }

    // Sixteen short noise hits in sixteenths: the steps' lengths are whole
    // engine samples, rounded down, so at most tempos the seventeenth comes
    // a little before the bar line; it belongs to the next bar.
    const std::vector<std::pair<int, float>> sixteenths = {
        {kMode, 1.0f},     {kDecay, 0.0f},      {kClickMode, 1.0f}, {kArpActive, 1.0f},
        {kArpSync, 1.0f},  {kArpSpeed, 0.25f},  {kArpRepeat, 0.0f}, {kArpOct, 0.0f},
        {kDelayMix, 0.0f}, {kLfoDepth, 0.0f},   {kPolyMode, 1.0f},
    };
    for (const double tempo : {0.0, 120.0, 174.0, 97.3})
    {
        SCOPED_TRACE("sixteenths at tempo " + std::to_string(tempo));
        auto request = requestFor(sixteenths, 48000.0);
        request.tempo = tempo;
        const auto shot = OneShotRender::Render(request);
        // The arpeggiator steps at the whole BPM.
        const double beat = 60.0 / (tempo > 0.0 ? std::trunc(tempo) : 120.0) * 48000.0;
        const auto hits = hitStarts(shot, -40.0, 10.0);
        ASSERT_EQ(hits.size(), 16u);
        EXPECT_NEAR(static_cast<double>(hits.back()), 3.75 * beat, 48.0);
    }

    struct Case
    {
        const char* name;
        double rate;
        double stepSeconds; // at 120 BPM
    };
    const Case cases[] = {
        {"Arp Pluck 16ths", 44100.0, 0.125},
        {"Arp Ratchet Kick", 48000.0, 0.0625},
        {"Arp Octave Bass", 96000.0, 0.25},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.name) + " at " + juce::String(c.rate));
        QuillmereAudioProcessor arp;
        ASSERT_TRUE(Presets::loadPreset(&arp, "Arpeggiated", c.name));
        arp.setPlayConfigDetails(0, 2, c.rate, 512);
        const auto shot = OneShotRender::Render(arp.makeOneShotRequest());
        ASSERT_FALSE(shot.reachedLimit);
        const auto latency = static_cast<int64_t>(shot.latency);
        const auto reference =
            playOnProcessor(arp, c.rate, shot.numSamples() + latency + static_cast<int64_t>(c.rate), kBar - c.stepSeconds / 2);
        for (int64_t i = 0; i < shot.numSamples(); ++i)
        {
            const auto at = static_cast<size_t>(i + latency);
            ASSERT_EQ(shot.left[static_cast<size_t>(i)], reference.left[at]) << "left " << i;
            ASSERT_EQ(shot.right[static_cast<size_t>(i)], reference.right[at]) << "right " << i;
        }
        EXPECT_EQ(lastAbove(reference.left, reference.right, kThreshold) - latency,
                  lastAbove(shot.left, shot.right, kThreshold));
    }
}

// Echoes further apart than 50 ms are all kept: the quiet between two of
// them never ends the render. Tempo-synced delays follow the host's tempo.
TEST(OneShotRender, KeepsEveryAudibleEchoAndFollowsTheHostTempo)
{
    auto request = requestFor(kSparseEchoes, 48000.0);
    const auto shot = OneShotRender::Render(request);
    ASSERT_FALSE(shot.reachedLimit);

    // Gaps of more than 50 ms below -90 dBFS inside the render, each ended by an echo.
    const auto quiet = std::llround(OneShotRender::kQuietSeconds * 48000.0);
    const auto firstEcho = firstSoundAfterSilence(shot, quiet);
    ASSERT_GT(firstEcho, 0) << "the setting must leave quiet gaps between echoes";
    auto afterFirst = shot;
    afterFirst.left.erase(afterFirst.left.begin(), afterFirst.left.begin() + firstEcho);
    afterFirst.right.erase(afterFirst.right.begin(), afterFirst.right.begin() + firstEcho);
    EXPECT_GT(firstSoundAfterSilence(afterFirst, quiet), 0) << "a second gap and echo";

    // The processor, played for 10 s, has nothing above -90 dBFS after them.
    QuillmereAudioProcessor processor;
    for (const auto& [index, value] : kSparseEchoes)
        processor.getParameterObject(index).setValueNotifyingHost(value);
    const auto reference = playOnProcessor(processor, 48000.0, 480000 + shot.latency);
    EXPECT_EQ(lastAbove(reference.left, reference.right, kThreshold) - shot.latency,
              lastAbove(shot.left, shot.right, kThreshold));

    // Synced, the first echo comes a note value after the hit at the
    // host's tempo: twice the tempo, half the time.
    const std::vector<std::pair<int, float>> synced = {{kDecay, 0.05f},  {kDelayMix, 1.0f},  {kDelaySync, 1.0f},
                                                       {kDelayFb, 0.6f}, {kDelayLeft, 0.6f}, {kDelayRight, 0.6f}};
    auto slow = requestFor(synced, 48000.0);
    slow.tempo = 60.0;
    auto fast = slow;
    fast.tempo = 120.0;
    const auto slowEcho = firstSoundAfterSilence(OneShotRender::Render(slow), 2400);
    const auto fastEcho = firstSoundAfterSilence(OneShotRender::Render(fast), 2400);
    ASSERT_GT(fastEcho, 0);
    EXPECT_NEAR(static_cast<double>(slowEcho) / static_cast<double>(fastEcho), 2.0, 0.02);
}

// A sound that never dies away (echoes fed back at full level) stops at
// exactly 10 s; a cancelled render stops at once; a rate the host never
// gave renders at 48 kHz; progress climbs to the part of 10 s rendered.
TEST(OneShotRender, LimitsCancellationRateAndProgress)
{
    const std::vector<std::pair<int, float>> endless = {{kDelayMix, 1.0f}, {kDelayFb, 1.0f}, {kDelaySync, 0.0f},
                                                        {kDelayLeft, 0.3f}, {kDelayHigh, 1.0f}};
    std::vector<double> reported;
    const auto request = requestFor(endless, 22050.0);
    const auto shot = OneShotRender::Render(request, [&](double done) { reported.push_back(done); });
    EXPECT_TRUE(shot.reachedLimit);
    EXPECT_EQ(shot.numSamples(), 220500);
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), 1.0);

    std::atomic<bool> cancel{false};
    int blocks = 0;
    const auto stopped = OneShotRender::Render(
        request,
        [&](double) {
            if (++blocks == 3)
                cancel.store(true);
        },
        &cancel);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(blocks, 3);

    for (const double rate : {0.0, -1.0, std::nan(""), 1.0e9})
    {
        auto odd = requestFor({}, 48000.0);
        odd.sampleRate = rate;
        EXPECT_EQ(OneShotRender::Render(odd).sampleRate, 48000.0) << rate;
    }
}
