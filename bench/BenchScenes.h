#pragma once

// The sounds the whole-instance benchmarks play, shared by the engine
// benchmark, the processor benchmark and the instruction counter so that
// their figures describe the same work. Values are normalised (0..1), as a
// host or the editor sets them.

#include "Engine.h"
#include "Parameters.h"

#include <vector>

namespace QuillmereBench
{

struct Setting
{
    int index;
    float value;
};

// Notes that go straight to the voices, with a decay long enough to sound
// for the whole measured second.
inline std::vector<Setting> DirectNotes()
{
    return {{Quillmere::kArpActive, 0.0f}, {Quillmere::kDecay, 0.8f}};
}

// Four voices in poly mode playing one sound model (mode 0..5).
inline std::vector<Setting> FourVoicesPoly(int mode)
{
    auto settings = DirectNotes();
    settings.push_back({Quillmere::kPolyMode, 1.0f});
    settings.push_back({Quillmere::kMode, static_cast<float>(mode) / 5.0f});
    return settings;
}

// Four voices, every effect on, delay at full feedback and mix, LFO and
// sample-and-hold on every target, the arpeggiator stepping over the held
// keys (so voices are retriggered all the time). Mode E (feedback FM) is
// the costliest sound model.
inline std::vector<Setting> WorstCase()
{
    using namespace Quillmere;
    return {
        {kPolyMode, 1.0f},        {kDecay, 0.9f},           {kMode, 0.7f},
        {kFxFold, 0.4f},          {kFxDistort, 0.5f},       {kFxRedux, 0.6f},
        {kFxHiPass, 0.3f},        {kFxLow, 0.8f},           {kFxHigh, 0.7f},
        {kDelayMix, 1.0f},        {kDelayFb, 1.0f},         {kDelayLeft, 0.6f},
        {kDelayRight, 0.9f},      {kLfoDepth, 1.0f},        {kLfoSpeed, 0.7f},
        {kMatrixLfoFilter, 1.0f}, {kMatrixLfoDecay, 0.5f},  {kSampleAndHold, 1.0f},
        {kMatrixShFilter, 0.5f},  {kMatrixShPitch, 0.5f},   {kMatrixShDecay, 0.5f},
        {kArpActive, 1.0f},       {kArpSync, 0.0f},         {kArpSpeed, 0.1f},
        {kArpRepeat, 0.5f},       {kArpOct, 0.7f},          {kNoiseMix, 0.5f},
    };
}

// The notes struck at the top of every rendered second: `count` keys a fifth
// apart, one host sample after the other.
constexpr int kFirstNote = 48;
constexpr int kNoteStep = 7;
constexpr int kStrikeVelocity = 110;

// A MIDI source over a fixed list of events.
class NoteList final : public Quillmere::MidiEventSource
{
public:
    std::vector<Quillmere::MidiEvent> events;
    size_t next = 0;

    void AddNoteOn(int position, int note, int velocity)
    {
        Quillmere::MidiEvent event;
        event.position = position;
        event.size = 3;
        event.data[0] = 0x90;
        event.data[1] = static_cast<uint8_t>(note);
        event.data[2] = static_cast<uint8_t>(velocity);
        events.push_back(event);
    }

    bool Next(Quillmere::MidiEvent& event) override
    {
        if (next >= events.size())
            return false;
        event = events[next++];
        return true;
    }
};

} // namespace QuillmereBench
