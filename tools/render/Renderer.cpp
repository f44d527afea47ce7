/*
 * Turns timed MIDI messages into stereo audio by driving the processor block by block, and stores
 * the result as a WAV. Messages come from readMidiFile() or demoGroove(), both sorted by time,
 * which render() relies on. prepareProcessor() has to run before render(). Output goes through a
 * PendingFile: writeWav() fills the temporary, then commit() moves it over the target. File
 * functions report failure as false with a message in `error`.
 */
#include "Renderer.h"

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace QuillmereRender
{
// `events` is replaced only on success, but `firstTempo` is already reset once the file has
// parsed, even if it then turns out to hold no notes.
bool readMidiFile(const juce::File& file, std::vector<TimedMessage>& events, double& firstTempo, juce::String& error)
{
    if (!file.existsAsFile())
    {
        error = "MIDI file '" + file.getFullPathName() + "' does not exist";
        return false;
    }
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
    {
        error = "cannot read MIDI file '" + file.getFullPathName() + "'";
        return false;
    }
    juce::MidiFile midi;
    // Passing true makes JUCE add note-offs for notes that lack one. A time format of 0 would
    // leave ticks without a length, so it is refused before the conversion to seconds.
    if (!midi.readFrom(stream, true) || midi.getTimeFormat() == 0)
    {
        error = "'" + file.getFullPathName() + "' is not a standard MIDI file";
        return false;
    }

    firstTempo = 0.0;
    juce::MidiMessageSequence tempos;
    midi.findAllTempoEvents(tempos);
    if (tempos.getNumEvents() > 0)
    {
        // Tempo events are gathered track by track, so they need sorting before the first is the
        // earliest. 0.5 seconds per quarter gives 60 / 0.5 = 120 BPM.
        tempos.sort();
        const double secondsPerQuarter = tempos.getEventPointer(0)->message.getTempoSecondsPerQuarterNote();
        if (secondsPerQuarter > 0.0)
            firstTempo = 60.0 / secondsPerQuarter;
    }

    // Needs the tempo events still in the tracks; the loop below may then drop them. From here on,
    // times no longer depend on any tempo.
    midi.convertTimestampTicksToSeconds();
    std::vector<TimedMessage> found;
    bool anyNote = false;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* event : *midi.getTrack(t))
        {
            const auto& message = event->message;
            if (message.isMetaEvent() || message.isSysEx())
                continue;
            // isNoteOn() is false for velocity 0, so a file with nothing but such messages counts
            // as holding no notes.
            anyNote = anyNote || message.isNoteOn();
            found.push_back({std::max(0.0, message.getTimeStamp()), message});
        }
    if (!anyNote)
    {
        error = "MIDI file '" + file.getFullPathName() + "' holds no notes";
        return false;
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.seconds < b.seconds; });
    events = std::move(found);
    return true;
}

namespace
{
struct Hit
{
    int step; // sixteenths from the start
    int note;
    int velocity;
};

// At 120 BPM a sixteenth lasts 60 / 120 / 4 = 0.125 s. Step 3 is odd, so it starts at 0.375 +
// 0.015 = 0.39 s and its note-off follows at 0.4525 s. `bpm` must be above 0.
void addHits(std::vector<TimedMessage>& events, const std::vector<Hit>& hits, double bpm)
{
    const double sixteenth = 60.0 / bpm / 4.0;
    for (const auto& hit : hits)
    {
        // A light swing on the off-sixteenths.
        const double swing = (hit.step % 2 == 1) ? 0.12 * sixteenth : 0.0;
        const double start = hit.step * sixteenth + swing;
        events.push_back({start, juce::MidiMessage::noteOn(1, hit.note, static_cast<juce::uint8>(hit.velocity))});
        events.push_back({start + 0.5 * sixteenth, juce::MidiMessage::noteOff(1, hit.note)});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.seconds < b.seconds; });
}
} // namespace

