#include "KitExport.h"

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

constexpr int kLastKitNote = 127;
const juce::String manifestName = "manifest.csv";
const juce::String manifestHeader = "group,name,file,samples,seconds,peak_dbfs";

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
    fields.add(field);
    return fields;
}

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
    juce::StringArray first;
    for (int i = 0; i < juce::jmin(shown, items.size()); ++i)
        first.add(items[i]);
    auto text = first.joinIntoString(", ");
    if (items.size() > shown)
        text << " and " << (items.size() - shown) << " more";
    return text;
}

juce::String xmlEscaped(const juce::String& text)
{
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\"", "&quot;").replace("'", "&apos;");
}

juce::String rateText(double rate)
{
    return juce::String(juce::roundToInt(rate));
}

//==============================================================================
// Where everything goes, relative to the kit folder.
namespace Layout
{
juce::String sfz(const juce::String& kit) { return kit + ".sfz"; }
juce::String hydrogenFolder(const juce::String& kit) { return "hydrogen/" + kit; }
juce::String hydrogenPackage(const juce::String& kit) { return "hydrogen/" + kit + ".h2drumkit"; }
const juce::String drumgizmoKit = "drumgizmo/drumkit.xml";
const juce::String drumgizmoMidimap = "drumgizmo/midimap.xml";
juce::String drumgizmoInstrument(const KitEntry& e) { return "drumgizmo/instruments/" + e.group + "/" + e.name + ".xml"; }

// Every file the export writes for these entries in these formats.
juce::StringArray files(const std::vector<KitEntry>& entries, const juce::String& kit, const KitFormats& formats)
{
    juce::StringArray paths{manifestName};
    for (const auto& e : entries)
        paths.add(e.relativePath);
    if (formats.sfz)
        paths.add(sfz(kit));
    if (formats.hydrogen)
    {
        paths.add(hydrogenFolder(kit) + "/drumkit.xml");
        for (const auto& e : entries)
            paths.add(hydrogenFolder(kit) + "/" + e.relativePath);
        paths.add(hydrogenPackage(kit));
    }
    if (formats.drumgizmo)
    {
        paths.add(drumgizmoKit);
        paths.add(drumgizmoMidimap);
        for (const auto& e : entries)
            paths.add(drumgizmoInstrument(e));
    }
    return paths;
}
} // namespace Layout

//==============================================================================
// The instrument files. Sound i of `written` plays on note kFirstKitNote + i.

std::vector<KitEntry> writtenEntries(const std::vector<KitEntry>& entries)
{
    std::vector<KitEntry> written;
    for (const auto& entry : entries)
        if (entry.error.isEmpty())
            written.push_back(entry);
    return written;
}

juce::String sfzText(const std::vector<KitEntry>& entries, const juce::String& kit, double rate)
{
    juce::String text;
    text << "// " << kit << ": " << static_cast<int>(entries.size()) << " one-shots at " << rateText(rate)
         << " Hz from Quillmere presets, written by quillmere-render.\n"
         << "// One key per sound from " << kFirstKitNote << "; sample paths are relative to this file.\n";
    juce::String group;
    int note = kFirstKitNote;
    for (const auto& e : entries)
    {
        if (note == kFirstKitNote || e.group != group)
        {
            group = e.group;
            // One opcode per line: values may hold spaces.
            text << "\n<group>\ngroup_label=" << group << "\nloop_mode=one_shot\n";
        }
        text << "<region>\nkey=" << note++ << "\nregion_label=" << e.name << "\nsample=" << e.relativePath << "\n";
    }
    return text;
}

