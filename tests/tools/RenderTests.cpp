// quillmere-render driven in-process through its command line, with every
// file in a temporary folder and the application-data folder redirected by
// the test main.

#include "CommandLine.h"
#include "../common/ScratchFolder.h"
#include "FactoryLibrary.h"
#include "Fft.h"
#include "OneShotRender.h"
#include "Parameters.h"
#include "PluginPaths.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "Renderer.h"
#include "SoundFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace
{
// Holds what one in-process run of the command line produced. Output and error text are kept apart
// because the tests check them separately: errors must appear in `err`, while the latency report
// is read from `out`.
struct CliResult
{
    // Starts at -1 so that a result that was never filled in cannot pass for success, which is 0,
    // or for the failure codes 1 and 2 that the tests compare with.
    int code = -1;
    juce::String out;
    juce::String err;
};

// Calls the tool's entry point directly instead of starting a process. The two console callbacks
// append to the local `result` by reference and end each line with a newline, so the console must
// not be used after this function returns; here both live in the same scope.
CliResult runCli(const juce::StringArray& args)
{
    CliResult result;
    QuillmereRender::Console console;
    console.out = [&result](const juce::String& line) { result.out << line << "\n"; };
    console.err = [&result](const juce::String& line) { result.err << line << "\n"; };
    result.code = QuillmereRender::runCommandLine(args, console);
    return result;
}

// A decoded WAV file: the facts from its header beside its samples. `bits` alone does not settle
// the format, since 32 bits can mean integer or floating point, so `isFloat` is kept as well.
struct Wav
{
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::AudioBuffer<float> audio;
};

// Decodes a whole file into `wav`. If the data is not recognised as WAV it returns false before
// touching `wav`; if decoding fails later, the header fields are already filled in, so callers
// must check the result before using any of them.
bool readWav(const juce::File& file, Wav& wav)
{
    juce::WavAudioFormat format;
    // release() gives up ownership of the stream to createReaderFor, and the `true` makes it
    // delete the stream when no reader can be built. On success the reader owns the stream, so
    // neither path leaks it.
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    wav.rate = reader->sampleRate;
    wav.bits = static_cast<int>(reader->bitsPerSample);
    wav.isFloat = reader->usesFloatingPointData;
    // The buffer needs its final size before the read below, which fills existing storage and does
    // not grow it. Lengths are narrowed to int, which is ample for renders of a few seconds.
    wav.audio.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    // Integer formats are converted to float on reading, so 16-bit, 24-bit and float files can be
    // compared against the same levels. The two trailing flags ask for both the left and the right
    // channel.
    return reader->read(&wav.audio, 0, static_cast<int>(reader->lengthInSamples), 0, true, true);
}

// First sample of either channel above `level`, or -1.
int firstAbove(const juce::AudioBuffer<float>& audio, float level, int from = 0)
{
    // Time is the outer loop and channels the inner one, so the result is the earliest frame in
    // which some channel exceeds the level, not the first hit in channel 0. A sample exactly at
    // the level does not count.
    for (int i = from; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            if (std::abs(audio.getSample(c, i)) > level)
                return i;
    // Nothing was loud enough. Because -1 would satisfy an upper bound such as "at most 5 samples
    // late", callers that test for an early onset assert that the result is not negative first.
    return -1;
}

// First sample at or after `from` that ends a run of at least `gap` quiet samples.
int firstAfterSilence(const juce::AudioBuffer<float>& audio, float level, int from, int gap)
{
    // Counts consecutive quiet frames; a loud frame ends the count and is the answer if the count
    // reached `gap`. With a gap of 3 and the frames quiet, quiet, loud, quiet, quiet, quiet, loud,
    // frame 2 resets a count of 2 and frame 6 is returned. Silence at `from` counts too, so a late
    // first sound can also be the answer.
    int quiet = 0;
    for (int i = from; i < audio.getNumSamples(); ++i)
    {
        // The louder channel decides: a frame is quiet when no channel exceeds the level. An echo
        // in one channel alone therefore still ends the silence.
        float peak = 0.0f;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            peak = std::max(peak, std::abs(audio.getSample(c, i)));
        if (peak <= level)
            ++quiet;
        else if (quiet >= gap)
            return i;
        else
            quiet = 0;
    }
    // Reached when no silence was long enough, or when the last one ran to the end of the audio
    // with no sound after it.
    return -1;
}

// A type-1 MIDI file: a tempo track (tempo changes at beats) and a note track.
struct Note
{
    // Position in quarter notes from the start, fractions allowed. It becomes a tick count on
    // writing, so where it falls in seconds depends on the tempo track.
    double beat;
    int key;
    int velocity;
};
// Takes the tempo as pairs of beat and BPM. The assertions inside are fatal ones, which is why
// this returns void; a failure leaves this helper but does not stop the test that called it.
void writeMidiFile(const juce::File& file, const std::vector<std::pair<double, double>>& tempoAtBeat,
                   const std::vector<Note>& notes)
{
    constexpr int ticks = 960;
    juce::MidiMessageSequence tempoTrack, noteTrack;
    for (const auto& [beat, bpm] : tempoAtBeat)
    {
        // MIDI stores tempo as microseconds per quarter note, so 120 BPM is written as 500000 and
        // 80 BPM as 750000.
        auto message = juce::MidiMessage::tempoMetaEvent(juce::roundToInt(60000000.0 / bpm));
        // Time stamps are in ticks, the unit declared by setTicksPerQuarterNote below: beat 1
        // lands at tick 960. Both tracks must use the same factor or notes and tempo changes drift
        // apart.
        message.setTimeStamp(beat * ticks);
        tempoTrack.addEvent(message);
    }
    for (const auto& note : notes)
    {
        auto on = juce::MidiMessage::noteOn(1, note.key, static_cast<juce::uint8>(note.velocity));
        on.setTimeStamp(note.beat * ticks);
        auto off = juce::MidiMessage::noteOff(1, note.key);
        // Notes last a quarter of a beat, so a note at beat 2 runs from tick 1920 to tick 2160.
        // Two notes on the same key must lie further apart than that, or the first note-off would
        // cut into the second note.
        off.setTimeStamp((note.beat + 0.25) * ticks);
        noteTrack.addEvent(on);
        noteTrack.addEvent(off);
    }
    noteTrack.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(ticks);
    midi.addTrack(tempoTrack);
    midi.addTrack(noteTrack);
    // A juce::FileOutputStream opened on an existing file appends to it. Deleting first keeps a
    // second write to the same path from leaving the old MIDI data in front.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(midi.writeTo(out));
}

// Builds the text of a preset from parameter IDs and values. The map is ordered by ID, so equal
// values give equal text. IDs are inserted without escaping and must hold no quotes or markup
// characters. An empty map gives a root element with no parameters, which is enough where a test
// needs just the preset's name.
juce::String presetXml(const std::map<juce::String, double>& values)
{
    juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Quillmere>";
    for (const auto& [id, value] : values)
        xml << "<PARAM id=\"" << id << "\" value=\"" << juce::String(value) << "\"/>";
    return xml + "</Quillmere>\n";
}

// Gives a test its own scratch folder, so files from one test cannot show up in another's
// listings. The helpers build on each other: addPreset fills the library, renderTo and exportKit
// run the tool on it, and filesIn and snapshot record what is on disk before and after.
class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = quillmere::test::makeScratchFolder("quillmere-render-test");
        ASSERT_TRUE(folder.isDirectory());
        // This just names a path. The folder comes into being with the first addPreset, so a test
        // that adds no presets and does not create it has no library folder at all.
        presets = folder.getChildFile("presets");
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::String path(const juce::String& name) const { return folder.getChildFile(name).getFullPathName(); }

    // Runs the renderer with `args` and the output file `name` in the test
    // folder; returns the WAV it wrote.
    Wav renderTo(juce::StringArray args, const juce::String& name) const
    {
        // The output path goes last, as the tool's positional argument. `args` is taken by value,
        // so the caller's list stays as it was and can be used for another render. Failures are
        // reported with EXPECT because the fatal assertions cannot be used in a function that
        // returns a value.
        args.add(path(name));
        const auto result = runCli(args);
        EXPECT_EQ(result.code, 0) << result.err;
        Wav wav;
        EXPECT_TRUE(readWav(juce::File(path(name)), wav));
        return wav;
    }

    void addPreset(const juce::String& group, const juce::String& name, const std::map<juce::String, double>& values)
    {
        // The library is laid out as one folder per group with one XML file per preset, so the
        // names given here become path components. Adding the same group and name twice replaces
        // the earlier preset.
        auto file = presets.getChildFile(group).getChildFile(name + ".xml");
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(presetXml(values)));
    }

    juce::StringArray filesInFolder() const { return filesIn(folder); }

    // Lists files at any depth by their path relative to `dir`, which lets two folders be compared
    // directly. Folders themselves are not listed, so an empty one left behind does not show here
    // and tests that care check for it with exists().
    static juce::StringArray filesIn(const juce::File& dir)
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles(juce::File::findFiles, true, "*"))
            names.add(f.getRelativePathFrom(dir));
        // The sort is case-sensitive, which puts "Quillmere.sfz" before "drumgizmo/drumkit.xml".
        // Expected lists must be sorted with the same flag, or equal sets of files would compare
        // as different.
        names.sort(false);
        return names;
    }

    // Every file's bytes, to show that a refused command changed nothing.
    static std::map<juce::String, juce::MemoryBlock> snapshot(const juce::File& dir)
    {
        // `files[name]` makes the entry before the file is read, so a file that cannot be read
        // still appears, with an empty block. Added, removed and altered files all make two
        // snapshots unequal; empty folders do not.
        std::map<juce::String, juce::MemoryBlock> files;
        for (const auto& name : filesIn(dir))
            dir.getChildFile(name).loadFileAsData(files[name]);
        return files;
    }

    // Exports from the test's own preset folder. `extra` is appended after the common options, and
    // the result is handed back unchecked because many callers expect a refusal.
    CliResult exportKit(const juce::File& kit, const juce::StringArray& extra = {}) const
    {
        juce::StringArray args{"--export-kit", kit.getFullPathName(), "--preset-dir", presets.getFullPathName(),
                               "--jobs", "2"};
        args.addArray(extra);
        return runCli(args);
    }

    juce::File folder;
    juce::File presets;
};

