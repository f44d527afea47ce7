/*
 * Exports a folder of presets as a drum kit: one WAV per preset, the chosen instrument formats,
 * and a CSV manifest. exportKit() drives it: list and check the names, make sure the folder may be
 * used, check that the targets can be written, render on several threads, then write instruments
 * and manifest and delete what an earlier export left. The vector of KitEntry carries the state,
 * as each render fills in its own entry and the later steps read the results. The set `ours`,
 * built during the ownership check, later decides which files may be deleted, so the order of
 * these steps matters.
 */
#include "KitExport.h"

#include "KitDrumGizmo.h"
#include "KitHydrogen.h"
#include "KitSfz.h"
#include "KitWriting.h"
#include "OneShotRender.h"
#include "PluginProcessor.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

namespace QuillmereRender
{
namespace
{
// Construction reads the user's settings and preset folders and writes the
// process-wide settings record: one construction at a time. Renders and
// destruction run in parallel.
std::mutex constructionLock;

// The highest MIDI note. With kFirstKitNote it bounds how many sounds an instrument format can
// hold.
constexpr int kLastKitNote = 127;
const juce::String manifestName = "manifest.csv";
// readOldManifest() compares this line exactly. Changing it makes kits exported earlier
// unrecognised, and exporting over them then needs --force.
const juce::String manifestHeader = "group,name,file,samples,seconds,peak_dbfs";

// Quotes only where needed and doubles inner quotes: 5" tom becomes "5"" tom", which csvFields()
// turns back into the same text.
juce::String csvField(const juce::String& text)
{
    if (!text.containsAnyOf(",\"\n\r"))
        return text;
    return "\"" + text.replace("\"", "\"\"") + "\"";
}

// One line of our own CSV: fields, quoted where they hold a comma or quote.
juce::StringArray csvFields(const juce::String& line)
{
    juce::StringArray fields;
    juce::String field;
    bool quoted = false;
    for (auto p = line.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (quoted)
        {
            if (c != '"')
                field += c;
            else if (*(p + 1) == '"')
            {
                // Two quotes in a row inside a quoted field stand for one, so the second is
                // skipped. At the end of the line p + 1 is the terminating null, and the quote
                // closes the field instead.
                field += c;
                ++p;
            }
            else
                quoted = false;
        }
        else if (c == '"')
            quoted = true;
        else if (c == ',')
        {
            fields.add(field);
            field.clear();
        }
        else
            field += c;
    }
    // The last field has no comma after it, so it is added here. A line ending in a comma
    // therefore yields an empty last field.
    fields.add(field);
    return fields;
}

// A silent sound has a peak of minus infinity, which is spelled out here instead of being left to
// number formatting.
juce::String formatDb(float db)
{
    return std::isfinite(db) ? juce::String(db, 2) : juce::String("-inf");
}

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}

// A short list for a message: the first few, then how many more.
juce::String someOf(const juce::StringArray& items, int shown = 5)
{
    // With seven items and `shown` at 5, the text lists five and ends in " and 2 more".
    juce::StringArray first;
    for (int i = 0; i < juce::jmin(shown, items.size()); ++i)
        first.add(items[i]);
    auto text = first.joinIntoString(", ");
    if (items.size() > shown)
        text << " and " << (items.size() - shown) << " more";
    return text;
}

//==============================================================================
// Every file the export writes for these entries in these formats, relative
// to the kit folder.
juce::StringArray kitFiles(const std::vector<KitEntry>& entries, const juce::String& kit, const KitFormats& formats)
{
    // The one description of the kit's layout. The ownership check, the target check and the
    // cleanup all compare against it, so a file written but not listed here would count as foreign
    // on the next export.
    juce::StringArray paths{manifestName};
    for (const auto& e : entries)
        paths.add(e.relativePath);
    if (formats.sfz)
        paths.addArray(SfzKit::files(kit));
    if (formats.hydrogen)
        paths.addArray(HydrogenKit::files(entries, kit));
    if (formats.drumgizmo)
        paths.addArray(DrumGizmoKit::files(entries));
    return paths;
}

//==============================================================================
// The instrument files. Sound i of `written` plays on note kFirstKitNote + i.

std::vector<KitEntry> writtenEntries(const std::vector<KitEntry>& entries)
{
    // Keeps the list order, which fixes the notes. Call it only after the renders have finished,
    // since an entry not yet rendered also has an empty error.
    std::vector<KitEntry> written;
    for (const auto& entry : entries)
        if (entry.error.isEmpty())
            written.push_back(entry);
    return written;
}

// A format that was not asked for counts as success. The first one that fails ends the chain, so
// later formats are not written and `error` keeps that failure's reason.
bool writeInstruments(const KitSettings& settings, const std::vector<KitEntry>& entries, juce::StringArray& written,
                      juce::String& error)
{
    return (!settings.formats.sfz || SfzKit::write(settings, entries, written, error))
           && (!settings.formats.hydrogen || HydrogenKit::write(settings, entries, written, error))
           && (!settings.formats.drumgizmo || DrumGizmoKit::write(settings, entries, written, error));
}

//==============================================================================
// The folder before writing.

struct OldKit
{
    bool hasManifest = false;
    bool readable = false;                 // our header, every line parsed
    std::vector<KitEntry> entries;         // as listed
};

// There are three outcomes: no manifest, a manifest that is not ours, and a readable one.
// `entries` may be partly filled when parsing stops at a bad line, so callers must test `readable`
// before using it.
OldKit readOldManifest(const juce::File& folder)
{
    OldKit old;
    const auto manifest = folder.getChildFile(manifestName);
    if (!manifest.existsAsFile())
        return old;
    old.hasManifest = true;
    juce::StringArray lines;
    lines.addLines(manifest.loadFileAsString());
    lines.removeEmptyStrings();
    if (lines.isEmpty() || lines[0] != manifestHeader)
        return old;
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto fields = csvFields(lines[i]);
        // Only names a kit can hold: these paths may be deleted later.
        if (fields.size() != 6 || whyNotAFileName(fields[0]).isNotEmpty() || whyNotAFileName(fields[1]).isNotEmpty()
            || fields[2] != fields[0] + "/" + fields[1] + ".wav")
            return old;
        KitEntry entry;
        entry.group = fields[0];
        entry.name = fields[1];
        entry.relativePath = fields[2];
        old.entries.push_back(entry);
    }
    old.readable = true;
    return old;
}