// Hydrogen checks drumkit.xml against its schema, in which the order of the
// elements matters.
juce::String hydrogenDrumkitXml(const std::vector<KitEntry>& entries, const juce::String& kit, double rate)
{
    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<drumkit_info xmlns=\"http://www.hydrogen-music.org/drumkit\">\n"
      << " <name>" << xmlEscaped(kit) << "</name>\n"
      << " <author></author>\n"
      << " <info>" << static_cast<int>(entries.size()) << " one-shots at " << rateText(rate)
      << " Hz from Quillmere presets, written by quillmere-render.</info>\n"
      << " <license></license>\n"
      << " <image></image>\n"
      << " <imageLicense></imageLicense>\n"
      << " <componentList>\n"
      << "  <drumkitComponent>\n   <id>0</id>\n   <name>Main</name>\n   <volume>1</volume>\n  </drumkitComponent>\n"
      << " </componentList>\n"
      << " <instrumentList>\n";
    int id = 0;
    for (const auto& e : entries)
    {
        x << "  <instrument>\n"
          << "   <id>" << id << "</id>\n"
          << "   <name>" << xmlEscaped(e.name) << "</name>\n"
          << "   <volume>1</volume>\n"
          << "   <isMuted>false</isMuted>\n"
          << "   <isSoloed>false</isSoloed>\n"
          << "   <pan>0</pan>\n"
          << "   <pitchOffset>0</pitchOffset>\n"
          << "   <randomPitchFactor>0</randomPitchFactor>\n"
          << "   <gain>1</gain>\n"
          << "   <applyVelocity>true</applyVelocity>\n"
          << "   <filterActive>false</filterActive>\n"
          << "   <filterCutoff>1</filterCutoff>\n"
          << "   <filterResonance>0</filterResonance>\n"
          << "   <Attack>0</Attack>\n"
          << "   <Decay>0</Decay>\n"
          << "   <Sustain>1</Sustain>\n"
          << "   <Release>1000</Release>\n"
          << "   <muteGroup>-1</muteGroup>\n"
          << "   <midiOutChannel>-1</midiOutChannel>\n"
          << "   <midiOutNote>" << (kFirstKitNote + id) << "</midiOutNote>\n"
          << "   <isStopNote>false</isStopNote>\n"
          << "   <sampleSelectionAlgo>VELOCITY</sampleSelectionAlgo>\n"
          << "   <isHihat>-1</isHihat>\n"
          << "   <lower_cc>0</lower_cc>\n"
          << "   <higher_cc>127</higher_cc>\n"
          << "   <FX1Level>0</FX1Level>\n   <FX2Level>0</FX2Level>\n   <FX3Level>0</FX3Level>\n   <FX4Level>0</FX4Level>\n"
          << "   <instrumentComponent>\n"
          << "    <component_id>0</component_id>\n"
          << "    <gain>1</gain>\n"
          << "    <layer>\n"
          << "     <filename>" << xmlEscaped(e.relativePath) << "</filename>\n"
          << "     <min>0</min>\n     <max>1</max>\n     <gain>1</gain>\n     <pitch>0</pitch>\n"
          << "    </layer>\n"
          << "   </instrumentComponent>\n"
          << "  </instrument>\n";
        ++id;
    }
    x << " </instrumentList>\n</drumkit_info>\n";
    return x;
}

// DrumGizmo names instruments in its MIDI map: "group/name" is unique, since
// neither part may hold a slash.
juce::String drumgizmoName(const KitEntry& e)
{
    return e.group + "/" + e.name;
}

