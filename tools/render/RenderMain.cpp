// quillmere-render: plays a standard MIDI file (or a built-in groove) through
// the plug-in exactly as a host would and writes the result as a WAV file.

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
struct Options
{
    juce::File midiFile;
    juce::File output;
    double rate = 48000.0;
    int blockSize = 512;
    double seconds = -1.0;
};

constexpr double kMinRate = 22050.0;
constexpr double kMaxRate = 192000.0;
constexpr double kTailSeconds = 2.0;

void printUsage()
{
    std::fputs("usage: quillmere-render [--midi FILE.mid] [--rate HZ] [--block N] [--seconds S] OUTPUT.wav\n"
               "  --midi     standard MIDI file to play (all tracks); default: a built-in groove\n"
               "  --rate     host sample rate, 22050 to 192000 (default 48000)\n"
               "  --block    host block size, 1 to 8192 (default 512)\n"
               "  --seconds  length of the render (default: the last note plus 2 s)\n",
               stderr);
}

int fail(const juce::String& message)
{
    std::fprintf(stderr, "quillmere-render: %s\n", message.toRawUTF8());
    return 2;
}

bool parseArguments(const juce::StringArray& args, Options& options, juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto value = [&](juce::String& out) {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        juce::String text;
        if (arg == "--midi")
        {
            if (!value(text))
                return false;
            options.midiFile = juce::File::getCurrentWorkingDirectory().getChildFile(text);
        }
        else if (arg == "--rate")
        {
            if (!value(text))
                return false;
            options.rate = text.getDoubleValue();
            if (!text.containsOnly("0123456789.") || options.rate < kMinRate || options.rate > kMaxRate)
            {
                error = "unsupported rate '" + text + "' (use 22050 to 192000 Hz)";
                return false;
            }
        }
        else if (arg == "--block")
        {
            if (!value(text))
                return false;
            options.blockSize = text.getIntValue();
            if (!text.containsOnly("0123456789") || options.blockSize < 1 || options.blockSize > 8192)
            {
                error = "unsupported block size '" + text + "' (use 1 to 8192)";
                return false;
            }
        }
        else if (arg == "--seconds")
        {
            if (!value(text))
                return false;
            options.seconds = text.getDoubleValue();
            if (!text.containsOnly("0123456789.") || options.seconds <= 0.0 || options.seconds > 3600.0)
            {
                error = "unsupported length '" + text + "' (use more than 0 and at most 3600 seconds)";
                return false;
            }
        }
        else if (arg == "--help" || arg == "-h")
        {
            printUsage();
            std::exit(0);
        }
        else if (arg.startsWith("-"))
        {
            error = "unknown option '" + arg + "'";
            return false;
        }
        else if (options.output == juce::File())
        {
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile(arg);
        }
        else
        {
            error = "more than one output file given";
            return false;
        }
    }
    if (options.output == juce::File())
    {
        error = "no output file given";
        return false;
    }
    return true;
}

// Notes as (seconds, message), sorted by time.
struct TimedMessage
{
    double seconds;
    juce::MidiMessage message;
};

bool readMidiFile(const juce::File& file, std::vector<TimedMessage>& notes, juce::String& error)
{
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
    {
        error = "cannot open MIDI file '" + file.getFullPathName() + "'";
        return false;
    }
    juce::MidiFile midi;
    if (!midi.readFrom(stream, true))
    {
        error = "'" + file.getFullPathName() + "' is not a standard MIDI file";
        return false;
    }
    midi.convertTimestampTicksToSeconds();
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* event : *midi.getTrack(t))
            if (!event->message.isMetaEvent())
                notes.push_back({event->message.getTimeStamp(), event->message});
    std::stable_sort(notes.begin(), notes.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.seconds < b.seconds; });
    return true;
}

// Two bars at 120 BPM: kick on the beats, a few accents between.
std::vector<TimedMessage> builtInGroove()
{
    std::vector<TimedMessage> notes;
    const double sixteenth = 0.125;
    const int pattern[] = {36, 0, 0, 0, 36, 0, 0, 38, 36, 0, 36, 0, 36, 0, 0, 0,
                           36, 0, 0, 0, 36, 0, 0, 38, 36, 0, 36, 0, 36, 0, 43, 0};
    for (int step = 0; step < 32; ++step)
    {
        if (pattern[step] == 0)
            continue;
        const double t = step * sixteenth;
        const auto velocity = static_cast<juce::uint8>(step % 4 == 0 ? 120 : 90);
        notes.push_back({t, juce::MidiMessage::noteOn(1, pattern[step], velocity)});
        notes.push_back({t + sixteenth * 0.5, juce::MidiMessage::noteOff(1, pattern[step])});
    }
    return notes;
}

bool writeWav(const juce::File& output, const juce::AudioBuffer<float>& audio, double rate, juce::String& error)
{
    if (!output.getParentDirectory().isDirectory())
    {
        error = "cannot write '" + output.getFullPathName() + "': the folder does not exist";
        return false;
    }
    // Written next to the target and moved into place, so a failure never
    // leaves a half-written file under the requested name.
    juce::TemporaryFile temporary(output);
    {
        std::unique_ptr<juce::FileOutputStream> stream(temporary.getFile().createOutputStream());
        if (stream == nullptr || stream->failedToOpen())
        {
            error = "cannot write '" + output.getFullPathName() + "'";
            return false;
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), rate, 2, 24, {}, 0));
        if (writer == nullptr)
        {
            error = "cannot create a WAV writer for '" + output.getFullPathName() + "'";
            return false;
        }
        stream.release(); // the writer owns the stream now
        if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
        {
            error = "writing '" + output.getFullPathName() + "' failed";
            return false;
        }
    }
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot move the render into '" + output.getFullPathName() + "'";
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    Options options;
    juce::String error;
    if (!parseArguments(args, options, error))
    {
        printUsage();
        return fail(error);
    }

    std::vector<TimedMessage> notes;
    if (options.midiFile != juce::File())
    {
        if (!readMidiFile(options.midiFile, notes, error))
            return fail(error);
    }
    else
    {
        notes = builtInGroove();
    }

    const double lastEvent = notes.empty() ? 0.0 : notes.back().seconds;
    const double seconds = options.seconds > 0.0 ? options.seconds : lastEvent + kTailSeconds;
    const int totalSamples = static_cast<int>(std::ceil(seconds * options.rate));

    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    processor->setPlayConfigDetails(0, 2, options.rate, options.blockSize);
    processor->prepareToPlay(options.rate, options.blockSize);

    juce::AudioBuffer<float> audio(2, totalSamples);
    juce::AudioBuffer<float> block(2, options.blockSize);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0; start < totalSamples; start += options.blockSize)
    {
        const int length = std::min(options.blockSize, totalSamples - start);
        midi.clear();
        while (next < notes.size())
        {
            const auto position = static_cast<int64_t>(std::floor(notes[next].seconds * options.rate));
            if (position >= start + length)
                break;
            midi.addEvent(notes[next].message, static_cast<int>(std::max<int64_t>(0, position - start)));
            ++next;
        }
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), 2, length);
        processor->processBlock(view, midi);
        for (int channel = 0; channel < 2; ++channel)
            audio.copyFrom(channel, start, view, channel, 0, length);
    }
    processor->releaseResources();

    if (!writeWav(options.output, audio, options.rate, error))
        return fail(error);

    std::printf("wrote %s: %d samples at %.0f Hz (%.2f s)\n", options.output.getFullPathName().toRawUTF8(),
                totalSamples, options.rate, totalSamples / options.rate);
    return 0;
}