// "group/name" identifies a sound without ambiguity, because neither part can hold a slash.
juce::StringArray soundsOf(const std::vector<KitEntry>& entries)
{
    juce::StringArray sounds;
    for (const auto& e : entries)
        sounds.add(e.group + "/" + e.name);
    return sounds;
}

// The hidden temporary a PendingFile makes beside its target, left behind
// when a run was killed: ".<stem>_temp<hex><ext>" names the target.
juce::String targetOfTemporary(const juce::String& relative)
{
    // "Kicks/.Deep_temp1a2f.wav" splits into folder "Kicks/", stem "Deep", hex "1a2f" and
    // extension ".wav", giving "Kicks/Deep.wav". The last "_temp" is the one that counts, so a
    // stem may contain "_temp" itself.
    const auto folder = relative.upToLastOccurrenceOf("/", true, false);
    const auto name = relative.fromLastOccurrenceOf("/", false, false);
    if (!name.startsWithChar('.') || !name.contains("_temp"))
        return {};
    const auto stem = name.substring(1).upToLastOccurrenceOf("_temp", false, false);
    auto rest = name.fromLastOccurrenceOf("_temp", false, false);
    const auto ext = rest.containsChar('.') ? rest.fromFirstOccurrenceOf(".", true, false) : juce::String();
    const auto hex = rest.upToFirstOccurrenceOf(".", false, false);
    // Keeps ordinary hidden files from being taken for temporaries: in ".Deep_template.wav" the
    // part after "_temp" is "late", which is not hex.
    if (hex.isEmpty() || !hex.containsOnly("0123456789abcdef"))
        return {};
    return folder + stem + ext;
}