// Runs the tool once per combination and checks the file's header against the request, then its
// length and that it holds sound. A failure names its combination through the trace.
TEST_F(RenderTest, WritesTheRequestedRateLengthAndFormat)
{
    struct Case
    {
        const char* rate;
        const char* format;
        int bits;
        bool isFloat;
    };
    const Case cases[] = {{"22050", "16", 16, false},
                          {"44100", "24", 24, false},
                          {"48000", "float", 32, true},
                          {"96000", "16", 16, false},
                          {"192000", "float", 32, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, " + c.format);
        const auto output = path(juce::String("out-") + c.rate + "-" + c.format + ".wav");
        const auto result = runCli({"--rate", c.rate, "--format", c.format, "--seconds", "0.75", output});
        ASSERT_EQ(result.code, 0) << result.err;

        Wav wav;
        ASSERT_TRUE(readWav(juce::File(output), wav));
        const double rate = juce::String(c.rate).getDoubleValue();
        EXPECT_EQ(wav.rate, rate);
        EXPECT_EQ(wav.bits, c.bits);
        EXPECT_EQ(wav.isFloat, c.isFloat);
        EXPECT_EQ(wav.audio.getNumChannels(), 2);
        // The length is rounded to the nearest frame, not cut: 0.75 s at 22050 Hz is 16537.5
        // frames and must give 16538. At 44100 Hz it is exactly 33075.
        EXPECT_EQ(wav.audio.getNumSamples(), juce::roundToInt(0.75 * rate));
        // No preset and no MIDI file were given, so this covers what the tool plays on its own.
        // The level 0.01 is -40 dBFS, far above rounding noise in a 16-bit file.
        EXPECT_GT(wav.audio.getMagnitude(0, wav.audio.getNumSamples()), 0.01f) << "the groove is silent";
        EXPECT_TRUE(result.out.contains("latency")) << result.out;
    }
}

// Renders one note twice, with and without compensation, and uses the latency the tool prints to
// relate the two files. It checks the compensated onset, the distance between the onsets, and that
// the samples match once shifted.
TEST_F(RenderTest, LatencyCompensationPutsANoteAtTimeZeroAtSampleZero)
{
    // ClickMode on: the attack starts at full speed, without the soft ramp.
    addPreset("Test", "Click", {{"Decay", 0.3}, {"ClickMode", 1.0}});
    const auto midi = folder.getChildFile("one.mid");
    writeMidiFile(midi, {{0.0, 120.0}}, {{0.0, 60, 127}});

    for (const char* rate : {"44100", "48000", "96000"})
    {
        SCOPED_TRACE(rate);
        const auto compensated = path("on.wav"), raw = path("off.wav");
        // Everything but the output name and the compensation switch is shared, so a difference
        // between the two files can come from that switch alone.
        const juce::StringArray common{"--preset-dir", presets.getFullPathName(), "--preset", "Test/Click", "--midi",
                                       midi.getFullPathName(), "--rate", rate, "--format", "float", "--seconds", "0.2"};
        auto args = common;
        args.add(compensated);
        const auto on = runCli(args);
        ASSERT_EQ(on.code, 0) << on.err;
        args = common;
        args.add("--no-latency-compensation");
        args.add(raw);
        const auto off = runCli(args);
        ASSERT_EQ(off.code, 0) << off.err;
        EXPECT_TRUE(on.out.contains(" compensated")) << on.out;
        EXPECT_TRUE(off.out.contains("not compensated")) << off.out;

        // getIntValue reads the digits that follow "latency " and stops at the first other
        // character, so the unit after the number does no harm. If the word were missing the
        // result would be 0, which the next assertion catches.
        const int latency = on.out.fromFirstOccurrenceOf("latency ", false, false).getIntValue();
        ASSERT_GT(latency, 0) << "the resampler always delays";

        Wav a, b;
        ASSERT_TRUE(readWav(juce::File(compensated), a));
        ASSERT_TRUE(readWav(juce::File(raw), b));
        ASSERT_EQ(a.audio.getNumSamples(), b.audio.getNumSamples());

        // About 0.0000316 of full scale. That is roughly the size of one step in a 16-bit file,
        // which is why these renders ask for float.
        const float floor = juce::Decibels::decibelsToGain(-90.0f);
        const int onsetCompensated = firstAbove(a.audio, floor);
        const int onsetRaw = firstAbove(b.audio, floor);
        // A silent render gives -1, which would pass the upper bound that follows.
        ASSERT_GE(onsetCompensated, 0);
        // Rounding up gives the low rates a whole number of samples: 4.41 becomes 5 at 44100 Hz
        // and 9.6 becomes 10 at 96000 Hz.
        EXPECT_LE(onsetCompensated, std::ceil(0.0001 * a.rate)) << "more than 0.1 ms late";
        // One sample of slack, because an onset is where the signal crosses a threshold and not an
        // exact event. The sample comparison below has no such slack.
        EXPECT_NEAR(onsetRaw - onsetCompensated, latency, 1);

        // The same render, only shifted by the latency.
        for (int i = 0; i + latency < b.audio.getNumSamples(); i += 7)
            ASSERT_EQ(a.audio.getSample(0, i), b.audio.getSample(0, i + latency)) << "sample " << i;
    }
}

// Feeds the tool one bad command after another and requires a failing code, a prefixed message and
// an unchanged list of files each time. The commands share one folder, so a stray file from one
// would also show in those that follow.
TEST_F(RenderTest, BadInputFailsAndWritesNothing)
{
    addPreset("Kicks", "Deep", {{"Decay", 0.5}});
    const auto notMidi = folder.getChildFile("not.mid");
    ASSERT_TRUE(notMidi.replaceWithText("this is not MIDI"));
    const auto notState = folder.getChildFile("not.state");
    ASSERT_TRUE(notState.replaceWithText("<Other/>"));
    const auto existing = folder.getChildFile("existing.wav");
    // Stands for an earlier render at the output path. The file list holds names alone and would
    // not notice an overwrite, so the contents are compared after the loop.
    ASSERT_TRUE(existing.replaceWithText("previous render"));
    // Taken after the inputs above are in place; a file created later by the test itself would
    // count as one the tool had written.
    const auto before = filesInFolder();

    const auto output = path("out.wav");
    const auto root = presets.getFullPathName();
    // Besides unreadable input and values out of range, this covers options that clash: a kit
    // export given an output file or told not to compensate latency, and the kit options --force,
    // --kit-formats and --kit-name given to a single render. The last entry is a command line with
    // no arguments.
    const std::vector<juce::StringArray> cases = {
        {"--midi", path("missing.mid"), output},
        {"--midi", notMidi.getFullPathName(), output},
        {"--state", notState.getFullPathName(), output},
        {"--state", path("missing.state"), output},
        {"--preset-dir", root, "--preset", "Kicks/Nope", output},
        {"--preset-dir", root, "--preset", "Nope/Deep", output},
        {"--rate", "8000", output},
        {"--rate", "200000", output},
        {"--rate", "48k", output},
        {"--format", "8", output},
        {"--set", "Decay=2", output},
        {"--set", "Decay", output},
        {"--seconds", "-1", output},
        {path("no-such-folder/out.wav")},
        {"--plot", path("no-such-folder/out.png"), output},
        {folder.getFullPathName()},
        {"--midi", notMidi.getFullPathName(), existing.getFullPathName()},
        {"--export-kit", path("kit"), "--preset-dir", root, "--group", "Nope"},
        {"--export-kit", path("kit"), output},
        {"--export-kit", path("kit"), "--preset-dir", root, "--no-latency-compensation"},
        {"--export-kit", path("kit"), "--preset-dir", root, "--kit-formats", "mp3"},
        {"--export-kit", path("kit"), "--preset-dir", root, "--kit-formats", ","},
        {"--export-kit", path("kit"), "--preset-dir", root, "--kit-name", "CON"},
        {"--export-kit", path("kit"), "--preset-dir", root, "--kit-name", "a/b"},
        {"--force", output},
        {"--kit-formats", "wav", output},
        {"--kit-name", "Kit", output},
        {},
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE(args.joinIntoString(" "));
        const auto result = runCli(args);
        EXPECT_NE(result.code, 0);
        EXPECT_TRUE(result.err.startsWith("quillmere-render: ")) << result.err;
        EXPECT_EQ(filesInFolder(), before) << "a file was written or left behind";
    }
    EXPECT_EQ(existing.loadFileAsString(), "previous render");
}

// Checks that a refusal tells the user what would have been accepted: the parameter IDs, the
// groups, the presets of a group, or the formats.
TEST_F(RenderTest, ErrorsNameTheChoices)
{
    addPreset("Kicks", "Deep", {});
    addPreset("Kicks", "Short", {});
    addPreset("Toms", "Short", {});
    const auto root = presets.getFullPathName();
    const auto output = path("out.wav");

    // Collected from the parameter table, so a parameter added later must also appear in the
    // message for an unknown ID without a change here.
    juce::StringArray allIds;
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
        allIds.add(Quillmere::ParameterIds[i]);

    struct Case
    {
        juce::StringArray args;
        juce::StringArray mentions;
    };
    // "Short" exists in both Kicks and Toms, so the bare name is ambiguous and the message must
    // list both full names. "Nope" alone matches nothing, and there the groups are listed. With
    // "Nope/Deep" the group is wrong, with "Kicks/Nope" the preset, and the choices offered differ
    // accordingly.
    const Case cases[] = {
        {{"--set", "Bogus=0.5", output}, allIds},
        {{"--set", "Decay=abc", output}, {"Decay", "0 to 1"}},
        {{"--preset-dir", root, "--preset", "Nope/Deep", output}, {"Nope", "\"Kicks\"", "\"Toms\""}},
        {{"--preset-dir", root, "--preset", "Kicks/Nope", output}, {"Nope", "\"Deep\"", "\"Short\""}},
        {{"--preset-dir", root, "--preset", "Short", output}, {"Kicks/Short", "Toms/Short"}},
        {{"--preset-dir", root, "--preset", "Nope", output}, {"\"Kicks\"", "\"Toms\""}},
        {{"--export-kit", path("kit"), "--preset-dir", root, "--group", "Snares"}, {"Snares", "\"Kicks\"", "\"Toms\""}},
        {{"--format", "8", output}, {"16", "24", "float"}},
        {{"--export-kit", path("kit"), "--kit-formats", "wav,mp3"}, {"mp3", "wav, sfz, hydrogen, drumgizmo"}},
        {{"--export-kit", path("kit"), "--kit-name", "Kit?"}, {"Kit?", "'?'"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        const auto result = runCli(c.args);
        // Code 2 means the command was refused as given. A kit that was exported in part ends with
        // 1 instead, as the test with a broken preset shows.
        EXPECT_EQ(result.code, 2);
        for (const auto& mention : c.mentions)
            EXPECT_TRUE(result.err.contains(mention)) << "missing " << mention << " in: " << result.err;
    }
}

// Compares renders that should be identical: a long preset overridden to a decay of 0.1 must match
// the preset stored with 0.1, sample for sample. The first comparison shows that the decay is
// audible in the result, without which the others would prove little.
TEST_F(RenderTest, SetOverridesThePresetValue)
{
    addPreset("Test", "Long", {{"Decay", 0.9}});
    addPreset("Test", "Short", {{"Decay", 0.1}});
    const auto midi = folder.getChildFile("one.mid");
    writeMidiFile(midi, {{0.0, 120.0}}, {{0.0, 60, 127}});

    // Leaves out --seconds on purpose, since a fixed length would hide the effect of the decay on
    // the length of the file.
    const auto renderWith = [&](const juce::String& preset, const juce::StringArray& extra, const juce::String& name) {
        juce::StringArray args{"--preset-dir", presets.getFullPathName(), "--preset", preset, "--midi",
                               midi.getFullPathName(), "--format", "float"};
        args.addArray(extra);
        return renderTo(args, name);
    };
    const auto longSound = renderWith("Test/Long", {}, "long.wav");
    const auto shortSound = renderWith("Test/Short", {}, "short.wav");
    const auto overridden = renderWith("Test/Long", {"--set", "Decay=0.1"}, "overridden.wav");
    // The preset already has the value 0.1, so this fails if the first --set wins (0.9) and passes
    // if the last one does.
    const auto lastWins = renderWith("Test/Short", {"--set", "Decay=0.9", "--set", "Decay=0.1"}, "last.wav");

    // Without a fixed length the file ends when the sound has decayed, so
    // the decay shows in the length.
    EXPECT_GT(longSound.audio.getNumSamples(), 2 * shortSound.audio.getNumSamples());
    // Fatal because the loops below index all three buffers by the length of `shortSound`.
    ASSERT_EQ(overridden.audio.getNumSamples(), shortSound.audio.getNumSamples());
    ASSERT_EQ(lastWins.audio.getNumSamples(), shortSound.audio.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < shortSound.audio.getNumSamples(); ++i)
        {
            ASSERT_EQ(overridden.audio.getSample(c, i), shortSound.audio.getSample(c, i)) << "sample " << i;
            ASSERT_EQ(lastWins.audio.getSample(c, i), shortSound.audio.getSample(c, i)) << "sample " << i;
        }
}

TEST_F(RenderTest, TailEndsBelowMinus90AndKeepsLateEchoes)
{
    // A synced half-note echo at 60 BPM comes 2 s after a short hit: the
    // render must wait through that silence and end only after the echoes.
    addPreset("Test", "Echo", {{"Decay", 0.0}, {"DelayMix", 0.5}, {"DelaySync", 1.0}, {"DelayLeft", 0.55},
                               {"DelayRight", 0.55}, {"DelayFb", 0.0}});
    const auto midi = folder.getChildFile("one.mid");
    writeMidiFile(midi, {{0.0, 60.0}}, {{0.0, 60, 127}});
    const auto output = path("echo.wav");
    const auto result = runCli({"--preset-dir", presets.getFullPathName(), "--preset", "Test/Echo", "--midi",
                                midi.getFullPathName(), "--format", "float", output});
    ASSERT_EQ(result.code, 0) << result.err;
    Wav wav;
    ASSERT_TRUE(readWav(juce::File(output), wav));

    const float floor = juce::Decibels::decibelsToGain(-90.0f);
    // The silence must last a tenth of a second, 4800 frames at 48 kHz, so that the dips within
    // the hit itself are not taken for the pause before the echo.
    const int gap = static_cast<int>(0.1 * wav.rate);
    const int echo = firstAfterSilence(wav.audio, floor, 0, gap);
    ASSERT_GT(echo, 0) << "no echo after a silent gap";
    EXPECT_GT(echo, static_cast<int>(0.5 * wav.rate)) << "the echo should come later than the hold time";

    // The file ends where the sound does: its last 10 ms reach -90 dBFS but
    // the very end is no louder than that by much.
    const int n = wav.audio.getNumSamples();
    // Together the two bounds pin the end of the file from both sides. This one fails if more than
    // 10 ms of silence is left at the end; the next fails if the sound is cut off while still
    // clearly audible.
    EXPECT_GT(wav.audio.getMagnitude(n - static_cast<int>(0.01 * wav.rate), static_cast<int>(0.01 * wav.rate)), floor);
    // The last 16 frames may reach -70 dBFS, about 0.000316, which leaves 20 dB above the -90 dBFS
    // mark for the wave's last swing.
    EXPECT_LT(wav.audio.getMagnitude(n - 16, 16), juce::Decibels::decibelsToGain(-70.0f));
}

// Measures when a tempo-synced echo arrives. Doubling the tempo must halve that time, and a tempo
// taken from the MIDI file must give the same result as the same tempo given as an option.
TEST_F(RenderTest, HostTempoReachesTheSyncedDelay)
{
    addPreset("Test", "Echo", {{"Decay", 0.0}, {"DelayMix", 0.5}, {"DelaySync", 1.0}, {"DelayLeft", 0.45},
                               {"DelayRight", 0.45}, {"DelayFb", 0.0}});
    const auto root = presets.getFullPathName();
    // The file is named after the whole part of the tempo, so two tempos that differ only in the
    // fraction would overwrite each other.
    const auto midiAt = [&](double bpm) {
        const auto file = folder.getChildFile("tempo" + juce::String(static_cast<int>(bpm)) + ".mid");
        writeMidiFile(file, {{0.0, bpm}}, {{0.0, 60, 127}});
        return file.getFullPathName();
    };
    // Returns the echo's time in seconds together with the audio. Without an echo the frame is -1
    // and the time slightly negative, which the callers' check for more than 0 turns into a
    // failure.
    const auto echoTime = [&](const juce::StringArray& extra, const juce::String& name) {
        juce::StringArray args{"--preset-dir", root, "--preset", "Test/Echo", "--format", "float", "--seconds", "3"};
        args.addArray(extra);
        const Wav wav = renderTo(args, name);
        const int echo = firstAfterSilence(wav.audio, juce::Decibels::decibelsToGain(-90.0f), 0,
                                           static_cast<int>(0.05 * wav.rate));
        return std::make_pair(echo / wav.rate, wav);
    };

    const auto oneNote = midiAt(120.0); // the file's tempo is overridden below
    // The note is on beat 0 and so stays at time zero whatever the tempo; what moves between the
    // two renders is the echo.
    const auto [at80, wav80] = echoTime({"--midi", oneNote, "--tempo", "80"}, "80.wav");
    const auto [at160, wav160] = echoTime({"--midi", oneNote, "--tempo", "160"}, "160.wav");
    ASSERT_GT(at80, 0.0);
    ASSERT_GT(at160, 0.0);
    // The ratio is used so that the test need not know which note length the delay setting stands
    // for. A tolerance of 0.05 accepts 1.95 to 2.05.
    EXPECT_NEAR(at80 / at160, 2.0, 0.05) << "echo at " << at80 << " s and " << at160 << " s";

    // Without --tempo the file's first tempo is the host tempo.
    const auto [fromFile, wavFromFile] = echoTime({"--midi", midiAt(80.0)}, "file80.wav");
    // Exact equality is meant: both times are a frame number divided by the same rate, and both
    // renders should run at 80 BPM.
    EXPECT_EQ(fromFile, at80);
    ASSERT_EQ(wavFromFile.audio.getNumSamples(), wav80.audio.getNumSamples());
    for (int i = 0; i < wav80.audio.getNumSamples(); ++i)
        ASSERT_EQ(wavFromFile.audio.getSample(0, i), wav80.audio.getSample(0, i)) << "sample " << i;
}

TEST_F(RenderTest, MidiFileTempoMapPlacesNotes)
{
    addPreset("Test", "Short", {{"Decay", 0.0}, {"ClickMode", 1.0}});
    // 120 BPM for one beat, then 60 BPM: beat 2 falls at 0.5 + 1.0 s.
    const auto midi = folder.getChildFile("map.mid");
    // At 120 BPM a beat takes 0.5 s and at 60 BPM it takes 1 s. The tempo change on beat 1 lies
    // between the notes, so the second note is placed correctly only if both tempos are applied,
    // each to its own stretch.
    writeMidiFile(midi, {{0.0, 120.0}, {1.0, 60.0}}, {{0.0, 60, 127}, {2.0, 60, 127}});
    const auto output = path("map.wav");
    const auto result = runCli({"--preset-dir", presets.getFullPathName(), "--preset", "Test/Short", "--midi",
                                midi.getFullPathName(), "--format", "float", "--seconds", "2", output});
    ASSERT_EQ(result.code, 0) << result.err;
    Wav wav;
    ASSERT_TRUE(readWav(juce::File(output), wav));
    // Within a millisecond: the resampler's pre-ringing reaches -90 dBFS a
    // few samples before a click. A tempo map read wrongly puts the second
    // note at 1 s or 2 s.
    const float level = juce::Decibels::decibelsToGain(-90.0f);
    const int first = firstAbove(wav.audio, level);
    // The first hit must have died away for 50 ms before the next sound counts as the second note,
    // hence the shortest decay in the preset.
    const int second = firstAfterSilence(wav.audio, level, 0, static_cast<int>(0.05 * wav.rate));
    ASSERT_GE(first, 0);
    EXPECT_LE(first, std::ceil(0.0001 * wav.rate));
    // At 48 kHz this expects frame 72000, give or take 48.
    EXPECT_NEAR(second, 1.5 * wav.rate, 0.001 * wav.rate);
}

// Exports the same library twice and compares the results byte for byte, then checks one of the
// kits against its own manifest.
TEST_F(RenderTest, KitExportIsCompleteAndByteIdenticalAcrossRuns)
{
    addPreset("Kicks", "Deep", {{"Decay", 0.5}, {"ClickMode", 1.0}});
    addPreset("Kicks", "Tight", {{"Decay", 0.1}, {"FxDistort", 0.4}, {"ClickMode", 1.0}});
    // The comma has to survive two things: it must stay in the file names, and it must be quoted
    // in the CSV manifest so that it does not split a field.
    addPreset("Kicks", "Low, Soft", {{"Decay", 0.2}, {"ClickMode", 1.0}});
    addPreset("Toms", "Echo", {{"Decay", 0.1}, {"DelayMix", 0.4}, {"DelaySync", 1.0}, {"ClickMode", 1.0}});
    addPreset("Toms", "Noise", {{"Decay", 0.2}, {"NoiseMix", 0.8}, {"ClickMode", 1.0}});
    const auto root = presets.getFullPathName();

    const auto first = folder.getChildFile("kit1"), second = folder.getChildFile("kit2");
    // The two runs use different numbers of jobs, 4 here and 1 below, so the output may not depend
    // on which preset finishes first.
    const auto a = runCli({"--export-kit", first.getFullPathName(), "--preset-dir", root, "--jobs", "4"});
    ASSERT_EQ(a.code, 0) << a.err;
    const auto b = runCli({"--export-kit", second.getFullPathName(), "--preset-dir", root, "--jobs", "1"});
    ASSERT_EQ(b.code, 0) << b.err;

    // By default every format: the WAVs, the SFZ file, the Hydrogen kit
    // (folder and package) and the DrumGizmo kit.
    const juce::StringArray sounds{"Kicks/Deep", "Kicks/Low, Soft", "Kicks/Tight", "Toms/Echo", "Toms/Noise"};
    // Six files belong to the kit as a whole and three more to each sound, which makes 21 for the
    // five sounds.
    juce::StringArray expected{"manifest.csv", "Quillmere.sfz", "hydrogen/Quillmere/drumkit.xml",
                               "hydrogen/Quillmere.h2drumkit", "drumgizmo/drumkit.xml", "drumgizmo/midimap.xml"};
    for (const auto& sound : sounds)
    {
        expected.add(sound + ".wav");
        // The group is dropped here: "Kicks/Low, Soft" is copied as "Low, Soft.wav". That works
        // because the five names differ from one another; shared names are covered by the test of
        // the flat layout.
        expected.add("hydrogen/Quillmere/" + sound.fromFirstOccurrenceOf("/", false, false) + ".wav");
        expected.add("drumgizmo/instruments/" + sound + ".xml");
    }
    expected.sort(false);
    for (const auto& kit : {first, second})
    {
        juce::StringArray names;
        for (const auto& f : kit.findChildFiles(juce::File::findFiles, true, "*"))
            names.add(f.getRelativePathFrom(kit));
        names.sort(false);
        EXPECT_EQ(names, expected);
    }
    // The packaged Hydrogen kit is compared too, so nothing that changes between runs, such as the
    // time of writing, may end up inside it.
    for (const auto& name : expected)
    {
        juce::MemoryBlock x, y;
        ASSERT_TRUE(first.getChildFile(name).loadFileAsData(x));
        ASSERT_TRUE(second.getChildFile(name).loadFileAsData(y));
        EXPECT_TRUE(x == y) << name << " differs between runs";
    }

    // The manifest agrees with the files, in group then name order.
    juce::StringArray lines;
    lines.addLines(first.getChildFile("manifest.csv").loadFileAsString());
    lines.removeEmptyStrings();
    // One header line and five sounds.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "group,name,file,samples,seconds,peak_dbfs");
    EXPECT_TRUE(lines[1].startsWith("Kicks,Deep,Kicks/Deep.wav,")) << lines[1];
    EXPECT_TRUE(lines[2].startsWith("Kicks,\"Low, Soft\",\"Kicks/Low, Soft.wav\",")) << lines[2];
    EXPECT_TRUE(lines[5].startsWith("Toms,Noise,Toms/Noise.wav,"));
    for (int i = 1; i < lines.size(); ++i)
    {
        juce::StringArray fields;
        // Commas inside quotes do not split a token, but the quotes stay on it, so they are taken
        // off below before the field is used as a file name.
        fields.addTokens(lines[i], ",", "\"");
        for (auto& field : fields)
            field = field.unquoted();
        ASSERT_EQ(fields.size(), 6) << lines[i];
        Wav wav;
        ASSERT_TRUE(readWav(first.getChildFile(fields[2]), wav));
        EXPECT_EQ(wav.audio.getNumSamples(), fields[3].getIntValue()) << lines[i];
        // The kit was exported without --rate, so the seconds column must be the frame count
        // divided by 48000: 24000 frames would read 0.5.
        EXPECT_NEAR(fields[4].getDoubleValue(), wav.audio.getNumSamples() / 48000.0, 1e-6);
        const float peak = juce::Decibels::gainToDecibels(wav.audio.getMagnitude(0, wav.audio.getNumSamples()));
        // The manifest's peak is rounded text, hence the tolerance of 0.05 dB.
        EXPECT_NEAR(fields[5].getFloatValue(), peak, 0.05f) << lines[i];
        // Latency compensated: the one-shot starts at once.
        EXPECT_LE(firstAbove(wav.audio, juce::Decibels::decibelsToGain(-90.0f)), 3) << lines[i];
    }
}

// Exports one of two groups with a rate and format other than the kit's defaults, and checks that
// the other group leaves no trace.
TEST_F(RenderTest, KitExportOfOneGroup)
{
    addPreset("Kicks", "Deep", {{"Decay", 0.3}});
    addPreset("Toms", "Low", {{"Decay", 0.3}});
    const auto kit = folder.getChildFile("kit");
    const auto result = runCli({"--export-kit", kit.getFullPathName(), "--preset-dir", presets.getFullPathName(),
                                "--group", "Toms", "--rate", "44100", "--format", "16"});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_TRUE(kit.getChildFile("Toms/Low.wav").existsAsFile());
    EXPECT_FALSE(kit.getChildFile("Kicks").exists());
    Wav wav;
    ASSERT_TRUE(readWav(kit.getChildFile("Toms/Low.wav"), wav));
    EXPECT_EQ(wav.rate, 44100.0);
    EXPECT_EQ(wav.bits, 16);
    // DrumGizmo plays a kit at the rate it declares.
    const auto drumgizmo = juce::parseXML(kit.getChildFile("drumgizmo/drumkit.xml"));
    ASSERT_NE(drumgizmo, nullptr);
    EXPECT_EQ(drumgizmo->getStringAttribute("samplerate"), "44100");
    EXPECT_FALSE(kit.getChildFile("drumgizmo/instruments/Kicks").exists());
}

TEST_F(RenderTest, APresetThatDoesNotLoadFailsTheKitButNotTheOthers)
{
    addPreset("Kicks", "Good", {{"Decay", 0.3}});
    // Valid XML with the wrong root element: the file is found and listed as a preset, and fails
    // when it is loaded.
    ASSERT_TRUE(presets.getChildFile("Kicks/Broken.xml").replaceWithText("<NotQuillmere/>"));
    const auto kit = folder.getChildFile("kit");
    const auto result = runCli({"--export-kit", kit.getFullPathName(), "--preset-dir", presets.getFullPathName()});
    // Code 1, not 2: the command was accepted and the kit was written, but one of its sounds is
    // missing. A script can tell the two apart.
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.err.contains("Kicks/Broken")) << result.err;
    EXPECT_TRUE(kit.getChildFile("Kicks/Good.wav").existsAsFile());
    EXPECT_FALSE(kit.getChildFile("Kicks/Broken.wav").exists());
    EXPECT_FALSE(kit.getChildFile("manifest.csv").loadFileAsString().contains("Broken"));
    // The instruments hold what was written, with no gap in the keys.
    const auto sfz = kit.getChildFile("Quillmere.sfz").loadFileAsString();
    EXPECT_TRUE(sfz.contains("key=36\nregion_label=Good\n")) << sfz;
    for (const auto& file : {"Quillmere.sfz", "hydrogen/Quillmere/drumkit.xml", "drumgizmo/drumkit.xml",
                             "drumgizmo/midimap.xml"})
        EXPECT_FALSE(kit.getChildFile(file).loadFileAsString().contains("Broken")) << file;
    EXPECT_FALSE(kit.getChildFile("drumgizmo/instruments/Kicks/Broken.xml").exists());
}

TEST_F(RenderTest, StateFileRestoresTheSound)
{
    // A host's saved state: the magic, the length, the XML and a zero byte.
    const auto xml = presetXml({{"Decay", 0.1}});
    juce::MemoryOutputStream blob;
    blob.writeInt(0x21324356);
    // getNumBytesAsUTF8 leaves out the terminator, so 1 is added for the zero byte written after
    // the XML. The stored length and the bytes that follow must agree.
    blob.writeInt(static_cast<int>(xml.getNumBytesAsUTF8()) + 1);
    // Streaming a string writes its UTF-8 bytes without a terminator, which is why the zero byte
    // is written separately.
    blob << xml;
    blob.writeByte(0);
    const auto state = folder.getChildFile("saved.state");
    ASSERT_TRUE(state.replaceWithData(blob.getData(), blob.getDataSize()));
    addPreset("Test", "Short", {{"Decay", 0.1}});

    const auto viaState = path("state.wav"), viaPreset = path("preset.wav");
    ASSERT_EQ(runCli({"--state", state.getFullPathName(), "--seconds", "1", "--format", "float", viaState}).code, 0);
    ASSERT_EQ(runCli({"--preset-dir", presets.getFullPathName(), "--preset", "Test/Short", "--seconds", "1",
                      "--format", "float", viaPreset})
                  .code,
              0);
    // Whole files are compared, so the header must match as well as the samples. Both renders use
    // the same length and format, which leaves the source of the sound as the one difference.
    juce::MemoryBlock x, y;
    ASSERT_TRUE(juce::File(viaState).loadFileAsData(x));
    ASSERT_TRUE(juce::File(viaPreset).loadFileAsData(y));
    EXPECT_TRUE(x == y);
}

TEST_F(RenderTest, PlotIsAPictureOfTheRender)
{
    const auto output = path("out.wav"), plot = path("out.png");
    const auto result = runCli({"--seconds", "2", "--plot", plot, output});
    ASSERT_EQ(result.code, 0) << result.err;
    const auto image = juce::ImageFileFormat::loadFrom(juce::File(plot));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 1600);
    EXPECT_EQ(image.getHeight(), 1000);
    // Not a blank canvas: the spectrogram has bright pixels.
    int bright = 0;
    for (int y = 0; y < image.getHeight(); y += 4)
        for (int x = 0; x < image.getWidth(); x += 4)
            bright += image.getPixelAt(x, y).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT(bright, 100);
}

// Feeds the transform sines that fit the frame a whole number of times, so the energy belongs to a
// single bin and its height can be worked out in advance.
TEST(RenderFft, SineLandsInItsBinAtFullScale)
{
    for (const int order : {8, 11, 14})
    {
        const QuillmereRender::Fft fft(order);
        const int size = fft.getSize();
        // The bins lie near the bottom, a little above an eighth of the size and near the top. For
        // a size of 256 they are 1, 35 and 123, which tests the edges of the range as well as its
        // middle.
        for (const int bin : {1, size / 8 + 3, size / 2 - 5})
        {
            SCOPED_TRACE("size " + juce::String(size) + ", bin " + juce::String(bin));
            std::vector<float> frame(static_cast<size_t>(size));
            for (int i = 0; i < size; ++i)
                frame[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * bin * i / size));
            std::vector<double> magnitudes;
            fft.hannMagnitudes(frame.data(), magnitudes);
            // A real signal of `size` samples has size / 2 + 1 distinct bins, from zero frequency
            // up to half the sample rate.
            ASSERT_EQ(static_cast<int>(magnitudes.size()), size / 2 + 1);
            const auto peak = std::max_element(magnitudes.begin(), magnitudes.end()) - magnitudes.begin();
            EXPECT_EQ(peak, bin);
            // A sine of amplitude 1 gives size / 2 in its bin, and the Hann window, whose mean is
            // one half, halves that again: 64 for a size of 256. The tolerance grows with the size
            // because the magnitudes do.
            EXPECT_NEAR(magnitudes[static_cast<size_t>(bin)], size / 4.0, size * 1e-4);
            // The Hann window leaks into the two neighbours only.
            EXPECT_LT(magnitudes[static_cast<size_t>(bin + 3)], size * 1e-4);
        }
    }
}

