#pragma once

#include "PluginProcessor.h"
#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// A host that plays the processor at random: notes, pitch bend, learned and
// unlearned controllers, malformed events, the arpeggiator with every key
// held, tempo changes, odd buffers. Everything that allocates (building the
// MIDI buffer, the buffer views) happens outside render()'s processBlock
// call, so a real-time probe around that call sees only the processor.
namespace Reliability
{
// Tempo from the play head; another thread may change it at any time.
class ScriptedPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        // processBlock asks for the position after it has set its denormal
        // mode, so this is where the mode of the block can be checked.
#if defined(__SSE__)
        constexpr unsigned flushBits = 0x8040; // flush-to-zero and denormals-are-zero
        if ((_mm_getcsr() & flushBits) != flushBits)
            callsWithoutFlush.fetch_add(1, std::memory_order_relaxed);
#endif
        calls.fetch_add(1, std::memory_order_relaxed);
        PositionInfo info;
        if (hasTempo.load(std::memory_order_relaxed))
            info.setBpm(bpm.load(std::memory_order_relaxed));
        info.setIsPlaying(true);
        return info;
    }

    std::atomic<double> bpm{120.0};
    std::atomic<bool> hasTempo{true};
    mutable std::atomic<int64_t> calls{0};
    mutable std::atomic<int64_t> callsWithoutFlush{0};
};

// The controllers the runs bind parameters to.
constexpr int kFirstLearnedController = 20;
constexpr int kLearnedControllers = 8;

// A value a host (or a broken host) might send: mostly inside 0..1, sometimes
// far outside, sometimes not a number.
inline float hostValue(std::mt19937_64& rng)
{
    static constexpr float odd[] = {-1.0f, 2.0f, 1e30f, -1e30f, 1e-42f,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), 0.0f, 1.0f};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    if (rng() % 16 == 0)
        return odd[rng() % std::size(odd)];
    return unit(rng);
}

inline double hostTempo(std::mt19937_64& rng)
{
    static constexpr double odd[] = {0.0, 0.5, -120.0, 1e9, std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity()};
    if (rng() % 10 == 0)
        return odd[rng() % std::size(odd)];
    return 20.0 + static_cast<double>(rng() % 2800) / 10.0;
}

// A host rate for a while: 8000..384000 Hz, usually a common one.
inline double randomHostRate(std::mt19937_64& rng)
{
    static constexpr double common[] = {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 48000.0,
                                        88200.0, 96000.0, 176400.0, 192000.0, 384000.0};
    if (rng() % 3 == 0)
        return 8000.0 + static_cast<double>(rng() % 376001);
    return common[rng() % std::size(common)];
}

struct BlockShape
{
    int numSamples = 512;
    int channels = 2;
};

class RandomHost
{
public:
    RandomHost(QuillmereAudioProcessor& processorToDrive, uint64_t seed, int maxBlockSize = 8192)
        : processor(processorToDrive), rng(seed), maxBlock(maxBlockSize)
    {
        for (auto& channel : storage)
            channel.assign(static_cast<size_t>(maxBlock), 0.0f);
        midi.ensureSize(1 << 16);
        processor.setPlayHead(&playHead);
    }

    ~RandomHost() { processor.setPlayHead(nullptr); }

    // Mostly host-like sizes, sometimes 0, 1 or the largest, sometimes a mono,
    // channel-less or three-channel buffer.
    // One call of the soak's session up to processBlock, drawing its random
    // numbers in a fixed order (the soak and its replay in bench/ share it):
    // now and then a new rate (8000..384000 Hz) for a while and back, a new
    // prepare or a reset; the tempo; some automation; the block's shape and
    // MIDI. Returns whether the rate changed.
    bool soakCall(double& rate, double mainRate, int blockLimit, BlockShape& shape)
    {
        bool rateChanged = false;
        if (rng() % 2000 == 0)
        {
            rate = rate == mainRate ? randomHostRate(rng) : mainRate;
            processor.prepareToPlay(rate, blockLimit);
            processor.reset();
            rateChanged = true;
        }
        else if (rng() % 500 == 0)
        {
            processor.prepareToPlay(rate, blockLimit);
            processor.reset();
        }
        else if (rng() % 500 == 0)
        {
            processor.reset();
        }

        maybeChangeTempo();
        if (rng() % 4 == 0)
            automateSome();
        shape = randomShape();
        if (rng() % 3 == 0)
            shape.numSamples = 1 + static_cast<int>(rng() % blockLimit);
        buildMidi(shape.numSamples);
        return rateChanged;
    }