// Files under `folder` (relative paths with '/') that are not in `ours`,
// nor temporaries of them; at most `limit`.
juce::StringArray filesNotIn(const juce::File& folder, const std::set<juce::String>& ours, int limit)
{
    // The separators are normalised because the paths in `ours` use '/', and a path with '\\'
    // would never match. Reaching `limit` ends the walk, which spares reading a large foreign
    // folder to the end.
    juce::StringArray others;
    for (const auto& item : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles))
    {
        const auto relative = item.getFile().getRelativePathFrom(folder).replaceCharacter('\\', '/');
        if (ours.count(relative) > 0 || ours.count(targetOfTemporary(relative)) > 0)
            continue;
        others.add(relative);
        if (others.size() >= limit)
            break;
    }
    return others;
}

// Subfolders count as content too, and the first item found settles the answer.
bool folderIsEmpty(const juce::File& folder)
{
    for (const auto& item : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
    {
        juce::ignoreUnused(item);
        return false;
    }
    return true;
}

// Another kit, or files the export would not write, are refused unless
// forced. `ours` gets every path of this kit's layout and of the old kit's,
// whose leftovers are removed after the export.
bool checkFolderOwnership(const KitSettings& settings, const std::vector<KitEntry>& entries,
                          std::set<juce::String>& ours, juce::String& error)
{
    const auto& folder = settings.folder;
    const KitFormats all;
    const auto addOurs = [&](const std::vector<KitEntry>& kitEntries) {
        for (const auto& path : kitFiles(kitEntries, settings.name, all))
            ours.insert(path);
        for (const auto& path : HydrogenKit::earlierFiles(kitEntries, settings.name))
            ours.insert(path);
    };
    // This comes before the early return because exportKit() needs `ours` for the cleanup even
    // when the folder does not exist yet.
    addOurs(entries);
    if (!folder.isDirectory())
        return true;

    // The old kit's paths are added before `force` is looked at. A forced export over another kit
    // can therefore still remove that kit's files.
    const auto old = readOldManifest(folder);
    if (old.readable)
        addOurs(old.entries);
    // With an empty set every file counts as foreign, so a limit of 1 simply asks whether there is
    // any file at all. A folder holding nothing but empty subfolders passes.
    if (settings.force || filesNotIn(folder, {}, 1).isEmpty())
        return true;

    const auto path = "'" + folder.getFullPathName() + "'";
    const juce::String force = "; --force writes the kit there anyway";
    if (!old.hasManifest)
    {
        error = path + " is not empty and holds no kit manifest (" + manifestName + "), so its files ("
                + someOf(filesNotIn(folder, {}, 6)) + ") were not written by a kit export" + force;
        return false;
    }
    if (!old.readable)
    {
        error = path + " holds a " + manifestName + " that is not a Quillmere kit manifest" + force;
        return false;
    }
    // Both lists are sorted so that a different order alone does not make another kit. The
    // comparison is case-sensitive. If the manifest lists A/x and A/y and this export has A/x and
    // A/z, then A/y is reported as gone and A/z as added.
    auto before = soundsOf(old.entries), after = soundsOf(entries);
    before.sort(false);
    after.sort(false);
    if (before != after)
    {
        juce::StringArray gone, added;
        for (const auto& s : before)
            if (!after.contains(s))
                gone.add(quoted(s));
        for (const auto& s : after)
            if (!before.contains(s))
                added.add(quoted(s));
        error = path + " holds another kit: its manifest lists " + juce::String(before.size()) + " sounds";
        if (!gone.isEmpty())
            error << ", among them " << someOf(gone) << ", which this export does not have";
        if (!added.isEmpty())
            error << (gone.isEmpty() ? ", " : "; ") << "this export adds " << someOf(added);
        error << force << " (and removes the other kit's files)";
        return false;
    }
    // The sounds match, so only foreign files are left to object to. A limit of 6 is one more than
    // someOf() shows, enough for the message to say that there are others.
    const auto others = filesNotIn(folder, ours, 6);
    if (!others.isEmpty())
    {
        error = path + " holds files that this kit export does not write: " + someOf(others) + force
                + " (and leaves those files alone)";
        return false;
    }
    return true;
}

// Every file the export writes can be created: no file where a folder is
// needed, no folder where a file goes, and the nearest existing folder
// writable. Checked before the first file is written.
bool checkTargets(const juce::File& folder, const juce::StringArray& relativePaths, juce::String& error)
{
    std::set<juce::String> checkedFolders;
    const auto checkFolder = [&](const juce::File& dir) {
        // Many sounds share a folder, so each folder is examined once. Answering true for a repeat
        // is right because a failure ends the whole check at once.
        if (!checkedFolders.insert(dir.getFullPathName()).second)
            return true;
        // Climbs to the nearest path that exists: for /kits/new/Kicks with only /kits present,
        // /kits is tested. A root folder is its own parent, which ends the loop.
        auto existing = dir;
        while (!existing.exists() && existing.getParentDirectory() != existing)
            existing = existing.getParentDirectory();
        if (!existing.isDirectory())
        {
            error = "cannot write '" + dir.getFullPathName() + "': '" + existing.getFullPathName()
                    + "' is a file, not a folder";
            return false;
        }
        // access() rather than File::hasWriteAccess, which answers yes to root
        // everywhere, also where the kernel says no.
        if (::access(existing.getFullPathName().toRawUTF8(), W_OK) != 0)
        {
            error = "cannot write into '" + existing.getFullPathName() + "': permission denied";
            return false;
        }
        return true;
    };
    if (!checkFolder(folder))
        return false;
    for (const auto& relative : relativePaths)
    {
        const auto target = folder.getChildFile(relative);
        if (target.isDirectory())
        {
            error = "cannot write '" + target.getFullPathName() + "': it is a folder";
            return false;
        }
        if (target.exists() && ::access(target.getFullPathName().toRawUTF8(), W_OK) != 0)
        {
            error = "cannot write '" + target.getFullPathName() + "': permission denied";
            return false;
        }
        if (!checkFolder(target.getParentDirectory()))
            return false;
    }
    return true;
}

// Removes this kit's files that the export did not write this time, then
// the folders that leaves empty (never the kit folder itself).
void removeLeftovers(const juce::File& folder, const std::set<juce::String>& ours, const juce::StringArray& written)
{
    // Must run after all workers have finished, because it deletes temporaries of any path in
    // `ours`, including one still being written. Files outside `ours` are not touched.
    std::set<juce::String> now(written.begin(), written.end());
    std::set<juce::String> emptied;
    for (const auto& item : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles))
    {
        const auto relative = item.getFile().getRelativePathFrom(folder).replaceCharacter('\\', '/');
        const auto target = targetOfTemporary(relative);
        const bool leftover = (ours.count(relative) > 0 && now.count(relative) == 0) || ours.count(target) > 0;
        if (leftover && item.getFile().deleteFile())
            emptied.insert(item.getFile().getParentDirectory().getFullPathName());
    }
    // Climbs from each folder that lost a file. Losing the last file in
    // drumgizmo/instruments/Kicks removes Kicks, then instruments and drumgizmo if they are empty
    // as well. isAChildOf() is false for the kit folder, so the climb stops below it.
    for (auto dir : emptied)
        for (juce::File d(dir); d.isAChildOf(folder) && folderIsEmpty(d); d = d.getParentDirectory())
            d.deleteFile();
}