// A new account: no --preset-dir and nothing in the user's preset folder.
// The factory library is written there first; where that cannot be done the
// built-in copy is exported all the same.
TEST_F(RenderTest, KitExportOnANewAccountUsesTheFactoryLibrary)
{
    for (const bool writable : {true, false})
    {
        SCOPED_TRACE(writable ? "writable preset folder" : "preset folder cannot be made");
        // Made inside the loop, so the second pass starts from a new folder and does not find the
        // library that the first pass wrote.
        PluginPaths::TemporaryApplicationDataFolder newAccount;
        const juce::File root(PluginPaths::getPresetRootDir());
        if (!writable)
        {
            // The folders are created first so that the parent exists; then a plain file takes the
            // place of the preset root, and no folder can be made at that path.
            PluginPaths::EnsureDirs();
            ASSERT_TRUE(root.deleteRecursively());
            ASSERT_TRUE(root.replaceWithText("not a folder"));
        }

        const auto kit = folder.getChildFile(writable ? "kit" : "kit-built-in");
        const auto result = runCli({"--export-kit", kit.getFullPathName(), "--group", "Claps"});
        ASSERT_EQ(result.code, 0) << result.err;

        const auto names = FactoryLibrary::getPresets("Claps");
        // Without this check an empty group would let the loop below pass without testing
        // anything.
        ASSERT_FALSE(names.isEmpty());
        for (const auto& name : names)
            EXPECT_TRUE(kit.getChildFile("Claps/" + name + ".wav").existsAsFile()) << name;
        // The loop shows that no preset is missing; the count shows that nothing else was written
        // beside them.
        EXPECT_EQ(kit.getChildFile("Claps").getNumberOfChildFiles(juce::File::findFiles), names.size());
        // Just one group was exported, yet the whole library must have been installed. In the
        // other pass the blocking file must still be there, not replaced by a folder.
        if (writable)
            EXPECT_EQ(root.findChildFiles(juce::File::findFiles, true, "*.xml").size(), FactoryLibrary::getNumPresets());
        else
            EXPECT_TRUE(root.existsAsFile());
    }
}