std::vector<TimedMessage> demoGroove(double bpm)
{
    // Middle C is the preset's own pitch; the other keys move it. Bars 1-2
    // set up the groove, bar 3 varies it, bar 4 climbs in a fill to the
    // closing downbeat.
    const std::vector<Hit> bar1 = {{0, 60, 127}, {3, 60, 46}, {4, 60, 108}, {6, 67, 72}, {8, 60, 118},
                                   {10, 63, 84}, {11, 60, 44}, {12, 60, 110}, {14, 55, 92}};
    const std::vector<Hit> bar2 = {{0, 60, 124}, {3, 60, 50}, {4, 60, 106}, {6, 67, 70}, {8, 60, 118},
                                   {10, 63, 80}, {12, 60, 108}, {14, 55, 88}, {15, 67, 60}};
    const std::vector<Hit> bar3 = {{0, 60, 127}, {4, 60, 110}, {7, 58, 86}, {8, 60, 120},
                                   {10, 63, 82}, {12, 60, 110}, {13, 60, 56}, {14, 65, 96}};
    const std::vector<Hit> bar4 = {{0, 60, 127}, {4, 60, 110}, {8, 60, 118}, {10, 60, 70}, {11, 62, 78},
                                   {12, 63, 86}, {13, 65, 94}, {14, 67, 104}, {15, 72, 116}};
    std::vector<Hit> hits;
    const std::vector<Hit>* bars[] = {&bar1, &bar2, &bar3, &bar4};
    // Makes the steps absolute: step 15 of the last bar becomes 3 * 16 + 15 = 63, just before the
    // closing hit on 64.
    for (int bar = 0; bar < 4; ++bar)
        for (const auto& hit : *bars[bar])
            hits.push_back({bar * 16 + hit.step, hit.note, hit.velocity});
    hits.push_back({64, 48, 127});

    std::vector<TimedMessage> events;
    addHits(events, hits, bpm);
    return events;
}

// At 48 kHz and 120 BPM, sample 120000 is 2.5 s or 5 quarters, so the last bar began at quarter 4
// and the bar count is 1.
juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    PositionInfo info;
    const double seconds = static_cast<double>(position) / rate;
    const double quarters = seconds * tempo / 60.0;
    info.setIsPlaying(true);
    info.setBpm(tempo);
    info.setTimeSignature(TimeSignature{4, 4});
    info.setTimeInSamples(position);
    info.setTimeInSeconds(seconds);
    info.setPpqPosition(quarters);
    info.setPpqPositionOfLastBarStart(std::floor(quarters / 4.0) * 4.0);
    info.setBarCount(static_cast<int64_t>(std::floor(quarters / 4.0)));
    return info;
}

// Announces the largest block render() sends; its last one may be shorter. The offline flag is set
// first so that prepareToPlay() can already see it.
void prepareProcessor(juce::AudioProcessor& processor, const RenderSettings& settings)
{
    processor.setNonRealtime(true);
    processor.setPlayConfigDetails(0, 2, settings.rate, settings.blockSize);
    processor.prepareToPlay(settings.rate, settings.blockSize);
}

namespace
{
// The longest gap between delay echoes, in seconds, over the voices whose
// delay is audible: the output may fall silent that long and come back.
double longestEchoGap(QuillmereAudioProcessor& processor)
{
    return processor.getEngine().LongestEchoGap();
}
} // namespace