// The sound as the editor's export renders it (OneShotRender), at the kit's
// rate and tempo, so a kit WAV and a WAV dragged out of the plug-in are the
// same one-shot. The processor only reads the preset into parameter values.
void renderEntry(const KitSettings& settings, KitEntry& entry)
{
    // Declared outside the locked block so that the processor outlives the lock, which covers
    // nothing but the construction.
    std::unique_ptr<QuillmereAudioProcessor> processor;
    {
        std::lock_guard<std::mutex> guard(constructionLock);
        processor = std::make_unique<QuillmereAudioProcessor>();
    }

    juce::String error;
    if (loadPreset(*processor, settings.root, entry.group, entry.name, error))
    {
        // Overrides come after the preset is loaded, otherwise loading would replace them.
        applyOverrides(*processor, settings.overrides);
        auto request = processor->makeOneShotRequest();
        // The processor is gone before the render starts, so the request must carry everything the
        // render needs. It also keeps each worker from holding a whole processor during the long
        // part.
        processor.reset();
        request.sampleRate = settings.render.rate;
        request.tempo = settings.render.tempo;
        request.blockSize = settings.render.blockSize;
        auto shot = OneShotRender::Render(request);

        const int length = static_cast<int>(shot.numSamples());
        // The buffer refers to the samples in `shot` without copying them, so `shot` must stay
        // alive and unchanged until the WAV is written.
        float* channels[] = {shot.left.data(), shot.right.data()};
        const juce::AudioBuffer<float> audio(channels, 2, length);
        entry.samples = length;
        entry.peakDb = measureLevels(audio).peakDb;
        entry.reachedLimit = shot.reachedLimit;

        const auto target = settings.folder.getChildFile(entry.relativePath);
        if (KitWriting::makeParentFolder(target, error))
        {
            // commit() is reached only after the whole WAV was written, so a failed write does not
            // replace an existing file.
            PendingFile file(target);
            if (writeWav(file, audio, shot.sampleRate, settings.format, error))
                file.commit(error);
        }
    }
    // Stays empty when every step succeeded. Any text here drops the sound from the instruments
    // and the manifest, while the other sounds carry on.
    entry.error = error;
}