// An empty folder given on purpose is still an error.
TEST_F(RenderTest, KitExportFromAnEmptyPresetDirIsRefused)
{
    // The folder must exist, or the refusal could be about a missing folder instead of an empty
    // one.
    ASSERT_TRUE(presets.createDirectory());
    const auto result = runCli({"--export-kit", path("kit"), "--preset-dir", presets.getFullPathName()});
    EXPECT_EQ(result.code, 2);
    EXPECT_TRUE(result.err.contains("no presets to export")) << result.err;
}
// Several groups, in the library's order whatever the order given; the
// formats chosen and nothing else; the kit name in every format.
TEST_F(RenderTest, KitExportOfSeveralGroupsInTheChosenFormats)
{
    addPreset("Kicks", "Deep", {{"Decay", 0.1}});
    addPreset("Snares", "Crack", {{"Decay", 0.1}});
    addPreset("Toms", "Low", {{"Decay", 0.1}});
    addPreset("Toms", "High", {{"Decay", 0.1}});
    // These files are expected whatever formats are chosen: the kit's WAVs and its manifest are
    // written even when "wav" is not in the list.
    const juce::StringArray wavs{"Kicks/Deep.wav", "Toms/High.wav", "Toms/Low.wav", "manifest.csv"};

    struct Case
    {
        const char* formats; // nullptr: the default
        const char* kitName; // nullptr: the default
        juce::StringArray extra;
    };
    const juce::StringArray allFormats{"Quillmere.sfz", "drumgizmo/drumkit.xml",
                                       "drumgizmo/instruments/Kicks/Deep.xml", "drumgizmo/instruments/Toms/High.xml",
                                       "drumgizmo/instruments/Toms/Low.xml", "drumgizmo/midimap.xml",
                                       "hydrogen/Quillmere.h2drumkit", "hydrogen/Quillmere/Deep.wav",
                                       "hydrogen/Quillmere/High.wav", "hydrogen/Quillmere/Low.wav",
                                       "hydrogen/Quillmere/drumkit.xml"};
    // Each row lists what the chosen formats add to `wavs`. "drumgizmo, SFZ" also shows that
    // blanks after a comma and capital letters are accepted, and the last row that the kit's name
    // is used for its files and folders.
    const Case cases[] = {
        {"wav", nullptr, {}},
        {"sfz", nullptr, {"Quillmere.sfz"}},
        {"wav,hydrogen", nullptr,
         {"hydrogen/Quillmere.h2drumkit", "hydrogen/Quillmere/Deep.wav", "hydrogen/Quillmere/High.wav",
          "hydrogen/Quillmere/Low.wav", "hydrogen/Quillmere/drumkit.xml"}},
        {"drumgizmo, SFZ", nullptr,
         {"Quillmere.sfz", "drumgizmo/drumkit.xml", "drumgizmo/instruments/Kicks/Deep.xml",
          "drumgizmo/instruments/Toms/High.xml", "drumgizmo/instruments/Toms/Low.xml", "drumgizmo/midimap.xml"}},
        {nullptr, nullptr, allFormats},
        {"sfz,hydrogen", "Studio Kit",
         {"Studio Kit.sfz", "hydrogen/Studio Kit.h2drumkit", "hydrogen/Studio Kit/Deep.wav",
          "hydrogen/Studio Kit/High.wav", "hydrogen/Studio Kit/Low.wav", "hydrogen/Studio Kit/drumkit.xml"}},
    };
    int run = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.formats != nullptr ? c.formats : "(default)") + " "
                     + (c.kitName != nullptr ? c.kitName : ""));
        const auto kit = folder.getChildFile("kit" + juce::String(run++));
        // Toms is named twice and before Kicks. The order must come from the library, and the
        // repeated group must not be exported twice.
        juce::StringArray args{"--group", "Toms", "--group", "Kicks", "--group", "Toms"};
        if (c.formats != nullptr)
            args.addArray({"--kit-formats", c.formats});
        if (c.kitName != nullptr)
            args.addArray({"--kit-name", c.kitName});
        const auto result = exportKit(kit, args);
        ASSERT_EQ(result.code, 0) << result.err;
        auto expected = wavs;
        expected.addArray(c.extra);
        expected.sort(false);
        EXPECT_EQ(filesIn(kit), expected);

        juce::StringArray lines;
        lines.addLines(kit.getChildFile("manifest.csv").loadFileAsString());
        lines.removeEmptyStrings();
        // One header and three sounds. If the repeated group were counted again, the two Toms
        // would appear twice and make six lines.
        ASSERT_EQ(lines.size(), 4);
        EXPECT_TRUE(lines[1].startsWith("Kicks,Deep,")) << lines[1];
        EXPECT_TRUE(lines[2].startsWith("Toms,High,")) << lines[2];
        EXPECT_TRUE(lines[3].startsWith("Toms,Low,")) << lines[3];

        const juce::String name = c.kitName != nullptr ? c.kitName : "Quillmere";
        // The file list has already been checked above, so a missing file here means that the
        // format was not chosen for this row.
        if (const auto sfz = kit.getChildFile(name + ".sfz"); sfz.existsAsFile())
        {
            // Keys run on across groups from 36: Kicks/Deep takes 36, so the first of the Toms,
            // High, has key 37.
            EXPECT_TRUE(sfz.loadFileAsString().contains(
                "group_label=Toms\nloop_mode=one_shot\n<region>\nkey=37\nregion_label=High\nsample=Toms/High.wav\n"));
        }
        if (const auto h2 = kit.getChildFile("hydrogen/" + name + "/drumkit.xml"); h2.existsAsFile())
        {
            const auto xml = juce::parseXML(h2);
            ASSERT_NE(xml, nullptr);
            EXPECT_EQ(xml->getChildByName("name")->getAllSubText(), name);
        }
    }
}

