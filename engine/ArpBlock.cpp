#include "ArpBlock.h"

#include "Parameters.h"
#include "Temposync.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillmere
{

namespace
{
// ArpRepeat / ArpOct: 1 below about 0.25, 4 from about 0.75. The value is
// clamped first so that no out-of-range value reaches the int conversion or
// leaves a zero to divide by.
int CountFromControl(float value)
{
    const double x = value < 0.0f ? 0.0 : (value > 1.0f ? 1.0 : static_cast<double>(value));
    return static_cast<int>(x * 3.999 + 1.0);
}

int ClampStepLength(double length)
{
    // Also catches NaN: a step is never shorter than one sample, and never
    // as long as "no step pending".
    if (!(length >= 1.0))
        return 1;
    if (length >= static_cast<double>(ArpBlock::kNoStepPending - 1))
        return ArpBlock::kNoStepPending - 1;
    return static_cast<int>(length);
}
} // namespace

ArpBlock::ArpBlock()
    : TriggerCallback([](int, int, float) {})
{
    heldNotes.reserve(kHeldNoteCapacity);
    Publish();
}

void ArpBlock::SetSamplerate(int rate)
{
    if (rate < 1)
        return;
    sampleRate = rate;
    UpdateStepLength();
}

void ArpBlock::SetParameter(int index, float value)
{
    if (!std::isfinite(value))
        return;

    switch (index)
    {
        case kArpRepeat:
            repeat = CountFromControl(value);
            break;
        case kArpOct:
            octaves = CountFromControl(value);
            break;
        case kArpSpeed:
            speed = value;
            UpdateStepLength();
            Publish();
            break;
        case kArpSync:
            // Any value but 0 is on (the delay's sync needs 0.5).
            sync = (value != 0.0f);
            UpdateStepLength();
            Publish();
            break;
        case kArpActive:
            active = (value >= 0.5f);
            break;
        case kPolyMode:
            poly = (value >= 0.5f);
            break;
        default:
            break;
    }
}

void ArpBlock::SetTempo(float bpm)
{
    if (!std::isfinite(bpm) || bpm < 1.0f)
        return;
    if (bpm == tempo)
        return;
    tempo = bpm;
    UpdateStepLength();
}

void ArpBlock::NoteOn(int note, float velocity)
{
    if (!active)
    {
        const int voice = ChooseVoice();
        if (TriggerCallback)
            TriggerCallback(voice, note, velocity);
        // An inactive arpeggiator never keeps notes.
        heldNotes.clear();
        Reset();
        return;
    }

    // A key already held keeps its place and its first velocity.
    if (FindHeld(note) < 0)
        heldNotes.push_back({note, velocity});

    if (!running)
        Start(); // the first key sounds now, at its own event's sample
    else if (countdown <= 0)
        NextStep(); // a step is due on this very sample
}

void ArpBlock::NoteOff(int note)
{
    if (heldNotes.empty())
        return;

    const int size = static_cast<int>(heldNotes.size());
    const int current = std::max(0, std::min(stepIndex, size - 1));
    const int playing = heldNotes[static_cast<size_t>(current)].note;

    heldNotes.erase(std::remove_if(heldNotes.begin(), heldNotes.end(),
                                   [note](const HeldNote& held) { return held.note == note; }),
                    heldNotes.end());

    if (heldNotes.empty())
    {
        Reset();
        return;
    }

    // Follow the playing note to its new place. If it was the released key,
    // the index stays and now holds the key after it, so the next step
    // passes over that key once.
    const int moved = FindHeld(playing);
    if (moved >= 0)
        stepIndex = moved;
    else
        stepIndex = std::min(current, static_cast<int>(heldNotes.size()) - 1);
}

int ArpBlock::Tick()
{
    if (!active)
    {
        heldNotes.clear();
        Reset();
        return kNoStepPending;
    }
    if (heldNotes.empty())
    {
        Reset();
        return kNoStepPending;
    }
    if (!running)
        Start();
    else if (countdown <= 0)
        NextStep();
    return std::max(countdown, 1);
}

void ArpBlock::Advance(int samples)
{
    if (!active || samples <= 0)
        return;
    countdown = std::max(0, countdown - samples);
}

int ArpBlock::ChooseVoice()
{
    const int voice = (poly && voiceCount > 0) ? (roundRobin + 1) % voiceCount : 0;
    roundRobin = voice;
    return voice;
}

float ArpBlock::GetPublishedSpeed() const
{
    const uint64_t word = published.load(std::memory_order_relaxed);
    const uint32_t bits = static_cast<uint32_t>(word & 0xffffffffu);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

bool ArpBlock::GetPublishedSync() const
{
    return (published.load(std::memory_order_relaxed) >> 32) != 0;
}

std::string ArpBlock::GetPublishedReadout() const
{
    const uint64_t word = published.load(std::memory_order_relaxed);
    const uint32_t bits = static_cast<uint32_t>(word & 0xffffffffu);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return SpeedReadout(value, (word >> 32) != 0);
}

std::string ArpBlock::SpeedReadout(float value, bool synced)
{
    if (synced)
        return Temposync::FromControl(value).ToString();

    const float milliseconds = FreeMilliseconds(std::isfinite(value) ? value : 0.0f);
    // Guarded conversion: the text of an absurd value is capped, never undefined.
    const double shown = (milliseconds >= 0.0f && milliseconds < 1.0e9f) ? std::trunc(milliseconds)
                         : (milliseconds >= 0.0f)                        ? 1.0e9
                                                                         : 0.0;
    return std::to_string(static_cast<long long>(shown)) + " ms";
}

int ArpBlock::ComputeStepLength(int rate, float speedValue, bool synced, float bpm)
{
    double length;
    if (synced)
    {
        // The length divides by the whole BPM: never by zero.
        const float safeTempo = (std::isfinite(bpm) && bpm >= 1.0f) ? bpm : 1.0f;
        length = Temposync::FromControl(speedValue).LengthInSamples(static_cast<double>(rate), safeTempo);
    }
    else
    {
        length = std::trunc(static_cast<double>(rate) * static_cast<double>(FreeMilliseconds(speedValue)) * 0.001);
    }
    return ClampStepLength(length);
}

float ArpBlock::FreeMilliseconds(float speedValue)
{
    // Single precision throughout, as the speed read-out shows it.
    return (std::pow(10.0f, speedValue) - 1.0f) * 0.11111111f * 970.0f + 50.0f;
}

void ArpBlock::UpdateStepLength()
{
    // A running countdown is left alone: the new length applies from the
    // next step on.
    stepLength = ComputeStepLength(sampleRate, speed, sync, tempo);
}

void ArpBlock::Start()
{
    stepIndex = 0;
    repeatCounter = 0;
    octaveCounter = 0;
    countdown = stepLength;
    running = true;
    TriggerStep();
}

void ArpBlock::ReleaseAllNotes()
{
    heldNotes.clear();
    Reset();
}

void ArpBlock::Reset()
{
    stepIndex = 0;
    repeatCounter = 0;
    octaveCounter = 0;
    countdown = 0;
    running = false;
}

void ArpBlock::NextStep()
{
    countdown = stepLength;
    repeatCounter = (repeat > 0) ? (repeatCounter + 1) % repeat : 0;
    if (repeatCounter != 0)
    {
        TriggerStep();
        return;
    }
    stepIndex = (stepIndex + 1) % static_cast<int>(heldNotes.size());
    if (stepIndex == 0)
        octaveCounter = (octaves > 0) ? (octaveCounter + 1) % octaves : 0;
    TriggerStep();
}

void ArpBlock::TriggerStep()
{
    const HeldNote& held = heldNotes[static_cast<size_t>(stepIndex)];
    const int note = octaveCounter * 12 + held.note;
    // A negative note still takes its step, silently. Notes above 127 go on
    // unchanged: the voice clamps its pitch.
    if (note < 0)
        return;
    const int voice = ChooseVoice();
    if (TriggerCallback)
        TriggerCallback(voice, note, held.velocity);
}

int ArpBlock::FindHeld(int note) const
{
    for (size_t i = 0; i < heldNotes.size(); ++i)
        if (heldNotes[i].note == note)
            return static_cast<int>(i);
    return -1;
}

void ArpBlock::Publish()
{
    uint32_t bits;
    std::memcpy(&bits, &speed, sizeof(bits));
    published.store(static_cast<uint64_t>(bits) | (sync ? (uint64_t{1} << 32) : 0),
                    std::memory_order_relaxed);
}

} // namespace Quillmere