juce::String drumgizmoDrumkitXml(const std::vector<KitEntry>& entries, const juce::String& kit, double rate)
{
    juce::String x;
    // Without samplerate DrumGizmo takes 44100 and would play every sample
    // at the wrong speed.
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<drumkit version=\"2.0\" name=\"" << xmlEscaped(kit) << "\" samplerate=\"" << rateText(rate) << "\">\n"
      << "  <metadata>\n"
      << "    <title>" << xmlEscaped(kit) << "</title>\n"
      << "    <description>" << static_cast<int>(entries.size()) << " one-shots at " << rateText(rate)
      << " Hz from Quillmere presets, written by quillmere-render.</description>\n"
      << "  </metadata>\n"
      << "  <channels>\n    <channel name=\"Left\"/>\n    <channel name=\"Right\"/>\n  </channels>\n"
      << "  <instruments>\n";
    for (const auto& e : entries)
        x << "    <instrument name=\"" << xmlEscaped(drumgizmoName(e)) << "\" file=\""
          << xmlEscaped(Layout::drumgizmoInstrument(e).fromFirstOccurrenceOf("drumgizmo/", false, false)) << "\">\n"
          << "      <channelmap in=\"Left\" out=\"Left\" main=\"true\"/>\n"
          << "      <channelmap in=\"Right\" out=\"Right\" main=\"true\"/>\n"
          << "    </instrument>\n";
    x << "  </instruments>\n</drumkit>\n";
    return x;
}

// The instrument file sits three folders below the kit folder
// (drumgizmo/instruments/<group>/) and plays the kit's own WAV.
juce::String drumgizmoInstrumentXml(const KitEntry& e)
{
    const auto sample = xmlEscaped("../../../" + e.relativePath);
    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<instrument version=\"2.0\" name=\"" << xmlEscaped(drumgizmoName(e)) << "\">\n"
      << "  <samples>\n"
      << "    <sample name=\"" << xmlEscaped(e.name) << "\" power=\"1\">\n"
      << "      <audiofile channel=\"Left\" file=\"" << sample << "\" filechannel=\"1\"/>\n"
      << "      <audiofile channel=\"Right\" file=\"" << sample << "\" filechannel=\"2\"/>\n"
      << "    </sample>\n"
      << "  </samples>\n"
      << "</instrument>\n";
    return x;
}

juce::String drumgizmoMidimapXml(const std::vector<KitEntry>& entries)
{
    juce::String x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<midimap>\n";
    int note = kFirstKitNote;
    for (const auto& e : entries)
        x << "  <map note=\"" << note++ << "\" instr=\"" << xmlEscaped(drumgizmoName(e)) << "\"/>\n";
    return x + "</midimap>\n";
}

//==============================================================================
// A tar.gz with fixed owners, modes and times, so that the same kit always
// packs to the same bytes.
class TarWriter
{
public:
    explicit TarWriter(juce::OutputStream& destination)
        : gzip(destination, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP)
    {
    }

    bool addFolder(const juce::String& path) { return header(path + "/", '5', 0); }

    bool addFile(const juce::String& path, const juce::File& source)
    {
        juce::FileInputStream in(source);
        if (!in.openedOk())
            return false;
        const auto size = in.getTotalLength();
        if (!header(path, '0', size))
            return false;
        if (gzip.writeFromInputStream(in, -1) != size)
            return false;
        return pad(size);
    }

    bool addText(const juce::String& path, const juce::String& text)
    {
        const auto size = static_cast<juce::int64>(text.getNumBytesAsUTF8());
        return header(path, '0', size) && gzip.write(text.toRawUTF8(), static_cast<size_t>(size)) && pad(size);
    }

    bool finish()
    {
        char zeros[1024] = {};
        const bool ok = gzip.write(zeros, sizeof(zeros));
        gzip.flush();
        return ok;
    }

private:
    static void octal(char* field, int width, juce::int64 value)
    {
        // width - 1 digits and a NUL.
        for (int i = width - 2; i >= 0; --i)
        {
            field[i] = static_cast<char>('0' + (value & 7));
            value >>= 3;
        }
        field[width - 1] = 0;
    }