// Hydrogen 1.2 reads an installed kit's samples from the kit folder itself,
// so the copies sit there, not in group folders; a name that two groups
// share (ignoring case, as Windows and macOS do) gets its group added.
TEST_F(RenderTest, KitExportLaysTheHydrogenKitOutFlat)
{
    addPreset("Kicks", "Deep", {{"Decay", 0.1}});
    addPreset("Kicks", "Low", {{"Decay", 0.2}});
    addPreset("Snares", "Crack", {{"Decay", 0.1}, {"NoiseMix", 0.8}});
    // Differs from Kicks/Deep in case alone. The two would still be separate files on Linux, so
    // this shows that clashes are judged without regard to case.
    addPreset("Toms", "deep", {{"Decay", 0.3}});
    addPreset("Toms", "Low", {{"Decay", 0.4}});
    const auto kit = folder.getChildFile("kit");
    const auto result = exportKit(kit, {"--kit-formats", "hydrogen"});
    ASSERT_EQ(result.code, 0) << result.err;

    // In manifest order: the kit's WAV and its copy in the Hydrogen kit.
    const std::vector<std::pair<juce::String, juce::String>> expected = {{"Kicks/Deep.wav", "Deep (Kicks).wav"},
                                                                         {"Kicks/Low.wav", "Low (Kicks).wav"},
                                                                         {"Snares/Crack.wav", "Crack.wav"},
                                                                         {"Toms/deep.wav", "deep (Toms).wav"},
                                                                         {"Toms/Low.wav", "Low (Toms).wav"}};
    const auto hydrogen = kit.getChildFile("hydrogen/Quillmere");
    juce::StringArray files{"drumkit.xml"};
    for (const auto& [wav, sample] : expected)
        files.add(sample);
    // Sorted after the manifest-ordered names were added, because the directory listing comes in
    // sorted order. `expected` itself keeps the manifest order for the loop over the instruments.
    files.sort(false);
    EXPECT_EQ(filesIn(hydrogen), files);

    const auto xml = juce::parseXML(hydrogen.getChildFile("drumkit.xml"));
    ASSERT_NE(xml, nullptr);
    const auto* instruments = xml->getChildByName("instrumentList");
    ASSERT_NE(instruments, nullptr);
    // Fatal because the loop steps through `expected` by instrument; an extra instrument would
    // read past its end.
    ASSERT_EQ(instruments->getNumChildElements(), static_cast<int>(expected.size()));
    size_t i = 0;
    for (const auto* instrument : instruments->getChildIterator())
    {
        const auto& [wav, sample] = expected[i++];
        const auto* component = instrument->getChildByName("instrumentComponent");
        ASSERT_NE(component, nullptr);
        ASSERT_NE(component->getChildByName("layer"), nullptr);
        // The kit file must name the sample as it is called in the flat folder, with the group
        // added where one was needed.
        EXPECT_EQ(component->getChildByName("layer")->getChildElementAllSubText("filename", {}), sample);
        juce::MemoryBlock copy, original;
        ASSERT_TRUE(hydrogen.getChildFile(sample).loadFileAsData(copy)) << sample;
        ASSERT_TRUE(kit.getChildFile(wav).loadFileAsData(original)) << wav;
        EXPECT_TRUE(copy == original) << sample << " is not a copy of " << wav;
    }
}

