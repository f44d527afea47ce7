#pragma once

#include "ArpBlock.h"
#include "Parameters.h"
#include "QuillmereController.h"
#include "Undersampler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Quillmere
{

// One MIDI message at a host sample position. Messages longer than three
// bytes (SysEx) are never acted on, so three bytes are enough.
struct MidiEvent
{
    int position = 0;
    int size = 0;
    uint8_t data[3] = {0, 0, 0};
};

// The host's MIDI for one block, in buffer order. Pulled one event at a time
// so that the block loop needs no buffer of its own.
class MidiEventSource
{
public:
    virtual ~MidiEventSource() = default;
    virtual bool Next(MidiEvent& event) = 0;
};

// Receives control changes on the audio thread (MIDI learn lives outside the engine).
class ControlChangeHandler
{
public:
    virtual ~ControlChangeHandler() = default;
    virtual void HandleControlChange(int controller, int value) = 0;
};

// How parameter changes reach the audio thread.
//
// Any thread may post a value: it is stored in its own atomic word and its
// bit is set in one atomic dirty mask. Only the audio thread takes the mask
// (at the start of every engine sub-chunk) and applies the values to the
// voices and the arpeggiator. So every derived multi-word state (filter
// coefficient sets, delay lengths and feedback gains, the arpeggiator's step
// length) is computed by one thread, the one that uses it, and can never be
// seen half-updated; a later post of the same index simply wins. Clearing the
// voices after a state restore travels the same way, as a flag.
class ParameterInbox
{
public:
    ParameterInbox();

    void Post(int index, float value)
    {
        if (index < 0 || index >= kNumParameters)
            return;
        values[static_cast<size_t>(index)].store(value, std::memory_order_relaxed);
        dirty.fetch_or(uint64_t{1} << index, std::memory_order_release);
    }

    // Runs every engine sub-chunk: a plain load when nothing is pending, the
    // read-modify-write only when something is.
    uint64_t Take()
    {
        if (dirty.load(std::memory_order_relaxed) == 0)
            return 0;
        return dirty.exchange(0, std::memory_order_acquire);
    }
    float Value(int index) const { return values[static_cast<size_t>(index)].load(std::memory_order_relaxed); }

private:
    std::array<std::atomic<float>, kNumParameters> values;
    std::atomic<uint64_t> dirty{0};
};

// Renders one voice's sub-chunk in place of the voice's own path: the same
// job as QuillmereController::RenderBlock. Tests put a plain reference here.
class VoiceRenderer
{
public:
    virtual ~VoiceRenderer() = default;
    virtual void RenderVoice(QuillmereController& voice, float* left, float* right, int count) = 0;
};

// The whole sound engine: four voices at 192 kHz, the arpeggiator, the block
// loop and the resampler to the host rate. Knows nothing of plug-in formats.
class Engine
{
public:
    static constexpr int kEngineRate = 192000;
    static constexpr int kNumVoices = 4;
    static constexpr int kHostChunk = 64;
    static constexpr int kSubChunk = 64;

    Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // --- Set-up (not concurrent with Process) ---
    // Designs the resampler for the host rate; false when the rate is refused
    // (0 or less, not finite, absurd), in which case nothing changes.
    bool PrepareHostRate(double hostRate);
    int GetLatency() const { return undersampler.GetLatency(); }
    // Clears the voices' running state and the resampler's history.
    void Reset();
    // The shortcuts for silence are on by default: voices that have died
    // away sleep (QuillmereController::kSleepFloor), output filters, effects
    // and delays at rest skip their arithmetic, the resampler writes zeros
    // where its kernel reaches only zeros, and a host block in which nothing
    // can sound passes at once (see Process). Off, every sample is computed
    // in full and no voice sleeps.
    void SetShortcuts(bool on);
    // Tests only: voices are rendered by `renderer` (null: their own path),
    // and no block passes at once.
    void SetVoiceRenderer(VoiceRenderer* renderer) { voiceRenderer = renderer; }
    // Host blocks that passed at once (tests check that a session reached it).
    uint64_t skippedBlocks = 0;

    // --- Any thread ---
    void PostParameter(int index, float value) { inbox.Post(index, value); }
    void RequestVoiceClear() { clearRequested.store(true, std::memory_order_release); }

    // --- Audio thread (or before audio has started) ---
    void ApplyPendingChanges();
    // Host tempo in BPM; values below 1 or not finite are ignored.
    void SetHostTempo(double bpm);
    // Renders numSamples host samples into left/right (either may be null)
    // while applying the block's MIDI at its exact engine samples.
    void Process(float* left, float* right, int numSamples, MidiEventSource& midi,
                 ControlChangeHandler* controlChanges = nullptr);
    // Note on/off, pitch bend, control changes (to MIDI learn) and the
    // channel-mode controllers 120-127, which are never learnable: hosts send
    // All Notes Off (123) when the transport stops or on a panic.
    void ProcessMidiMessage(const uint8_t* data, int size, ControlChangeHandler* controlChanges = nullptr);

    static constexpr int kFirstChannelModeController = 120;
    static constexpr int kAllSoundOff = 120;
    static constexpr int kResetAllControllers = 121;
    static constexpr int kLocalControl = 122;
    static constexpr int kAllNotesOff = 123;

    // --- Read-outs for the editor (any thread) ---
    float GetActivityLevel(int voice) const;
    float GetLfoDisplayValue() const { return voices[0]->GetLfoDisplayValue(); }
    std::string GetDelayReadout(bool right) const { return voices[0]->delay.GetReadout(right); }
    float GetArpSpeed() const { return arp.GetPublishedSpeed(); }
    // The longest gap between two echoes of an audible delay, in seconds:
    // the output may fall silent that long and still come back (audio
    // thread, or an engine no audio thread runs).
    double LongestEchoGap() const
    {
        double longest = 0.0;
        for (const auto& voice : voices)
        {
            const auto& delay = voice->delay;
            if (delay.mix <= 0.0f || delay.sampleRate <= 0)
                continue;
            const int samples = delay.leftDelay > delay.rightDelay ? delay.leftDelay : delay.rightDelay;
            longest = std::max(longest, samples / static_cast<double>(delay.sampleRate));
        }
        return longest;
    }
    bool GetArpSync() const { return arp.GetPublishedSync(); }

    // --- Inspection (tests, tools) ---
    QuillmereController& GetVoice(int voice) { return *voices[static_cast<size_t>(voice)]; }
    ArpBlock& GetArp() { return arp; }
    const Undersampler& GetUndersampler() const { return undersampler; }

private:
    void ApplyParameter(int index, float value);
    void ProcessChannelMode(int controller);
    void RenderSubChunk(int count);
    bool SkipSilentBlock(float* left, float* right, int numSamples);

    std::array<std::unique_ptr<QuillmereController>, kNumVoices> voices;
    ArpBlock arp;
    Undersampler undersampler;
    ParameterInbox inbox;
    std::atomic<bool> clearRequested{false};
    VoiceRenderer* voiceRenderer = nullptr;
    bool shortcuts = true;
};

} // namespace Quillmere