    // ustar: a path longer than 100 bytes is split at a slash into a prefix
    // of up to 155 bytes and a name of up to 100; longer paths go into a
    // pax extended header first.
    static bool splitPath(const juce::String& path, std::string& prefix, std::string& name)
    {
        const std::string p = path.toStdString();
        if (p.size() <= 100)
        {
            prefix.clear();
            name = p;
            return true;
        }
        for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1))
            if (slash <= 155 && p.size() - slash - 1 <= 100 && p.size() - slash - 1 > 0)
            {
                prefix = p.substr(0, slash);
                name = p.substr(slash + 1);
                return true;
            }
        return false;
    }

    bool block(char type, const std::string& prefix, const std::string& name, juce::int64 size)
    {
        char h[512] = {};
        std::memcpy(h, name.data(), juce::jmin<size_t>(name.size(), 100));
        octal(h + 100, 8, type == '5' ? 0755 : 0644);
        octal(h + 108, 8, 0);
        octal(h + 116, 8, 0);
        octal(h + 124, 12, size);
        octal(h + 136, 12, 0);
        std::memset(h + 148, ' ', 8);
        h[156] = type;
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        std::memcpy(h + 345, prefix.data(), juce::jmin<size_t>(prefix.size(), 155));
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        octal(h + 148, 7, sum);
        h[155] = ' ';
        return gzip.write(h, sizeof(h));
    }

    bool header(const juce::String& path, char type, juce::int64 size)
    {
        std::string prefix, name;
        if (!splitPath(path, prefix, name))
        {
            // "LEN path=VALUE\n", where LEN counts itself.
            const std::string value = " path=" + path.toStdString() + "\n";
            size_t length = value.size() + 1;
            while (std::to_string(length).size() + value.size() != length)
                ++length;
            const std::string record = std::to_string(length) + value;
            if (!block('x', {}, "PaxHeader", static_cast<juce::int64>(record.size()))
                || !gzip.write(record.data(), record.size()) || !pad(static_cast<juce::int64>(record.size())))
                return false;
            prefix.clear();
            name = path.toStdString().substr(0, 100);
        }
        return block(type, prefix, name, size);
    }

    bool pad(juce::int64 size)
    {
        const auto rest = static_cast<size_t>((512 - size % 512) % 512);
        const char zeros[512] = {};
        return rest == 0 || gzip.write(zeros, rest);
    }

    juce::GZIPCompressorOutputStream gzip;
};

//==============================================================================
// Writing the files.

bool makeParentFolder(const juce::File& file, juce::String& error)
{
    const auto folder = file.getParentDirectory();
    // Two workers of one group may make its folder at the same moment; the
    // one whose mkdir loses the race finds the folder there.
    if (!folder.createDirectory() && !folder.isDirectory())
    {
        error = "cannot create the folder '" + folder.getFullPathName() + "'";
        return false;
    }
    return true;
}

bool writeText(const juce::File& target, const juce::String& text, juce::String& error)
{
    if (!makeParentFolder(target, error))
        return false;
    PendingFile file(target);
    if (!file.getTemporary().replaceWithText(text, false, false, "\n"))
    {
        error = "cannot write '" + target.getFullPathName() + "'";
        return false;
    }
    return file.commit(error);
}

bool copyFile(const juce::File& source, const juce::File& target, juce::String& error)
{
    if (!makeParentFolder(target, error))
        return false;
    PendingFile file(target);
    if (!source.copyFileTo(file.getTemporary()))
    {
        error = "cannot copy '" + source.getFullPathName() + "' to '" + target.getFullPathName() + "'";
        return false;
    }
    return file.commit(error);
}