// A kit WAV is the one-shot the editor exports: the same preset chosen from
// the plug-in's menu in a host at the kit's rate and tempo gives the same
// bytes. Arpeggios and synced delays hear the tempo; Dub Siren rings past
// the one-shot's 10 s.
TEST_F(RenderTest, KitWavsAreTheEditorsExports)
{
    PluginPaths::TemporaryApplicationDataFolder newAccount; // the factory library, as the plug-in lists it
    constexpr double rate = 44100.0, tempo = 137.0;
    const juce::StringArray groups{"Arpeggiated", "Noise and Effects"};
    const auto kit = folder.getChildFile("kit");
    const auto result = runCli({"--export-kit", kit.getFullPathName(), "--group", groups[0], "--group", groups[1],
                                "--rate", "44100", "--tempo", "137", "--kit-formats", "wav", "--jobs", "2"});
    ASSERT_EQ(result.code, 0) << result.err;
    // The cut at 10 s is reported on the error stream, but it is a warning and the exit code stays
    // 0.
    EXPECT_TRUE(result.err.contains("Dub Siren: still sounding after 10 s")) << result.err;

    for (const auto& group : groups)
    {
        const auto names = Presets::getPresetsInGroup(group);
        ASSERT_FALSE(names.isEmpty()) << group;
        for (const auto& name : names)
        {
            SCOPED_TRACE((group + "/" + name).toStdString());
            auto processor = std::make_unique<QuillmereAudioProcessor>();
            // No inputs and two outputs, at the kit's rate. The rate has to be set before the
            // one-shot is requested for the two files to match.
            processor->setPlayConfigDetails(0, 2, rate, 512);
            processor->prepareToPlay(rate, 512);
            ASSERT_TRUE(Presets::loadPreset(processor.get(), group, name));
            // One block from the host's transport: the plug-in learns its tempo.
            QuillmereRender::HostPlayHead playHead(rate, tempo);
            // The play head is a local object that is destroyed before the processor, so it is
            // detached again right after the block; otherwise the processor would be left with a
            // dangling pointer.
            processor->setPlayHead(&playHead);
            juce::AudioBuffer<float> block(2, 512);
            juce::MidiBuffer midi;
            processor->processBlock(block, midi);
            processor->setPlayHead(nullptr);

            // Follows the editor's path: the processor describes its current sound and tempo as a
            // request, and the render works from that. Loading the preset and processing the block
            // must therefore both come first.
            const auto shot = OneShotRender::Render(processor->makeOneShotRequest());
            const auto exported = SoundFile::encodeWav(shot.left.data(), shot.right.data(),
                                                       static_cast<int>(shot.numSamples()), shot.sampleRate);
            juce::MemoryBlock written;
            ASSERT_TRUE(kit.getChildFile(group + "/" + name + ".wav").loadFileAsData(written));
            // A 24-bit stereo frame takes 6 bytes, so dividing the difference in size by 6 gives
            // it in frames. The sizes are compared first because this says more than a plain
            // mismatch of the contents.
            EXPECT_EQ(written.getSize(), exported.getSize())
                << (static_cast<juce::int64>(written.getSize()) - static_cast<juce::int64>(exported.getSize())) / 6
                << " frames more in the kit";
            EXPECT_TRUE(written == exported);
        }
    }
}