// Two counters run side by side: `rendered` counts host samples and `left.size()` output samples,
// which lag by the latency when it is compensated. A single index walks through `events`, so they
// must be in time order; an empty list is allowed.
RenderResult render(QuillmereAudioProcessor& processor, const std::vector<TimedMessage>& events,
                    const RenderSettings& settings, const ProgressCallback& progress)
{
    RenderResult result;
    result.latency = processor.getLatencySamples();
    result.compensated = settings.compensateLatency;
    const juce::int64 skip = settings.compensateLatency ? result.latency : 0;

    HostPlayHead playHead(settings.rate, settings.tempo);
    processor.setPlayHead(&playHead);

    std::vector<juce::int64> positions;
    positions.reserve(events.size());
    juce::int64 lastEvent = 0;
    for (const auto& event : events)
    {
        positions.push_back(std::max<juce::int64>(0, std::llround(event.seconds * settings.rate)));
        lastEvent = std::max(lastEvent, positions.back());
    }

    const bool fixedLength = settings.seconds > 0.0;
    const juce::int64 wanted = fixedLength ? std::max<juce::int64>(1, std::llround(settings.seconds * settings.rate)) : 0;
    // With the last event at sample 48000 and a 30 s cap at 48 kHz, the limit is 48000 + 1 +
    // 1440000 = 1488001. It is checked between blocks, so the output can run slightly past it.
    const juce::int64 cap = lastEvent + 1 + std::llround(settings.tailCapSeconds * settings.rate);
    const float threshold = juce::Decibels::decibelsToGain(static_cast<float>(kSilenceDb), -1000.0f);
    const juce::int64 estimate = fixedLength ? wanted : lastEvent + static_cast<juce::int64>(2.0 * settings.rate);

    std::vector<float> left, right;
    left.reserve(static_cast<size_t>(estimate + settings.blockSize));
    right.reserve(static_cast<size_t>(estimate + settings.blockSize));

    juce::AudioBuffer<float> block(2, settings.blockSize);
    juce::MidiBuffer midi;
    juce::int64 rendered = 0;     // host samples produced by the processor
    juce::int64 lastLoud = -1;    // output index of the last sample above the threshold
    size_t next = 0;

    for (;;)
    {
        const auto produced = static_cast<juce::int64>(left.size());
        if (fixedLength)
        {
            if (produced >= wanted)
                break;
        }
        else
        {
            // The gap is asked for again on every pass, so the hold follows the engine's current
            // state. A gap of 0.25 s gives a hold of 0.75 s, or 36000 samples at 48 kHz. Silence
            // counts from the later of the last loud sample and the last event, so a rest between
            // notes cannot end the render.
            const double hold = 0.5 + longestEchoGap(processor);
            const juce::int64 quietSince = std::max(lastLoud + 1, lastEvent + 1);
            if (produced > lastEvent && produced - quietSince >= static_cast<juce::int64>(hold * settings.rate))
                break;
            // Tested after the silence rule, so a sound that has already decayed is not reported
            // as capped.
            if (produced >= cap)
            {
                result.hitTailCap = true;
                break;
            }
        }

        int length = settings.blockSize;
        // Shortens the last block so the output ends on the exact sample. For 1000 wanted samples,
        // a latency of 64 and blocks of 512, the lengths are 512, 512 and 40.
        if (fixedLength)
            length = static_cast<int>(std::min<juce::int64>(length, wanted + skip - rendered));

        midi.clear();
        // Takes what falls before the end of this block. With blocks of 512, sample 18720 lands in
        // the block starting at 18432, at offset 288.
        while (next < events.size() && positions[next] < rendered + length)
        {
            // Output sample p is host sample p + skip, and a note at host
            // sample p is heard at p + latency: with compensation they meet.
            midi.addEvent(events[next].message, static_cast<int>(std::max<juce::int64>(0, positions[next] - rendered)));
            ++next;
        }

        playHead.setSamplePosition(rendered);
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), 2, length);
        view.clear();
        processor.processBlock(view, midi);

        const float* l = view.getReadPointer(0);
        const float* r = view.getReadPointer(1);
        for (int i = 0; i < length; ++i)
        {
            // Drops the latency at the start: with 64 samples of it, host sample 64 becomes output
            // sample 0.
            if (rendered + i < skip)
                continue;
            left.push_back(l[i]);
            right.push_back(r[i]);
            if (std::abs(l[i]) > threshold || std::abs(r[i]) > threshold)
                lastLoud = static_cast<juce::int64>(left.size()) - 1;
        }
        rendered += length;

        if (progress)
            progress(std::min(0.99, static_cast<double>(left.size()) / static_cast<double>(std::max<juce::int64>(1, estimate))));
    }
    // The play head lives on this stack frame, so the processor must let go of it before the
    // return.
    processor.setPlayHead(nullptr);

    juce::int64 total = static_cast<juce::int64>(left.size());
    // Cuts the quiet hold time off again. A render that never got loud keeps one sample, so the
    // result is not empty.
    if (!fixedLength)
        total = std::max<juce::int64>(1, lastLoud + 1);
    result.audio.setSize(2, static_cast<int>(total));
    result.audio.clear();
    std::copy_n(left.begin(), std::min<juce::int64>(total, static_cast<juce::int64>(left.size())),
                result.audio.getWritePointer(0));
    std::copy_n(right.begin(), std::min<juce::int64>(total, static_cast<juce::int64>(right.size())),
                result.audio.getWritePointer(1));
    if (progress)
        progress(1.0);
    return result;
}

