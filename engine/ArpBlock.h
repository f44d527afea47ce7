#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Quillmere
{

struct HeldNote
{
    int note;
    float velocity;
};

// The arpeggiator, and with it the voice allocation that direct notes share:
// the poly flag, the round-robin counter and the trigger through which every
// voice start goes.
//
// Threads: once audio runs, everything here (parameters, tempo, notes, the
// clock) is called on the audio thread only; the engine queues parameter
// changes from other threads and applies them at the start of a sub-chunk.
// So the fields are plain. The editor's timer reads only the speed and the
// sync flag, which are published together in one relaxed atomic word.
//
// The clock runs in engine samples. The block loop calls Tick() at the start
// of every sub-chunk (after the MIDI events due there), cuts the sub-chunk to
// the returned length, renders it and calls Advance() with its length, so a
// step always falls on the first sample of a sub-chunk.
class ArpBlock
{
public:
    // "No step pending": larger than any step length, so the block loop's
    // min() leaves its sub-chunk alone.
    static constexpr int kNoStepPending = 1 << 30;
    // Room for every note number a data byte can carry (0..255: bytes of
    // 0x80 and above are not filtered upstream), so pressing keys never
    // allocates.
    static constexpr int kHeldNoteCapacity = 256;
    static constexpr int kDefaultSampleRate = 192000;

    ArpBlock();
    ArpBlock(const ArpBlock&) = delete;
    ArpBlock& operator=(const ArpBlock&) = delete;

    // Stores the rate and recomputes the step length in samples of that rate.
    void SetSamplerate(int rate);

    // ArpRepeat, ArpOct, ArpSpeed, ArpSync, ArpActive and PolyMode, with the
    // normalised value 0..1. Other indices and non-finite values are ignored.
    void SetParameter(int index, float value);

    // Host tempo in BPM; the synced step length follows it. Values below 1 or
    // not finite are ignored (the step length divides by the whole BPM).
    void SetTempo(float bpm);

    // A key goes down. Active: the key joins the held list and the sequence
    // starts or moves on. Inactive: the key plays a voice directly.
    void NoteOn(int note, float velocity);

    // A key goes up (velocity-0 note-ons included; the caller maps them).
    void NoteOff(int note);

    // All Notes Off: every held key is let go and the steps stop. The list
    // keeps its capacity, so this never frees on the audio thread.
    void ReleaseAllNotes();

    // Clock step at the start of a sub-chunk: may fire a step; returns the
    // engine samples until the next step (at least 1), or kNoStepPending.
    int Tick();
    // Whether no step can come (off, or no key held) until a note arrives.
    bool Idle() const { return !active || heldNotes.empty(); }

    // After a rendered sub-chunk of `samples` engine samples.
    void Advance(int samples);

    // Next voice: round-robin over the pool in poly mode, voice 0 in mono.
    // Records the choice, so direct notes and steps share one rotation.
    int ChooseVoice();

    // For the editor's timer, from any thread.
    float GetPublishedSpeed() const;
    bool GetPublishedSync() const;
    std::string GetPublishedReadout() const; // speed and sync from one word

    // "1/4D" when synced, "283 ms" when free.
    static std::string SpeedReadout(float speed, bool sync);

    // Engine samples per step; at least 1, at most kNoStepPending - 1.
    static int ComputeStepLength(int rate, float speed, bool sync, float tempo);

    // Free step time in milliseconds: 50 at speed 0, 1020 at speed 1.
    static float FreeMilliseconds(float speed);

    std::function<void(int voice, int note, float velocity)> TriggerCallback;

    std::vector<HeldNote> heldNotes; // press order, each note once
    int roundRobin = 0;              // voice chosen last
    int sampleRate = kDefaultSampleRate;
    int stepIndex = 0;     // position in heldNotes of the current step
    int repeatCounter = 0; // 0 .. repeat - 1
    int octaveCounter = 0; // 0 .. octaves - 1
    int countdown = 0;     // engine samples until the next step
    bool running = false;
    float speed = 0.0f;
    float tempo = 120.0f;
    bool sync = false;
    int stepLength = 24000;
    bool poly = false;
    bool active = false;
    int repeat = 1;
    int voiceCount = 4;
    int octaves = 1;

private:
    void UpdateStepLength();
    void Start();
    void Reset();
    void NextStep();
    void TriggerStep();
    int FindHeld(int note) const;
    void Publish();

    // Speed bits in the low 32 bits, sync in bit 32.
    std::atomic<uint64_t> published{0};
};

} // namespace Quillmere