// Names that are file names on Linux but not on Windows or macOS are
// refused, naming the preset or group and why, before anything is written.
TEST_F(RenderTest, KitExportRefusesNamesThatCannotBeFileNames)
{
    struct Case
    {
        juce::String group, name;
        juce::String mentions; // besides the name itself
    };
    // Device names are refused in lower case too ("nul"), and also when an extension follows
    // ("Lpt9.old"). The last three rows put the bad name in the group, whose folder has to be
    // created as well.
    const Case cases[] = {
        {"Kicks", "Kick: Hard", "':'"},      {"Kicks", "Kick?", "'?'"},
        {"Kicks", "A|B", "'|'"},             {"Kicks", "Snare*", "'*'"},
        {"Kicks", "Tom <1>", "'<'"},         {"Kicks", "Say \"Hi\"", "'\"'"},
        {"Kicks", "Back\\slash", "'\\'"},    {"Kicks", "CON", "device name"},
        {"Kicks", "nul", "device name"},     {"Kicks", "COM1", "device name"},
        {"Kicks", "Lpt9.old", "device name"}, {"Kicks", "Trailing.", "dot"},
        {"Kicks", "Trailing ", "space"},     {"Kicks", "Tab\tName", "control character (U+0009)"},
        {"Kicks", juce::String("Bell") + juce::String::charToString(0x7f), "control character (U+007F)"},
        {"Kicks: Hard", "Deep", "':'"},      {"AUX", "Deep", "device name"},
        {"Toms.", "Deep", "dot"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE((c.group + "/" + c.name).toStdString());
        // Starts each row with an empty library, so that the previous bad name cannot cause the
        // refusal. Deleting a folder that does not exist yet counts as success, which the first
        // row relies on.
        ASSERT_TRUE(presets.deleteRecursively());
        addPreset("Good", "Deep", {{"Decay", 0.1}});
        addPreset(c.group, c.name, {{"Decay", 0.1}});
        const auto kit = folder.getChildFile("kit");
        // The rows with a bad preset name all use the group Kicks, so another group means that the
        // group's own name is at fault.
        const bool badGroup = c.group != "Kicks";
        // The message must quote the culprit in full: "Kicks/Kick?" for a preset, but the group
        // "AUX" when the group is the problem.
        const auto shown = badGroup ? "the group \"" + c.group + "\"" : "\"" + c.group + "/" + c.name + "\"";

        // All groups, and the offending group asked for by name.
        for (const auto& extra : {juce::StringArray{}, juce::StringArray{"--group", c.group}})
        {
            const auto result = exportKit(kit, extra);
            EXPECT_EQ(result.code, 2);
            EXPECT_TRUE(result.err.contains(shown)) << result.err;
            EXPECT_TRUE(result.err.contains(c.mentions)) << result.err;
            EXPECT_FALSE(kit.exists()) << "something was written";
        }
        // A group that is not exported does not stand in the way.
        const auto other = exportKit(kit, {"--group", "Good"});
        EXPECT_EQ(other.code, 0) << other.err;
        // The accepted export has just created the kit folder, and the next row requires that it
        // does not exist after a refusal.
        ASSERT_TRUE(kit.deleteRecursively());
    }
}

// Names that differ only in case would be one file on Windows and macOS,
// and '=' cannot stand in an SFZ sample path; too many sounds do not fit on
// the MIDI keys.
TEST_F(RenderTest, KitExportRefusesNamesThatWouldClash)
{
    struct Case
    {
        juce::StringArray presetsToAdd; // "Group/Name"
        juce::StringArray extra;
        juce::StringArray mentions; // empty: accepted
    };
    juce::StringArray many;
    // Keys 36 to 127 hold 92 sounds, so 93 is the smallest number that does not fit.
    for (int i = 0; i < 93; ++i)
        many.add("Many/Sound " + juce::String(i).paddedLeft('0', 2));
    // Several rows come in pairs: refused as given, then accepted once the group or format that
    // causes the clash is left out. For the long name, 230 letters plus " (Kicks - Hard Hitters)",
    // 23 more, make 253 bytes, over the 251 allowed; with the 4 bytes of ".wav", 251 gives 255.
    // The Toms copy comes to 237 and would fit.
    const Case cases[] = {
        {{"Kicks/Deep", "Kicks/deep"}, {}, {"\"Kicks/Deep\" and \"Kicks/deep\""}},
        {{"Toms/Low", "toms/High"}, {}, {"\"Toms\" and \"toms\""}},
        {{"Toms/Low", "toms/High"}, {"--group", "Toms"}, {}},
        {{"Kicks/Low=Soft"}, {}, {"\"Kicks/Low=Soft\"", "'='", "SFZ"}},
        {{"Kicks/Low=Soft"}, {"--kit-formats", "wav,hydrogen,drumgizmo"}, {}},
        {many, {}, {"93 sounds", "36 to 127", "--kit-formats wav"}},
        // The Hydrogen kit keeps its samples in one folder: a name two groups
        // share gets its group added, and that may meet another name or grow
        // too long for a file name.
        {{"Kicks/Deep", "Toms/Deep", "Kicks/Deep (Toms)"},
         {},
         {"\"Kicks/Deep (Toms)\" (\"Deep (Toms).wav\") and \"Toms/Deep\"", "one Hydrogen sample"}},
        {{"Kicks/Deep", "Toms/Deep", "Kicks/Deep (Toms)"}, {"--kit-formats", "sfz,drumgizmo"}, {}},
        {{"Kicks - Hard Hitters/" + juce::String::repeatedString("N", 230), "Toms/" + juce::String::repeatedString("N", 230)},
         {},
         {"Hydrogen sample", "longer than 251 bytes"}},
        {many, {"--kit-formats", "hydrogen"}, {"93 sounds"}},
    };
    int run = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE((c.presetsToAdd.joinIntoString(" ") + " " + c.extra.joinIntoString(" ")).toStdString());
        presets.deleteRecursively();
        for (const auto& p : c.presetsToAdd)
            addPreset(p.upToFirstOccurrenceOf("/", false, false), p.fromFirstOccurrenceOf("/", false, false),
                      {{"Decay", 0.0}});
        // A new folder for each row, so a kit written by an accepted row cannot be in the way of a
        // later one.
        const auto kit = folder.getChildFile("kit" + juce::String(run++));
        const auto result = exportKit(kit, c.extra);
        if (c.mentions.isEmpty())
        {
            EXPECT_EQ(result.code, 0) << result.err;
            continue;
        }
        EXPECT_EQ(result.code, 2);
        for (const auto& mention : c.mentions)
            EXPECT_TRUE(result.err.contains(mention)) << "missing " << mention << " in: " << result.err;
        EXPECT_FALSE(kit.exists()) << "something was written";
    }
}