bool writeHydrogenPackage(const juce::File& kitFolder, const juce::String& kit,
                          const std::vector<KitEntry>& entries, const juce::File& target, juce::String& error)
{
    if (!makeParentFolder(target, error))
        return false;
    PendingFile file(target);
    bool ok = true;
    {
        juce::FileOutputStream out(file.getTemporary());
        if (out.failedToOpen())
        {
            error = "cannot write '" + target.getFullPathName() + "': " + out.getStatus().getErrorMessage();
            return false;
        }
        out.setPosition(0);
        out.truncate();
        TarWriter tar(out);
        // The kit folder is the first entry: Hydrogen installs the package
        // by unpacking it into its drumkits folder.
        ok = tar.addFolder(kit) && tar.addFile(kit + "/drumkit.xml", kitFolder.getChildFile("drumkit.xml"));
        juce::String group;
        for (const auto& e : entries)
        {
            if (!ok)
                break;
            if (e.group != group)
            {
                group = e.group;
                ok = tar.addFolder(kit + "/" + group);
            }
            ok = ok && tar.addFile(kit + "/" + e.relativePath, kitFolder.getChildFile(e.relativePath));
        }
        ok = ok && tar.finish();
        out.flush();
        ok = ok && out.getStatus().wasOk();
    }
    if (!ok)
    {
        error = "writing '" + target.getFullPathName() + "' failed (disk full?)";
        return false;
    }
    return file.commit(error);
}

bool writeInstruments(const KitSettings& settings, const std::vector<KitEntry>& entries, juce::StringArray& written,
                      juce::String& error)
{
    const auto& kit = settings.name;
    const auto rate = settings.render.rate;
    const auto at = [&](const juce::String& relative) { return settings.folder.getChildFile(relative); };

    if (settings.formats.sfz)
    {
        if (!writeText(at(Layout::sfz(kit)), sfzText(entries, kit, rate), error))
            return false;
        written.add(at(Layout::sfz(kit)).getFullPathName());
    }
    if (settings.formats.hydrogen)
    {
        const auto folder = at(Layout::hydrogenFolder(kit));
        // Hydrogen installs a kit by copying its folder: it holds its own samples.
        for (const auto& e : entries)
            if (!copyFile(at(e.relativePath), folder.getChildFile(e.relativePath), error))
                return false;
        if (!writeText(folder.getChildFile("drumkit.xml"), hydrogenDrumkitXml(entries, kit, rate), error)
            || !writeHydrogenPackage(folder, kit, entries, at(Layout::hydrogenPackage(kit)), error))
            return false;
        written.add(folder.getFullPathName());
        written.add(at(Layout::hydrogenPackage(kit)).getFullPathName());
    }
    if (settings.formats.drumgizmo)
    {
        for (const auto& e : entries)
            if (!writeText(at(Layout::drumgizmoInstrument(e)), drumgizmoInstrumentXml(e), error))
                return false;
        if (!writeText(at(Layout::drumgizmoMidimap), drumgizmoMidimapXml(entries), error)
            || !writeText(at(Layout::drumgizmoKit), drumgizmoDrumkitXml(entries, kit, rate), error))
            return false;
        written.add(at(Layout::drumgizmoKit).getFullPathName());
        written.add(at(Layout::drumgizmoMidimap).getFullPathName());
    }
    return true;
}

//==============================================================================
// The folder before writing.

struct OldKit
{
    bool hasManifest = false;
    bool readable = false;                 // our header, every line parsed
    std::vector<KitEntry> entries;         // as listed
};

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
    const auto folder = relative.upToLastOccurrenceOf("/", true, false);
    const auto name = relative.fromLastOccurrenceOf("/", false, false);
    if (!name.startsWithChar('.') || !name.contains("_temp"))
        return {};
    const auto stem = name.substring(1).upToLastOccurrenceOf("_temp", false, false);
    auto rest = name.fromLastOccurrenceOf("_temp", false, false);
    const auto ext = rest.containsChar('.') ? rest.fromFirstOccurrenceOf(".", true, false) : juce::String();
    const auto hex = rest.upToFirstOccurrenceOf(".", false, false);
    if (hex.isEmpty() || !hex.containsOnly("0123456789abcdef"))
        return {};
    return folder + stem + ext;
}

