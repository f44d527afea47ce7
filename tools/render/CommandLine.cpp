/*
 * Turns a list of arguments into either one rendered WAV, with an optional plot, or a kit of
 * one-shot presets. It returns 0 for success, 2 for a request refused before rendering starts and
 * 1 for a later failure. runCommandLine parses everything into one Options, which both commands
 * only read, so rules on how options combine belong in parseArguments. Errors travel as text
 * through a juce::String out parameter and are printed by the function that gives up. In a single
 * render the order matters: inputs are checked, the processor prepared, the sound loaded,
 * overrides applied, and then audio rendered.
 */
#include "CommandLine.h"

#include "KitExport.h"
#include "OneShotRender.h"
#include "PluginPaths.h"
#include "PluginProcessor.h"
#include "Plot.h"
#include "Renderer.h"
#include "Sound.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace QuillmereRender
{
namespace
{
// Holds the parsed arguments, with initial values standing for options that were not given. A
// default-constructed juce::File means "not given" for each of the paths, which is how the
// combination checks and both commands test them.
struct Options
{
    juce::File output;
    juce::File midiFile;
    // Optional rather than preset to the default, because a single render must tell "no --tempo"
    // from an explicit one: only without it may the MIDI file's tempo take over.
    std::optional<double> tempo;
    juce::String preset;
    juce::File presetDir;
    juce::File stateFile;
    // Kept in command-line order; a repeated --set adds an entry instead of replacing the earlier
    // one.
    std::vector<Override> overrides;
    RenderSettings render;
    SampleFormat format = SampleFormat::int24;
    juce::File plot;
    juce::File kitFolder;
    juce::StringArray groups;
    KitFormats kitFormats;
    juce::String kitName = kDefaultKitName;
    bool kitOptions = false; // any option that only a kit export takes
    bool force = false;
    // 0 means --jobs was not given, as the parser accepts only 1 to 256.
    int jobs = 0;
    bool help = false;
};

// Makes a path absolute, since juce::File expects absolute paths. getChildFile returns an absolute
// argument as it is, so both "out.wav" and "/tmp/out.wav" work.
juce::File resolvePath(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Fills options from args in one pass, then checks how the options combine. On false, error holds
// the reason and options may be half filled, so the caller must not use it. Repeating a
// single-valued option overwrites the earlier value, while --set and --group collect theirs.
bool parseArguments(const juce::StringArray& args, Options& options, juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        juce::String text;
        // Fetches the current option's value into text and moves i onto it, so the loop's own ++i
        // then goes to the next option. The next argument is taken whatever it looks like:
        // "--tempo -5" reaches the tempo range check instead of failing as an unknown option. It
        // must be called once per value, before text is read.
        const auto value = [&]() {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return false;
            }
            text = args[++i];
            return true;
        };
        double number = 0.0;

        if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--midi")
        {
            if (!value())
                return false;
            options.midiFile = resolvePath(text);
        }
        else if (arg == "--tempo")
        {
            if (!value())
                return false;
            // parseNumber comes first, so number is compared only once the text has parsed; the
            // other numeric options follow the same pattern.
            if (!parseNumber(text, number) || number < 10.0 || number > 999.0)
            {
                error = "unsupported tempo \"" + text + "\" (use 10 to 999 BPM)";
                return false;
            }
            options.tempo = number;
        }
        else if (arg == "--preset")
        {
            if (!value())
                return false;
            options.preset = text;
        }
        else if (arg == "--preset-dir")
        {
            if (!value())
                return false;
            options.presetDir = resolvePath(text);
            // Checked while parsing, because both commands use this folder as the preset root.
            if (!options.presetDir.isDirectory())
            {
                error = "preset folder '" + options.presetDir.getFullPathName() + "' does not exist";
                return false;
            }
        }
        else if (arg == "--state")
        {
            if (!value())
                return false;
            options.stateFile = resolvePath(text);
        }
        else if (arg == "--set")
        {
            if (!value())
                return false;
            // parseOverride sets error itself, so a malformed ID=VALUE ends the parse with its own
            // message.
            Override o{};
            if (!parseOverride(text, o, error))
                return false;
            options.overrides.push_back(o);
        }
        else if (arg == "--rate")
        {
            if (!value())
                return false;
            // The floor comparison refuses fractions: 44100 passes, 44100.5 does not.
            if (!parseNumber(text, number) || number < kMinRate || number > kMaxRate || number != std::floor(number))
            {
                // The limits are spelled out in this message and in usageText, so a change to
                // kMinRate or kMaxRate needs both texts changed too.
                error = "unsupported rate \"" + text + "\" (use a whole number of Hz from 22050 to 192000)";
                return false;
            }
            options.render.rate = number;
        }
        else if (arg == "--format")
        {
            if (!value())
                return false;
            if (text == "16")
                options.format = SampleFormat::int16;
            else if (text == "24")
                options.format = SampleFormat::int24;
            else if (text == "float" || text == "32")
                options.format = SampleFormat::float32;
            else
            {
                error = "unsupported format \"" + text + "\" (use 16, 24 or float)";
                return false;
            }
        }
        else if (arg == "--block")
        {
            if (!value())
                return false;
            // The range and whole-number tests come before the cast to int, which would otherwise
            // cut 512.5 down to 512 without a word.
            if (!parseNumber(text, number) || number < 1 || number > 8192 || number != std::floor(number))
            {
                error = "unsupported block size \"" + text + "\" (use 1 to 8192)";
                return false;
            }
            options.render.blockSize = static_cast<int>(number);
        }
        else if (arg == "--seconds")
        {
            if (!value())
                return false;
            // Zero is refused, which lets the --export-kit check read any positive length as
            // "--seconds was given".
            if (!parseNumber(text, number) || number <= 0.0 || number > kMaxSeconds)
            {
                error = "unsupported length \"" + text + "\" (use more than 0 and at most "
                        + juce::String(static_cast<int>(kMaxSeconds)) + " seconds)";
                return false;
            }
            options.render.seconds = number;
        }
        else if (arg == "--no-latency-compensation")
            options.render.compensateLatency = false;
        else if (arg == "--plot")
        {
            if (!value())
                return false;
            options.plot = resolvePath(text);
        }
        else if (arg == "--export-kit")
        {
            if (!value())
                return false;
            options.kitFolder = resolvePath(text);
        }
        else if (arg == "--group")
        {
            // Repeatable rather than comma-separated: a group name may hold a comma.
            if (!value())
                return false;
            // Naming the same group twice has no further effect.
            options.groups.addIfNotAlreadyThere(text);
            options.kitOptions = true;
        }
        else if (arg == "--kit-formats")
        {
            // value() must run first, since it fills the text that parseKitFormats reads; the ||
            // keeps that order and stops at the first failure.
            if (!value() || !parseKitFormats(text, options.kitFormats, error))
                return false;
            options.kitOptions = true;
        }
        else if (arg == "--kit-name")
        {
            if (!value())
                return false;
            // The name becomes part of file and folder names in the kit, so it is refused here,
            // with the reason from whyNotAFileName completing the sentence.
            if (const auto why = whyNotAFileName(text); why.isNotEmpty())
            {
                error = "the kit name \"" + text + "\" cannot be a file name on every system: it " + why;
                return false;
            }
            options.kitName = text;
            options.kitOptions = true;
        }
        else if (arg == "--force")
        {
            options.force = true;
            options.kitOptions = true;
        }
        else if (arg == "--jobs")
        {
            if (!value())
                return false;
            if (!parseNumber(text, number) || number < 1 || number > 256 || number != std::floor(number))
            {
                error = "unsupported job count \"" + text + "\" (use 1 to 256)";
                return false;
            }
            options.jobs = static_cast<int>(number);
            options.kitOptions = true;
        }
        else if (arg.startsWith("-") && arg.length() > 1)
        {
            error = "unknown option \"" + arg + "\"";
            return false;
        }
        else if (options.output == juce::File())
            options.output = resolvePath(arg);
        else
        {
            error = "more than one output file given (\"" + arg + "\")";
            return false;
        }
    }
    // Help skips the combination checks, so --help works without an output file. A bad argument
    // anywhere on the line, even after --help, has already returned false by now.
    if (options.help)
        return true;
    // Tested before the kit branch, so giving both is reported this way even with --export-kit.
    if (options.preset.isNotEmpty() && options.stateFile != juce::File())
    {
        error = "give either --preset or --state, not both";
        return false;
    }
    // A kit export names its own files and picks its own notes, so options that describe a single
    // render are refused rather than ignored. Sound and host options such as --set, --preset-dir,
    // --rate, --format, --block and --tempo stay allowed. This branch returns early because the
    // output file required below does not apply.
    if (options.kitFolder != juce::File())
    {
        if (options.output != juce::File() || options.midiFile != juce::File() || options.plot != juce::File()
            || options.preset.isNotEmpty() || options.stateFile != juce::File() || options.render.seconds > 0.0
            || !options.render.compensateLatency)
        {
            error = "--export-kit renders every preset as a one-shot: it takes no output file, --midi, --plot, "
                    "--preset, --state, --seconds or --no-latency-compensation";
            return false;
        }
        return true;
    }
    // Reached only without --export-kit, where these options would have no effect.
    if (options.kitOptions)
    {
        error = "--group, --kit-formats, --kit-name, --force and --jobs go with --export-kit";
        return false;
    }
    if (options.output == juce::File())
    {
        error = "no output file given";
        return false;
    }
    return true;
}

// A one-line bar on stderr, shown only on a terminal and only once the work
// has taken more than a second.
class ProgressBar
{
public:
    // The clock for the one-second delay starts here, so create the bar just before the work it
    // measures.
    explicit ProgressBar(bool allowed) : enabled(allowed), started(juce::Time::getMillisecondCounterHiRes()) {}
    // Clears the bar on paths that leave without calling finish().
    ~ProgressBar() { finish(); }

    // Cheap to call often: it draws at most about ten times a second, and not at all in the first
    // second. fraction runs from 0 to 1; the limits below keep a value outside that range from
    // breaking the bar.
    void update(double fraction, const juce::String& label = {})
    {
        if (!enabled)
            return;
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (now - started < 1000.0 || now - lastDrawn < 100.0)
            return;
        lastDrawn = now;
        constexpr int width = 40;
        // For example, 0.5 gives 20 marks, 20 spaces and 50%. The leading \r redraws over the
        // previous bar instead of starting a new line.
        const int filled = juce::jlimit(0, width, static_cast<int>(fraction * width));
        std::fprintf(stderr, "\r[%s%s] %3d%% %s", juce::String::repeatedString("#", filled).toRawUTF8(),
                     juce::String::repeatedString(" ", width - filled).toRawUTF8(),
                     juce::jlimit(0, 100, static_cast<int>(fraction * 100.0)), label.toRawUTF8());
        // Without a newline the text could stay in a buffer, so it is flushed at once.
        std::fflush(stderr);
        shown = true;
    }

    // Erases the bar so the next message starts on an empty line. Call it before printing
    // anything; a second call does nothing, because shown is cleared.
    void finish()
    {
        if (shown)
        {
            // Returns to the first column and erases to the end of the line.
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown = false;
        }
    }

private:
    bool enabled;
    double started;
    double lastDrawn = 0.0;
    bool shown = false;
};

// Gives one decimal, or "-inf" for a level that is not finite, such as that of pure silence.
juce::String formatDb(float db)
{
    return std::isfinite(db) ? juce::String(db, 1) : juce::String("-inf");
}

// --preset-dir replaces the user's preset folder rather than adding to it.
PresetRoot presetRoot(const Options& options)
{
    if (options.presetDir != juce::File())
        return {options.presetDir};
    return userPresetRoot();
}

// Copies the options into KitSettings, runs the export and reports on it. One failed preset does
// not stop the report: it is printed and the rest are still counted.
int exportKitCommand(const Options& options, const Console& console)
{
    KitSettings settings;
    settings.root = presetRoot(options);
    settings.folder = options.kitFolder;
    settings.groups = options.groups;
    settings.formats = options.kitFormats;
    settings.name = options.kitName;
    settings.force = options.force;
    settings.render = options.render;
    // No MIDI file can be given with a kit, so the tempo is either --tempo or the default.
    settings.render.tempo = options.tempo.value_or(kDefaultTempo);
    settings.format = options.format;
    settings.overrides = options.overrides;
    settings.jobs = options.jobs;

    KitReport report;
    juce::String error;
    ProgressBar bar(console.progressBar);
    // The callback turns the count into a fraction: 30 of 120 presets draws a quarter of the bar,
    // labelled "30/120 presets". The cast avoids integer division, which would give 0 until the
    // end.
    const bool started = exportKit(settings, report, error, [&bar](int done, int total) {
        bar.update(static_cast<double>(done) / total, juce::String(done) + "/" + juce::String(total) + " presets");
    });
    bar.finish();
    // false means the export was refused as a whole; failures of single presets arrive in
    // report.entries instead.
    if (!started)
    {
        console.err("quillmere-render: " + error);
        return 2;
    }

    // Counts only presets without an error, and groups with at least one such preset, so both
    // figures in the summary describe what was produced.
    int written = 0;
    juce::StringArray groups;
    for (const auto& entry : report.entries)
    {
        if (entry.error.isNotEmpty())
        {
            console.err("quillmere-render: " + entry.group + "/" + entry.name + ": " + entry.error);
            continue;
        }
        ++written;
        groups.addIfNotAlreadyThere(entry.group);
        if (entry.reachedLimit)
            console.err("quillmere-render: " + entry.group + "/" + entry.name + ": still sounding after "
                        + juce::String(static_cast<int>(OneShotRender::kMaxSeconds)) + " s, cut there");
    }
    // Checked after the loop, so errors of single presets are printed before this one ends the
    // command.
    if (report.writeError.isNotEmpty())
    {
        console.err("quillmere-render: " + report.writeError);
        return 1;
    }
    console.out("kit " + options.kitFolder.getFullPathName() + ": " + juce::String(written) + " of "
                + juce::String(static_cast<int>(report.entries.size())) + " presets in " + juce::String(groups.size())
                + " groups, " + juce::String(settings.render.rate, 0) + " Hz " + describe(settings.format) + ", "
                + juce::String(report.jobs) + " jobs, " + juce::String(report.seconds, 2) + " s; manifest "
                + options.kitFolder.getChildFile("manifest.csv").getFullPathName());
    // With nothing written the note range would run backwards, so it is left out. Otherwise it is
    // inclusive: with a first note of 36, ten presets give 36 to 45.
    if (written > 0)
    {
        const juce::String notes = "notes " + juce::String(kFirstKitNote) + " to " + juce::String(kFirstKitNote + written - 1);
        for (const auto& path : report.written)
            console.out("  " + path);
        if (!report.written.isEmpty())
            console.out("  (" + describe(settings.formats) + "; " + notes + " in manifest order)");
    }
    return report.ok() ? 0 : 1;
}

// Renders one WAV and, with --plot, its picture. Returns 2 while the request can still be refused,
// up to loading the preset, and 1 once rendering is done and writing fails.
int renderCommand(const Options& options, const Console& console)
{
    juce::String error;
    // Captures error by reference, so it prints whatever the last failing call stored there.
    const auto fail = [&](int code) {
        console.err("quillmere-render: " + error);
        return code;
    };

    // Everything that can be refused is checked before the processor exists.
    std::vector<TimedMessage> events;
    double tempo = options.tempo.value_or(kDefaultTempo);
    if (options.midiFile != juce::File())
    {
        double fileTempo = 0.0;
        if (!readMidiFile(options.midiFile, events, fileTempo, error))
            return fail(2);
        // An explicit --tempo wins. For a file at 90 BPM, no option gives 90 and --tempo 140 gives
        // 140; a file that leaves fileTempo at 0 keeps the default.
        if (!options.tempo && fileTempo > 0.0)
            tempo = fileTempo;
    }
    else
        events = demoGroove(tempo);

    const auto root = presetRoot(options);
    juce::String group, name;
    // Fills group and name, which loadPreset needs further down once the processor exists.
    if (options.preset.isNotEmpty() && !resolvePreset(root, options.preset, group, name, error))
        return fail(2);
    juce::MemoryBlock state;
    if (options.stateFile != juce::File() && !readStateFile(options.stateFile, state, error))
        return fail(2);
    // Tested before the render, so an output that cannot be written does not cost a full render
    // first.
    if (!checkWritable(options.output, error))
        return fail(2);
    if (options.plot != juce::File() && !checkWritable(options.plot, error))
        return fail(2);

    auto processor = std::make_unique<QuillmereAudioProcessor>();
    // A copy, because options is const and the tempo settled above has to be added.
    auto settings = options.render;
    settings.tempo = tempo;
    prepareProcessor(*processor, settings);

    // Only one source sets the sound: a preset, else a saved state, else the default preset of an
    // explicit --preset-dir. With none of them the processor stays as prepareProcessor left it.
    if (options.preset.isNotEmpty())
    {
        if (!loadPreset(*processor, root, group, name, error))
            return fail(2);
    }
    else if (state.getSize() > 0)
        processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    else if (options.presetDir != juce::File())
        loadDefaultPreset(*processor, root);
    // Must come after the sound is loaded, so that --set changes the loaded preset or state rather
    // than being overwritten by it.
    applyOverrides(*processor, options.overrides);

    ProgressBar bar(console.progressBar);
    const auto result = render(*processor, events, settings, [&bar](double fraction) { bar.update(fraction); });
    bar.finish();
    // Read before the reset below destroys the processor; the plot title needs it later. The audio
    // lives in result and stays valid.
    const auto sound = processor->getProgramName(0);
    processor.reset();

    const auto levels = measureLevels(result.audio);
    // 96000 samples at 48000 Hz give 2 s.
    const double seconds = result.audio.getNumSamples() / settings.rate;

    // Both files are complete before either is moved into place.
    PendingFile wav(options.output);
    if (!writeWav(wav, result.audio, settings.rate, options.format, error))
        return fail(1);
    // Stays null without --plot, which the commit step uses to tell whether there is a second
    // file.
    std::unique_ptr<PendingFile> png;
    if (options.plot != juce::File())
    {
        png = std::make_unique<PendingFile>(options.plot);
        const auto title = options.output.getFileName() + "  |  " + sound + "  |  " + juce::String(seconds, 2)
                           + " s at " + juce::String(settings.rate, 0) + " Hz, " + juce::String(tempo, 1)
                           + " BPM  |  peak " + formatDb(levels.peakDb) + " dBFS, RMS " + formatDb(levels.rmsDb)
                           + " dBFS";
        if (!writePng(drawPlot(result.audio, settings.rate, title), png->getTemporary(), error))
            return fail(1);
    }
    // The WAV is committed first; if that fails, the || skips the PNG.
    if (!wav.commit(error) || (png != nullptr && !png->commit(error)))
        return fail(1);

    auto summary = options.output.getFullPathName() + ": " + juce::String(seconds, 3) + " s, "
                   + juce::String(result.audio.getNumSamples()) + " samples at " + juce::String(settings.rate, 0)
                   + " Hz, " + describe(options.format) + "; peak " + formatDb(levels.peakDb) + " dBFS, RMS "
                   + formatDb(levels.rmsDb) + " dBFS; latency " + juce::String(result.latency) + " samples "
                   + (result.compensated ? "compensated" : "not compensated");
    if (result.hitTailCap)
        summary << "; still sounding after " << static_cast<int>(settings.tailCapSeconds) << " s, cut there";
    // Integer formats cannot hold samples beyond full scale, so a peak of +0.5 dBFS is reported as
    // clipped at 16 or 24 bits, but not with float.
    if (levels.peakDb > 0.0f && options.format != SampleFormat::float32)
        summary << "; clipped: the render peaks above 0 dBFS (--format float keeps it)";
    console.out(summary);
    if (options.plot != juce::File())
        console.out(options.plot.getFullPathName() + ": waveform and spectrogram");
    return 0;
}
} // namespace

