#include "Engine.h"

#include "FastPaths.h"
#include "ScopedFlushDenormals.h"

#include <algorithm>
#include <cmath>

namespace Quillmere
{

ParameterInbox::ParameterInbox()
{
    for (int i = 0; i < kNumParameters; ++i)
        values[static_cast<size_t>(i)].store(parameterDefaults[i], std::memory_order_relaxed);
}

Engine::Engine()
{
    for (int v = 0; v < kNumVoices; ++v)
    {
        voices[static_cast<size_t>(v)] = std::make_unique<QuillmereController>(v + 1);
        voices[static_cast<size_t>(v)]->smoothsLfoDisplay = v == 0; // GetLfoDisplayValue shows voice 1
    }

    arp.SetSamplerate(kEngineRate);
    undersampler.Prepare(48000.0);

    for (int i = 0; i < kNumParameters; ++i)
        PostParameter(i, parameterDefaults[i]);
    ApplyPendingChanges();

    arp.TriggerCallback = [this](int voice, int note, float velocity) {
        if (voice >= 0 && voice < kNumVoices)
            voices[static_cast<size_t>(voice)]->Trigger(note, velocity);
    };

    // The voices run at the engine rate for their whole life, whatever the host does.
    for (auto& voice : voices)
        voice->SetSamplerate(kEngineRate);
}

bool Engine::PrepareHostRate(double hostRate)
{
    return undersampler.Prepare(hostRate);
}

void Engine::Reset()
{
    for (auto& voice : voices)
        voice->ClearRunningState();
    undersampler.Clear();
}

void Engine::SetShortcuts(bool on)
{
    shortcuts = on;
    for (auto& voice : voices)
        voice->SetShortcuts(on);
    undersampler.SetZeroShortcut(on);
}

void Engine::ApplyParameter(int index, float value)
{
    switch (index)
    {
        case kArpRepeat:
        case kArpOct:
        case kArpSpeed:
        case kArpSync:
        case kArpActive:
        case kPolyMode:
            arp.SetParameter(index, value);
            break;
        default:
            for (auto& voice : voices)
                voice->SetParameter(index, static_cast<double>(value));
            break;
    }
}

void Engine::ApplyPendingChanges()
{
    // The clear flag is read first: every value posted before the request is
    // then in the mask taken below and applied before the voices are cleared.
    const bool clear = clearRequested.load(std::memory_order_relaxed)
                       && clearRequested.exchange(false, std::memory_order_acquire);
    uint64_t mask = inbox.Take();
    while (mask != 0)
    {
        const int index = __builtin_ctzll(mask);
        mask &= mask - 1;
        ApplyParameter(index, inbox.Value(index));
    }
    if (clear)
        for (auto& voice : voices)
            voice->ClearRunningState();
}

void Engine::SetHostTempo(double bpm)
{
    if (!(bpm >= 1.0) || !std::isfinite(bpm))
        return;
    const float tempo = static_cast<float>(bpm);
    arp.SetTempo(tempo);
    for (auto& voice : voices)
        voice->SetTempo(tempo);
}

float Engine::GetActivityLevel(int voice) const
{
    if (voice < 0 || voice >= kNumVoices)
        return 0.0f;
    return voices[static_cast<size_t>(voice)]->GetActivityLevel();
}

void Engine::ProcessMidiMessage(const uint8_t* data, int size, ControlChangeHandler* controlChanges)
{
    // Data bytes are read only when the message has them; the channel is ignored.
    if (size < 3)
        return;
    const int status = data[0];
    const int d1 = data[1];
    const int d2 = data[2];

    switch (status & 0xF0)
    {
        case 0x90:
            if (d2 != 0)
                arp.NoteOn(d1, static_cast<float>(d2) * 0.00787401572f);
            else
                arp.NoteOff(d1);
            break;
        case 0x80:
            arp.NoteOff(d1);
            break;
        case 0xB0:
            if (d1 > 127)
                break; // not a controller number
            if (d1 >= kFirstChannelModeController)
                ProcessChannelMode(d1);
            else if (controlChanges != nullptr)
                controlChanges->HandleControlChange(d1, d2);
            break;
        case 0xE0:
        {
            const float bend = static_cast<float>(((d2 * 128 + d1) - 8192) * 0.000122085);
            for (auto& voice : voices)
                voice->pitchBend = bend;
            break;
        }
        default:
            break;
    }
}

void Engine::ProcessChannelMode(int controller)
{
    switch (controller)
    {
        case kAllSoundOff:
            arp.ReleaseAllNotes();
            for (auto& voice : voices)
                voice->SilenceNow();
            break;
        case kResetAllControllers:
            for (auto& voice : voices)
                voice->pitchBend = 0.0f;
            break;
        case kLocalControl:
            break;
        default: // All Notes Off, and Omni/Mono/Poly mode changes, which imply it
            arp.ReleaseAllNotes();
            break;
    }
}

void Engine::RenderSubChunk(int count)
{
    alignas(32) float mixLeft[kSubChunk];
    alignas(32) float mixRight[kSubChunk];
    alignas(32) float voiceLeft[kSubChunk];
    alignas(32) float voiceRight[kSubChunk];
    std::fill(mixLeft, mixLeft + count, 0.0f);
    std::fill(mixRight, mixRight + count, 0.0f);

    // In mono mode voices 1-3 are neither rendered nor advanced: they resume
    // where they stopped when poly comes back.
    if (arp.poly)
    {
        alignas(32) float lefts[kNumVoices][kSubChunk];
        alignas(32) float rights[kNumVoices][kSubChunk];
        QuillmereController* const all[kNumVoices] = {voices[0].get(), voices[1].get(), voices[2].get(),
                                                      voices[3].get()};
        float* const toLeft[kNumVoices] = {lefts[0], lefts[1], lefts[2], lefts[3]};
        float* const toRight[kNumVoices] = {rights[0], rights[1], rights[2], rights[3]};
        if (voiceRenderer != nullptr)
            for (int v = 0; v < kNumVoices; ++v)
                voiceRenderer->RenderVoice(*all[v], lefts[v], rights[v], count);
        else if (FastPathOn(FastPath::FourVoices))
            QuillmereController::RenderFour(all, toLeft, toRight, count);
        else
            for (int v = 0; v < kNumVoices; ++v)
                all[v]->RenderBlock(lefts[v], rights[v], count);
        for (int v = 0; v < kNumVoices; ++v) // summed voice by voice, in order
            for (int i = 0; i < count; ++i)
            {
                mixLeft[i] += lefts[v][i];
                mixRight[i] += rights[v][i];
            }
    }
    else
    {
        if (voiceRenderer != nullptr)
            voiceRenderer->RenderVoice(*voices[0], voiceLeft, voiceRight, count);
        else
            voices[0]->RenderBlock(voiceLeft, voiceRight, count);
        for (int i = 0; i < count; ++i)
        {
            mixLeft[i] += voiceLeft[i];
            mixRight[i] += voiceRight[i];
        }
    }

    arp.Advance(count);
    undersampler.Append(mixLeft, mixRight, count);
}

// A block with no MIDI, in which every rendered voice sleeps with nothing
// left moving but its LFO (and its redux phase), whose delays and effects are
// at rest, with no arpeggio that could strike and a resampler whose kernel
// reaches only zeros, comes out as zeros. It then passes in one step: the
// same state and samples as its sub-chunks, at the cost of a few checks.
bool Engine::SkipSilentBlock(float* left, float* right, int numSamples)
{
    if (!shortcuts || voiceRenderer != nullptr || numSamples <= 0 || !arp.Idle())
        return false;
    const int rendered = arp.poly ? kNumVoices : 1;
    for (int v = 0; v < rendered; ++v)
        if (!voices[static_cast<size_t>(v)]->CanSkip())
            return false;
    const int64_t owed = undersampler.EngineSamplesOwed(numSamples);
    if (owed <= 0 || owed > (int64_t{1} << 24) || !undersampler.SkipZeros(left, right, numSamples))
        return false;
    const int count = static_cast<int>(owed);
    arp.Tick();
    for (int v = 0; v < rendered; ++v)
        voices[static_cast<size_t>(v)]->SkipAsleep(count);
    arp.Advance(count);
    ++skippedBlocks;
    return true;
}

void Engine::Process(float* left, float* right, int numSamples, MidiEventSource& midi,
                     ControlChangeHandler* controlChanges)
{
    ScopedFlushDenormals noDenormals;

    MidiEvent pending;
    bool hasPending = midi.Next(pending);

    if (!hasPending)
    {
        ApplyPendingChanges();
        if (SkipSilentBlock(left, right, numSamples))
            return;
    }

    alignas(32) float scratchLeft[kHostChunk];
    alignas(32) float scratchRight[kHostChunk];

    for (int p = 0; p < numSamples;)
    {
        const int n = std::min(kHostChunk, numSamples - p);
        int64_t owed = undersampler.EngineSamplesOwed(n);

        while (owed > 0)
        {
            ApplyPendingChanges();

            int s = static_cast<int>(std::min<int64_t>(owed, kSubChunk));

            // Events due at or before this sub-chunk's first sample are applied
            // now; the first one that lies ahead cuts the sub-chunk short.
            while (hasPending)
            {
                const int position = std::clamp(pending.position, 0, numSamples - 1);
                const int64_t offset = undersampler.EngineOffset(position - p);
                if (offset > 0)
                {
                    s = static_cast<int>(std::min<int64_t>(s, offset));
                    break;
                }
                ProcessMidiMessage(pending.data, pending.size, controlChanges);
                hasPending = midi.Next(pending);
            }

            const int untilStep = arp.Tick();
            s = std::max(1, std::min(s, untilStep));

            RenderSubChunk(s);
            owed -= s;
        }

        float* outLeft = left != nullptr ? left + p : scratchLeft;
        float* outRight = right != nullptr ? right + p : scratchRight;
        undersampler.Produce(outLeft, outRight, n);
        p += n;
    }

    // Events beyond the last rendered engine sample, or every event of an
    // empty block, still take effect.
    while (hasPending)
    {
        ProcessMidiMessage(pending.data, pending.size, controlChanges);
        hasPending = midi.Next(pending);
    }
}

} // namespace Quillmere