// Where the kit cannot be written, the export says so before rendering and
// the folder is left as it was.
TEST_F(RenderTest, KitExportIntoAnUnwritableFolderWritesNothing)
{
    addPreset("Kicks", "Deep", {{"Decay", 0.1}});
    const auto aFile = folder.getChildFile("a-file");
    ASSERT_TRUE(aFile.replaceWithText("not a folder"));
    // A kit folder that holds a file where the Hydrogen kit's folder goes,
    // or a folder where the SFZ file goes (forced past the foreign files).
    const auto blockedByFile = folder.getChildFile("blocked-by-file");
    // create() also makes the missing parent folders, so this gives a kit folder with an empty
    // file called "hydrogen" in it.
    ASSERT_TRUE(blockedByFile.getChildFile("hydrogen").create());
    const auto blockedByFolder = folder.getChildFile("blocked-by-folder");
    // Here "Quillmere.sfz" becomes a folder, with a file inside so that it is not empty.
    ASSERT_TRUE(blockedByFolder.getChildFile("Quillmere.sfz/keep.txt").create());

    struct Case
    {
        juce::String kit;
        juce::StringArray extra;
        juce::String mentions;
    };
    // The last row is the counterpart of the one before: with the WAV format alone, the folder at
    // the SFZ path is not in the way and the export succeeds. The rows that use --force show that
    // it overrides the check for foreign files but not a path that cannot be written.
    const Case cases[] = {
        {aFile.getFullPathName(), {}, "it is a file"},
        {aFile.getChildFile("kit").getFullPathName(), {}, "is a file, not a folder"},
        // Not writable even for root.
        {"/proc/1/quillmere-kit", {}, "permission denied"},
        {"/proc/1", {"--force"}, "permission denied"},
        {blockedByFile.getFullPathName(), {"--force"}, "is a file, not a folder"},
        {blockedByFolder.getFullPathName(), {"--force"}, "it is a folder"},
        {blockedByFolder.getFullPathName(), {"--force", "--kit-formats", "wav"}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE((c.kit + " " + c.extra.joinIntoString(" ")).toStdString());
        // Contents are recorded as well as names, since an overwritten file would leave the list
        // of names as it was.
        const auto before = snapshot(folder);
        const auto result = exportKit(juce::File(c.kit), c.extra);
        if (c.mentions.isEmpty())
        {
            EXPECT_EQ(result.code, 0) << result.err;
            continue;
        }
        EXPECT_EQ(result.code, 2);
        EXPECT_TRUE(result.err.startsWith("quillmere-render: ")) << result.err;
        EXPECT_TRUE(result.err.contains(c.mentions)) << result.err;
        EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
    }
    // This path lies outside the test folder, so the snapshots do not cover it.
    EXPECT_FALSE(juce::File("/proc/1/quillmere-kit").exists());
}

// A folder that holds another kit, or files the export does not write, is
// refused unless --force; writing over its own kit replaces it exactly.
TEST_F(RenderTest, KitExportKeepsToItsOwnFolder)
{
    addPreset("Kicks", "Deep", {{"Decay", 0.1}});
    addPreset("Kicks", "Tight", {{"Decay", 0.05}});
    addPreset("Toms", "Low", {{"Decay", 0.1}});
    const auto kit = folder.getChildFile("kit");
    ASSERT_EQ(exportKit(kit, {"--group", "Kicks"}).code, 0);
    // The full set of files of the Kicks kit in the default formats, used later to show that
    // exporting it again brings back exactly these.
    const auto kicksKit = filesIn(kit);

    struct Refusal
    {
        juce::StringArray extra;
        juce::String mentions;
    };
    // Another kit: other groups, or the same group after a preset was added.
    const Refusal others[] = {
        {{"--group", "Toms"}, "holds another kit: its manifest lists 2 sounds, among them \"Kicks/Deep\""},
        {{}, "this export adds \"Toms/Low\""},
    };
    for (const auto& c : others)
    {
        SCOPED_TRACE(c.extra.joinIntoString(" ").toStdString());
        const auto before = snapshot(kit);
        const auto result = exportKit(kit, c.extra);
        EXPECT_EQ(result.code, 2);
        EXPECT_TRUE(result.err.contains(c.mentions)) << result.err;
        // The refusal must also tell the user how to go ahead.
        EXPECT_TRUE(result.err.contains("--force")) << result.err;
        EXPECT_TRUE(snapshot(kit) == before) << "the kit changed";
    }

    // The same sounds again, with fewer formats and another rate: the files
    // of the formats left out go (folders too), and so does a temporary a
    // killed run left behind.
    ASSERT_TRUE(kit.getChildFile("Kicks/.Deep_temp1a2b3c4d.wav").replaceWithText("half a WAV"));
    // Earlier exports kept the Hydrogen copies in group folders.
    ASSERT_TRUE(kit.getChildFile("hydrogen/Quillmere/Kicks/Deep.wav").create());
    auto again = exportKit(kit, {"--group", "Kicks", "--kit-formats", "wav", "--rate", "44100"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(filesIn(kit), juce::StringArray({"Kicks/Deep.wav", "Kicks/Tight.wav", "manifest.csv"}));
    // The file list cannot show an empty folder, so the removal of the folders is checked
    // separately.
    EXPECT_FALSE(kit.getChildFile("hydrogen").exists());
    EXPECT_FALSE(kit.getChildFile("drumgizmo").exists());
    Wav wav;
    ASSERT_TRUE(readWav(kit.getChildFile("Kicks/Deep.wav"), wav));
    EXPECT_EQ(wav.rate, 44100.0);
    // Adding formats to a kit with the same sounds is not refused either, and it goes back to the
    // files of the first export.
    again = exportKit(kit, {"--group", "Kicks"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(filesIn(kit), kicksKit);

    // Forced over another kit: the old kit's files go, the new kit is whole.
    const auto forced = exportKit(kit, {"--group", "Toms", "--force"});
    ASSERT_EQ(forced.code, 0) << forced.err;
    const auto tomsKit = filesIn(kit);
    EXPECT_TRUE(tomsKit.contains("Toms/Low.wav"));
    // Looks for the old names at any depth, which also covers the copies and instrument files that
    // the other formats had made.
    for (const auto& name : tomsKit)
        EXPECT_FALSE(name.contains("Kicks") || name.contains("Deep") || name.contains("Tight")) << name;
    EXPECT_FALSE(kit.getChildFile("Kicks").exists());

    // Files the export does not write: with no manifest, beside a kit, or a
    // manifest of something else. Forced, they stay.
    const auto notes = kit.getChildFile("notes.txt");
    ASSERT_TRUE(notes.replaceWithText("my notes"));
    const auto loose = folder.getChildFile("loose");
    // The file has the very path that the export would write, but with no manifest beside it
    // nothing shows that it came from an earlier export.
    ASSERT_TRUE(loose.getChildFile("Toms/Low.wav").create());
    const auto foreignManifest = folder.getChildFile("foreign");
    ASSERT_TRUE(foreignManifest.createDirectory());
    ASSERT_TRUE(foreignManifest.getChildFile("manifest.csv").replaceWithText("title,artist\n"));
    // The kit now holds the same Toms sounds as this export asks for, so the notes file is the one
    // reason left to refuse it.
    const Refusal foreign[] = {
        {{"--group", "Toms"}, "does not write: notes.txt"},
    };
    for (const auto& c : foreign)
    {
        const auto before = snapshot(kit);
        const auto result = exportKit(kit, c.extra);
        EXPECT_EQ(result.code, 2);
        EXPECT_TRUE(result.err.contains(c.mentions)) << result.err;
        EXPECT_TRUE(snapshot(kit) == before) << "the kit changed";
    }
    for (const auto& [dir, mentions] : {std::pair{loose, juce::String("holds no kit manifest")},
                                        std::pair{foreignManifest, juce::String("not a Quillmere kit manifest")}})
    {
        const auto before = snapshot(dir);
        const auto result = exportKit(dir, {"--group", "Toms"});
        EXPECT_EQ(result.code, 2);
        EXPECT_TRUE(result.err.contains(mentions)) << result.err;
        EXPECT_TRUE(snapshot(dir) == before) << "the folder changed";
    }
    // --force replaces the kit's own files and leaves the foreign one, which must still have its
    // text.
    const auto kept = exportKit(kit, {"--group", "Toms", "--force"});
    ASSERT_EQ(kept.code, 0) << kept.err;
    EXPECT_EQ(notes.loadFileAsString(), "my notes");
    // An empty folder, or one holding only empty folders, takes a kit.
    const auto empty = folder.getChildFile("empty");
    // The inner folder makes the target non-empty on disk while it holds no files.
    ASSERT_TRUE(empty.getChildFile("sub").createDirectory());
    EXPECT_EQ(exportKit(empty, {"--group", "Toms"}).code, 0);
}
} // namespace