// The ranges and defaults in this text are written by hand, so keep them in step with
// parseArguments and the initial values in Options.
juce::String usageText()
{
    return "usage: quillmere-render [options] OUTPUT.wav\n"
           "       quillmere-render --export-kit DIR [--group NAME]... [--kit-formats LIST] [options]\n"
           "\n"
           "Notes:\n"
           "  --midi FILE        standard MIDI file (all tracks, tempo map); default: a built-in groove\n"
           "  --tempo BPM        host tempo for synced delay and arpeggiator (default: the MIDI file's\n"
           "                     first tempo, else 120)\n"
           "Sound:\n"
           "  --preset G/NAME    a preset (\"Group/Name\", or a name only one group has)\n"
           "  --preset-dir DIR   preset root to use instead of the user's own\n"
           "  --state FILE       a saved plug-in state\n"
           "  --set ID=VALUE     set a parameter, 0 to 1 (repeatable)\n"
           "Output:\n"
           "  --rate HZ          host rate, 22050 to 192000 (default 48000)\n"
           "  --format F         16, 24 or float (default 24)\n"
           "  --block N          host block size, 1 to 8192 (default 512)\n"
           "  --seconds S        exact length; default: until the sound is below -90 dBFS (at most 30 s\n"
           "                     after the last event)\n"
           "  --no-latency-compensation   keep the plug-in's latency at the start of the file\n"
           "  --plot FILE.png    also draw the waveform and spectrogram\n"
           "Kit:\n"
           "  --export-kit DIR   every preset as the one-shot the editor exports (middle C, full\n"
           "                     velocity, at --rate and --tempo) in DIR/<group>/, with DIR/manifest.csv,\n"
           "                     and as sampler instruments playing them, one MIDI note each from 36 in\n"
           "                     manifest order\n"
           "  --group NAME       only this group (repeat for several)\n"
           "  --kit-formats LIST comma-separated, default all (the WAVs are always written):\n"
           "                       wav        DIR/<group>/<name>.wav and DIR/manifest.csv\n"
           "                       sfz        DIR/<kit name>.sfz\n"
           "                       hydrogen   DIR/hydrogen/<kit name>/drumkit.xml (a kit folder with its\n"
           "                                  samples beside it) and DIR/hydrogen/<kit name>.h2drumkit\n"
           "                       drumgizmo  DIR/drumgizmo/drumkit.xml, midimap.xml, instruments/\n"
           "  --kit-name NAME    the kits' and the SFZ file's name (default Quillmere)\n"
           "  --force            write into DIR even when it holds another kit or other files\n"
           "  --jobs N           parallel renders (default: one per core)\n";
}

// args must not include the program's own name, which would be taken as the output file.
int runCommandLine(const juce::StringArray& args, const Console& console)
{
    Options options;
    juce::String error;
    if (!parseArguments(args, options, error))
    {
        console.err("quillmere-render: " + error);
        console.err("(quillmere-render --help lists the options)");
        return 2;
    }
    if (options.help)
    {
        // Drops the final newline, so the text reaches console.out without one, like the other
        // messages.
        console.out(usageText().trimEnd());
        return 0;
    }
    return options.kitFolder != juce::File() ? exportKitCommand(options, console) : renderCommand(options, console);
}
} // namespace QuillmereRender
