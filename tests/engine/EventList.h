#pragma once

#include "Engine.h"

#include <cstdint>
#include <vector>

// A block's MIDI for the engine's block loop, from a list the test fills.
class EventList final : public Quillmere::MidiEventSource
{
public:
    void Add(int position, uint8_t status, uint8_t d1, uint8_t d2)
    {
        Quillmere::MidiEvent event;
        event.position = position;
        event.size = 3;
        event.data[0] = status;
        event.data[1] = d1;
        event.data[2] = d2;
        events.push_back(event);
    }

    bool Next(Quillmere::MidiEvent& event) override
    {
        if (next >= events.size())
            return false;
        event = events[next++];
        return true;
    }

    std::vector<Quillmere::MidiEvent> events;
    size_t next = 0;
};