// Names that would meet on a file system that ignores case (Windows, macOS).
juce::StringArray sameIgnoringCase(const juce::StringArray& names, const juce::String& prefix)
{
    // Groups the names by their lower-case form. "Kick" and "kick" share one key and come back as
    // one clash naming both; `prefix` only makes the message clearer.
    std::map<juce::String, juce::StringArray> byFolded;
    for (const auto& name : names)
        byFolded[name.toLowerCase()].add(quoted(prefix + name));
    juce::StringArray clashes;
    for (const auto& [folded, group] : byFolded)
        if (group.size() > 1)
            clashes.add(group.joinIntoString(" and "));
    return clashes;
}
} // namespace

// "SFZ, wav" selects sfz alone: case and spaces are ignored, and wav sets no flag because the WAVs
// are written in any case. `formats` is assigned at the very end, so it is unchanged after an
// error.
bool parseKitFormats(const juce::String& text, KitFormats& formats, juce::String& error)
{
    juce::StringArray names;
    names.addTokens(text, ",", "");
    names.trim();
    names.removeEmptyStrings();
    if (names.isEmpty())
    {
        error = "no kit format given (use wav, sfz, hydrogen, drumgizmo, comma-separated)";
        return false;
    }
    KitFormats chosen{false, false, false};
    for (const auto& name : names)
    {
        const auto lower = name.toLowerCase();
        if (lower == "sfz")
            chosen.sfz = true;
        else if (lower == "hydrogen")
            chosen.hydrogen = true;
        else if (lower == "drumgizmo")
            chosen.drumgizmo = true;
        else if (lower != "wav")
        {
            error = "unknown kit format \"" + name + "\" (use wav, sfz, hydrogen, drumgizmo, comma-separated)";
            return false;
        }
    }
    formats = chosen;
    return true;
}

juce::String describe(const KitFormats& formats)
{
    juce::StringArray names{"wav"};
    if (formats.sfz)
        names.add("sfz");
    if (formats.hydrogen)
        names.add("hydrogen");
    if (formats.drumgizmo)
        names.add("drumgizmo");
    return names.joinIntoString(", ");
}