// Files under `folder` (relative paths with '/') that are not in `ours`,
// nor temporaries of them; at most `limit`.
juce::StringArray filesNotIn(const juce::File& folder, const std::set<juce::String>& ours, int limit)
{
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
    for (const auto& path : Layout::files(entries, settings.name, all))
        ours.insert(path);
    if (!folder.isDirectory())
        return true;

    const auto old = readOldManifest(folder);
    if (old.readable)
        for (const auto& p : Layout::files(old.entries, settings.name, all))
            ours.insert(p);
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
        if (!checkedFolders.insert(dir.getFullPathName()).second)
            return true;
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
    for (auto dir : emptied)
        for (juce::File d(dir); d.isAChildOf(folder) && folderIsEmpty(d); d = d.getParentDirectory())
            d.deleteFile();
}

void renderEntry(const KitSettings& settings, KitEntry& entry)
{
    std::unique_ptr<QuillmereAudioProcessor> processor;
    {
        std::lock_guard<std::mutex> guard(constructionLock);
        processor = std::make_unique<QuillmereAudioProcessor>();
    }
    prepareProcessor(*processor, settings.render);

    juce::String error;
    if (loadPreset(*processor, settings.root, entry.group, entry.name, error))
    {
        applyOverrides(*processor, settings.overrides);
        auto result = render(*processor, oneShot(settings.render.tempo), settings.render);
        entry.samples = result.audio.getNumSamples();
        entry.peakDb = measureLevels(result.audio).peakDb;
        entry.hitTailCap = result.hitTailCap;

        const auto target = settings.folder.getChildFile(entry.relativePath);
        if (makeParentFolder(target, error))
        {
            PendingFile file(target);
            if (writeWav(file, result.audio, settings.render.rate, settings.format, error))
                file.commit(error);
        }
    }
    entry.error = error;
}

// Names that would meet on a file system that ignores case (Windows, macOS).
juce::StringArray sameIgnoringCase(const juce::StringArray& names, const juce::String& prefix)
{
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

bool KitReport::ok() const
{
    if (writeError.isNotEmpty())
        return false;
    for (const auto& entry : entries)
        if (entry.error.isNotEmpty())
            return false;
    return true;
}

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
    if (settings.groups.isEmpty())
        for (const auto& group : unusableGroups)
            problems.add("the group " + quoted(group) + " " + whyNotAFileName(group));

    juce::StringArray chosen;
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
        for (const auto& e : entries)
            if (e.group.containsChar('=') || e.name.containsChar('='))
                problems.add(quoted(e.group + "/" + e.name) + " contains '=', which an SFZ file cannot hold in a "
                             "sample path");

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
    std::set<juce::String> ours;
    if (!checkFolderOwnership(settings, report.entries, ours, error))
        return false;
    const auto targets = Layout::files(report.entries, settings.name, settings.formats);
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
    jobs = juce::jlimit(1, total, jobs);
    report.jobs = jobs;

    // Workers take the next preset in list order; each entry is written by
    // one worker only, and the manifest is built from the list afterwards,
    // so the finishing order never shows in the output.
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex progressLock;
    auto work = [&] {
        for (int i = next++; i < total; i = next++)
        {
            renderEntry(settings, report.entries[static_cast<size_t>(i)]);
            const int finished = ++done;
            if (progress)
            {
                std::lock_guard<std::mutex> guard(progressLock);
                progress(finished, total);
            }
        }
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < jobs; ++j)
        workers.emplace_back(work);
    work();
    for (auto& worker : workers)
        worker.join();

    // The instruments and the manifest list only what was written, so a
    // preset that failed leaves no gap in the keys.
    const auto written = writtenEntries(report.entries);
    if ((!written.empty() && !writeInstruments(settings, written, report.written, report.writeError))
        || !writeText(settings.folder.getChildFile(manifestName), manifestCsv(report.entries, settings.render.rate),
                      report.writeError))
        return true;
    removeLeftovers(settings.folder, ours,
                    Layout::files(written, settings.name, written.empty() ? KitFormats{false, false, false} : settings.formats));
    report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return true;
}
} // namespace QuillmereRender