// The RMS pools the channels: a constant 1.0 on one and silence on the other gives sqrt(1 / 2),
// about -3 dB. A buffer without samples reads as silence.
Levels measureLevels(const juce::AudioBuffer<float>& audio)
{
    double peak = 0.0;
    double sumOfSquares = 0.0;
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        const float* data = audio.getReadPointer(channel);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            peak = std::max(peak, static_cast<double>(std::abs(data[i])));
            sumOfSquares += static_cast<double>(data[i]) * data[i];
        }
    }
    const double count = static_cast<double>(audio.getNumChannels()) * audio.getNumSamples();
    const double rms = count > 0.0 ? std::sqrt(sumOfSquares / count) : 0.0;
    const auto toDb = [](double gain) {
        return gain > 0.0 ? static_cast<float>(20.0 * std::log10(gain)) : -std::numeric_limits<float>::infinity();
    };
    return {toDb(peak), toDb(rms)};
}

int bitsPerSample(SampleFormat format)
{
    switch (format)
    {
        case SampleFormat::int16: return 16;
        case SampleFormat::int24: return 24;
        case SampleFormat::float32: return 32;
    }
    return 24;
}

juce::String describe(SampleFormat format)
{
    switch (format)
    {
        case SampleFormat::int16: return "16-bit";
        case SampleFormat::int24: return "24-bit";
        case SampleFormat::float32: return "32-bit float";
    }
    return {};
}

// An existing target needs write access of its own besides the folder's. The write itself can
// still fail later.
bool checkWritable(const juce::File& target, juce::String& error)
{
    const auto folder = target.getParentDirectory();
    if (target.isDirectory())
        error = "cannot write '" + target.getFullPathName() + "': it is a folder";
    else if (!folder.isDirectory())
        error = "cannot write '" + target.getFullPathName() + "': the folder '" + folder.getFullPathName()
                + "' does not exist";
    else if (!folder.hasWriteAccess() || (target.exists() && !target.hasWriteAccess()))
        error = "cannot write '" + target.getFullPathName() + "': permission denied";
    else
        return true;
    return false;
}

// The temporary sits in the target's folder, so commit() can move it without copying between file
// systems.
PendingFile::PendingFile(const juce::File& targetFile)
    : target(targetFile), temporary(targetFile, juce::TemporaryFile::useHiddenFile)
{
}

bool PendingFile::commit(juce::String& error)
{
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot move the new file into '" + target.getFullPathName() + "'";
        return false;
    }
    return true;
}

bool writeWav(PendingFile& file, const juce::AudioBuffer<float>& audio, double rate, SampleFormat format,
              juce::String& error)
{
    const int bits = bitsPerSample(format);
    {
        auto stream = std::make_unique<juce::FileOutputStream>(file.getTemporary());
        if (stream->failedToOpen())
        {
            error = "cannot write '" + file.getTarget().getFullPathName() + "': " + stream->getStatus().getErrorMessage();
            return false;
        }
        juce::WavAudioFormat wav;
        // No metadata: no bext chunk, so no date or time in the header.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), rate, 2, bits, juce::StringPairArray(), 0));
        // JUCE takes the stream over only when it returns a writer, so on this path the unique_ptr
        // still frees it.
        if (writer == nullptr)
        {
            error = "cannot create a " + juce::String(bits) + "-bit WAV writer at " + juce::String(rate) + " Hz";
            return false;
        }
        stream.release(); // the writer owns it now
        if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
        {
            error = "writing '" + file.getTarget().getFullPathName() + "' failed (disk full?)";
            return false;
        }
    }
    // The header is finished when the writer is destroyed; a short file
    // means that last write failed.
    const auto expected = static_cast<juce::int64>(audio.getNumSamples()) * 2 * bits / 8;
    // One second at 48 kHz in 24 bits needs 48000 * 2 * 24 / 8 = 288000 bytes, plus 44 for a plain
    // WAV header. Larger files pass, since the header may be longer.
    if (file.getTemporary().getSize() < expected + 44)
    {
        error = "writing '" + file.getTarget().getFullPathName() + "' failed (disk full?)";
        return false;
    }
    return true;
}
} // namespace QuillmereRender