// exportKit() returns true even when sounds or instrument files failed, so callers need this to
// learn whether the kit is complete.
bool KitReport::ok() const
{
    if (writeError.isNotEmpty())
        return false;
    for (const auto& entry : entries)
        if (entry.error.isNotEmpty())
            return false;
    return true;
}

// Naming problems are collected and reported together, so the user can rename everything in one
// go, whereas an unknown group fails at once. `entries` may already be filled when this returns
// false.
bool listKitEntries(const KitSettings& settings, std::vector<KitEntry>& entries, juce::String& error)
{
    const auto& root = settings.root;
    const auto groups = root.getGroups();
    const auto unusableGroups = root.getUnusableGroups();
    const auto rootPath = "'" + root.folder.getFullPathName() + "'";
    juce::StringArray problems;
    for (const auto& wanted : settings.groups)
    {
        if (groups.contains(wanted))
            continue;
        if (unusableGroups.contains(wanted))
            problems.add("the group " + quoted(wanted) + " " + whyNotAFileName(wanted));
        else
        {
            error = "no preset group " + quoted(wanted) + " in " + rootPath
                    + "; groups: " + (groups.isEmpty() ? juce::String("(none)") : listChoices(groups));
            return false;
        }
    }
    // Without a group filter the whole root is exported, so each unusable group is a problem. With
    // a filter, only the groups asked for were checked above.
    if (settings.groups.isEmpty())
        for (const auto& group : unusableGroups)
            problems.add("the group " + quoted(group) + " " + whyNotAFileName(group));

    juce::StringArray chosen;
    // Walks the root's groups, not the requested ones, so the order of the --group options does
    // not change the notes and a group named twice is exported once.
    for (const auto& group : groups)
        if (settings.groups.isEmpty() || settings.groups.contains(group))
            chosen.add(group);
    problems.addArray(sameIgnoringCase(chosen, {}));

    entries.clear();
    for (const auto& group : chosen)
    {
        for (const auto& name : root.getUnusablePresets(group))
            problems.add(quoted(group + "/" + name) + " " + whyNotAFileName(name));
        const auto names = root.getPresets(group);
        problems.addArray(sameIgnoringCase(names, group + "/"));
        for (const auto& name : names)
        {
            KitEntry entry;
            entry.group = group;
            entry.name = name;
            entry.relativePath = group + "/" + name + ".wav";
            entries.push_back(entry);
        }
    }
    if (settings.formats.sfz)
        problems.addArray(SfzKit::problems(entries));
    if (settings.formats.hydrogen)
        problems.addArray(HydrogenKit::problems(entries));

    if (!problems.isEmpty())
    {
        error = "cannot export these names as files on every system (Windows, macOS, Linux); rename them in "
                + rootPath + ": " + problems.joinIntoString("; ");
        return false;
    }
    if (entries.empty())
    {
        error = "no presets to export in "
                + (settings.groups.size() == 1 ? "'" + root.folder.getChildFile(settings.groups[0]).getFullPathName() + "'"
                                               : rootPath);
        return false;
    }
    const bool instruments = settings.formats.sfz || settings.formats.hydrogen || settings.formats.drumgizmo;
    // Both ends count, hence the + 1: a first note of 36 would leave room for 92 sounds. WAVs
    // alone need no notes and have no such limit.
    const int room = kLastKitNote - kFirstKitNote + 1;
    if (instruments && static_cast<int>(entries.size()) > room)
    {
        error = juce::String(static_cast<int>(entries.size())) + " sounds do not fit on MIDI notes "
                + juce::String(kFirstKitNote) + " to " + juce::String(kLastKitNote) + " (at most " + juce::String(room)
                + "): choose fewer groups with --group, or --kit-formats wav";
        return false;
    }
    return true;
}