    // The soak's end: back at the main rate, every key released, arpeggiator
    // and delay feedback off, one note to make sure something decays; the
    // next block carries that MIDI.
    void soakEnd(double& rate, double mainRate, int blockLimit)
    {
        if (rate != mainRate)
        {
            rate = mainRate;
            processor.prepareToPlay(rate, blockLimit);
        }
        processor.getParameterObject(Quillmere::kArpActive).setValueNotifyingHost(0.0f);
        processor.getParameterObject(Quillmere::kDelayFb).setValueNotifyingHost(0.0f);
        midi.clear();
        for (int note = 0; note < 128; ++note)
            for (int channel = 1; channel <= 16; channel += 15)
                midi.addEvent(juce::MidiMessage::noteOff(channel, note), 0);
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(127)), 1);
        midi.addEvent(juce::MidiMessage::noteOff(1, 60), 2);
    }

    BlockShape randomShape()
    {
        BlockShape shape;
        const auto r = rng() % 100;
        if (r < 3)
            shape.numSamples = 0;
        else if (r < 8)
            shape.numSamples = 1;
        else if (r < 12)
            shape.numSamples = maxBlock;
        else if (r < 50)
            shape.numSamples = 1 + static_cast<int>(rng() % 1024);
        else
            shape.numSamples = std::array<int, 6>{32, 64, 128, 256, 512, 1024}[rng() % 6];
        shape.numSamples = std::min(shape.numSamples, maxBlock);
        const auto c = rng() % 40;
        shape.channels = c == 0 ? 0 : c == 1 ? 1 : c == 2 ? 3 : 2;
        return shape;
    }

    // The block's MIDI: a few random events, often at the learned controllers.
    void buildMidi(int numSamples, bool quiet = false)
    {
        midi.clear();
        if (quiet)
            return;
        const int events = static_cast<int>(rng() % 5);
        for (int e = 0; e < events; ++e)
            addRandomEvent(numSamples);
    }

    // Every key down at once (and the arpeggiator on) in one block.
    void buildAllKeys(int numSamples)
    {
        midi.clear();
        for (int note = 0; note < 128; ++note)
            midi.addEvent(juce::MidiMessage::noteOn(1 + note % 16, note, static_cast<juce::uint8>(1 + note % 127)),
                          position(numSamples));
    }

    void buildAllKeysUp(int numSamples)
    {
        midi.clear();
        for (int note = 0; note < 128; ++note)
            midi.addEvent(juce::MidiMessage::noteOff(1 + note % 16, note), position(numSamples));
    }

    // One controller message per learned controller: completes pending learns.
    void buildLearnedControllers(int numSamples)
    {
        midi.clear();
        for (int c = 0; c < kLearnedControllers; ++c)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, kFirstLearnedController + c, static_cast<int>(rng() % 128)),
                          position(numSamples));
    }

    // Host automation on the audio thread, between blocks.
    void automateSome()
    {
        const int count = static_cast<int>(rng() % 4);
        for (int i = 0; i < count; ++i)
            processor.getParameterObject(static_cast<int>(rng() % Quillmere::kNumParameters))
                .setValueNotifyingHost(hostValue(rng));
    }

    void maybeChangeTempo()
    {
        if (rng() % 20 == 0)
            playHead.bpm = hostTempo(rng);
        if (rng() % 200 == 0)
            playHead.hasTempo = !playHead.hasTempo.load();
    }

    // Points `buffer` at the storage with the shape's channels and length.
    // Nothing is allocated for up to 32 channels.
    juce::AudioBuffer<float> view(const BlockShape& shape)
    {
        std::array<float*, 3> pointers{storage[0].data(), storage[1].data(), storage[2].data()};
        for (int c = 0; c < shape.channels; ++c)
            std::fill_n(pointers[static_cast<size_t>(c)], shape.numSamples, 12345.0f); // must be overwritten
        return juce::AudioBuffer<float>(pointers.data(), shape.channels, shape.numSamples);
    }

    // True when every written sample is finite and no channel kept the fill.
    static bool isClean(const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const float* data = buffer.getReadPointer(c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (!std::isfinite(data[i]) || data[i] == 12345.0f)
                    return false;
        }
        return true;
    }

    QuillmereAudioProcessor& processor;
    std::mt19937_64 rng;
    ScriptedPlayHead playHead;
    juce::MidiBuffer midi;

private:
    int position(int numSamples)
    {
        const auto r = rng() % 50;
        if (r == 0)
            return numSamples + static_cast<int>(rng() % 1000); // beyond the block
        if (r == 1)
            return -static_cast<int>(rng() % 100); // before it
        return numSamples > 0 ? static_cast<int>(rng() % static_cast<uint64_t>(numSamples)) : 0;
    }

    void addRandomEvent(int numSamples)
    {
        const int channel = 1 + static_cast<int>(rng() % 16);
        const int at = position(numSamples);
        switch (rng() % 12)
        {
            case 0:
            case 1:
            case 2:
                midi.addEvent(juce::MidiMessage::noteOn(channel, static_cast<int>(rng() % 128),
                                                        static_cast<juce::uint8>(1 + rng() % 127)), at);
                break;
            case 3:
            case 4:
                midi.addEvent(juce::MidiMessage::noteOff(channel, static_cast<int>(rng() % 128)), at);
                break;
            case 5:
                midi.addEvent(juce::MidiMessage::pitchWheel(channel, static_cast<int>(rng() % 16384)), at);
                break;
            case 6:
            case 7:
                midi.addEvent(juce::MidiMessage::controllerEvent(
                                  channel, kFirstLearnedController + static_cast<int>(rng() % kLearnedControllers),
                                  static_cast<int>(rng() % 128)), at);
                break;
            case 8:
                midi.addEvent(juce::MidiMessage::controllerEvent(channel, static_cast<int>(rng() % 128),
                                                                 static_cast<int>(rng() % 128)), at);
                break;
            case 9:
            {
                // Data bytes of 0x80 and above, as broken devices send them.
                const juce::uint8 bytes[3] = {static_cast<juce::uint8>(0x80 | (rng() % 0x70)),
                                              static_cast<juce::uint8>(rng() % 256),
                                              static_cast<juce::uint8>(rng() % 256)};
                midi.addEvent(bytes, 3, at);
                break;
            }
            case 10:
            {
                // A status cut short: fewer bytes than the status needs.
                const juce::uint8 bytes[2] = {static_cast<juce::uint8>(0x90 | (rng() % 16)),
                                              static_cast<juce::uint8>(rng() % 128)};
                midi.addEvent(bytes, 2, at);
                break;
            }
            default:
                midi.addEvent(juce::MidiMessage::allNotesOff(channel), at);
                break;
        }
    }

    int maxBlock;
    std::array<std::vector<float>, 3> storage;
};
} // namespace Reliability