// Failed sounds are left out, so the next export sees a kit without them. The length in seconds
// comes from samples and rate: 22050 samples at 44100 give 0.500000.
juce::String manifestCsv(const std::vector<KitEntry>& entries, double rate)
{
    juce::String text = manifestHeader + "\n";
    for (const auto& entry : entries)
    {
        if (entry.error.isNotEmpty())
            continue;
        text << csvField(entry.group) << "," << csvField(entry.name) << "," << csvField(entry.relativePath) << ","
             << juce::String(entry.samples) << "," << juce::String(static_cast<double>(entry.samples) / rate, 6) << ","
             << formatDb(entry.peakDb) << "\n";
    }
    return text;
}

// Returns false only for problems found before rendering, with the reason in `error`. From then on
// it returns true, and failures are in the report's entries and writeError.
bool exportKit(const KitSettings& settings, KitReport& report, juce::String& error,
               const std::function<void(int done, int total)>& progress)
{
    if (!listKitEntries(settings, report.entries, error))
        return false;
    if (settings.folder.exists() && !settings.folder.isDirectory())
    {
        error = "cannot write the kit into '" + settings.folder.getFullPathName() + "': it is a file";
        return false;
    }
    // Filled by the ownership check and kept until the cleanup, which deletes nothing outside it.
    std::set<juce::String> ours;
    if (!checkFolderOwnership(settings, report.entries, ours, error))
        return false;
    const auto targets = kitFiles(report.entries, settings.name, settings.formats);
    if (!checkTargets(settings.folder, targets, error))
        return false;
    if (!settings.folder.isDirectory() && !settings.folder.createDirectory())
    {
        error = "cannot create the kit folder '" + settings.folder.getFullPathName() + "'";
        return false;
    }

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const int total = static_cast<int>(report.entries.size());
    int jobs = settings.jobs > 0 ? settings.jobs : static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency() may return 0, which is raised to 1, and more threads than sounds
    // would be idle: 8 jobs for 3 sounds become 3. `total` is at least 1 here because an empty
    // list was refused.
    jobs = juce::jlimit(1, total, jobs);
    report.jobs = jobs;

    // Workers take the next preset in list order; each entry is written by
    // one worker only, and the manifest is built from the list afterwards,
    // so the finishing order never shows in the output.
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex progressLock;
    auto work = [&] {
        // The atomic increment hands out each index once, so no two workers touch the same entry
        // and the vector needs no lock. It must not be resized while they run.
        for (int i = next++; i < total; i = next++)
        {
            renderEntry(settings, report.entries[static_cast<size_t>(i)]);
            // `progress` runs on the worker's thread, one call at a time. The count is taken
            // before the lock, so two calls can arrive in swapped order.
            const int finished = ++done;
            if (progress)
            {
                std::lock_guard<std::mutex> guard(progressLock);
                progress(finished, total);
            }
        }
    };
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread works too; with one job no thread is created.
    for (int j = 1; j < jobs; ++j)
        workers.emplace_back(work);
    work();
    for (auto& worker : workers)
        worker.join();

    // The instruments and the manifest list only what was written, so a
    // preset that failed leaves no gap in the keys.
    const auto written = writtenEntries(report.entries);
    // With no sound rendered the instruments are skipped and the manifest holds just its header. A
    // failure here returns before the cleanup, so files from an earlier export stay.
    if ((!written.empty() && !writeInstruments(settings, written, report.written, report.writeError))
        || !KitWriting::writeText(settings.folder.getChildFile(manifestName), manifestCsv(report.entries, settings.render.rate),
                      report.writeError))
        return true;
    // A sound that failed this time is not in the written list, so its WAV from an earlier export
    // is removed as well. If all failed, the formats are switched off here, and old instrument
    // files go too.
    removeLeftovers(settings.folder, ours,
                    kitFiles(written, settings.name, written.empty() ? KitFormats{false, false, false} : settings.formats));
    report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return true;
}
} // namespace QuillmereRender
