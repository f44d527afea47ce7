/*
 * Turns a kit's finished WAVs into a Hydrogen drum kit, once as a folder and once as a packed
 * archive. The WAVs are copied into the folder first, then drumkit.xml is written, then the
 * archive is packed from what the folder holds, so that order must stay. sampleFiles decides the
 * name of each copy, and the XML, the archive, the file list and the checks all ask it again; they
 * agree only while they get the same entries in the same order. TarWriter streams headers and
 * padded contents through gzip straight into a temporary file.
 */
#include "KitHydrogen.h"

#include "KitWriting.h"
#include "Sound.h"

#include <cstring>
#include <map>
#include <string>

namespace QuillmereRender::HydrogenKit
{
namespace
{
using KitWriting::xmlEscaped;

juce::String folderName(const juce::String& kit)
{
    return "hydrogen/" + kit;
}

juce::String packageName(const juce::String& kit)
{
    return "hydrogen/" + kit + ".h2drumkit";
}

// Hydrogen checks drumkit.xml against its schema, in which the order of the
// elements matters.
juce::String drumkitXml(const std::vector<KitEntry>& entries, const juce::String& kit, double rate)
{
    // In the order of the entries, so the index that numbers an instrument below also picks its
    // sample.
    const auto samples = sampleFiles(entries);
    juce::String x;
    // Kit and sound names are escaped because they may hold characters such as an ampersand. The
    // origin text goes in as it is: it has only numbers and fixed words.
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<drumkit_info xmlns=\"http://www.hydrogen-music.org/drumkit\">\n"
      << " <name>" << xmlEscaped(kit) << "</name>\n"
      << " <author></author>\n"
      << " <info>" << KitWriting::origin(static_cast<int>(entries.size()), rate) << "</info>\n"
      << " <license></license>\n"
      << " <image></image>\n"
      << " <imageLicense></imageLicense>\n"
      << " <componentList>\n"
      << "  <drumkitComponent>\n   <id>0</id>\n   <name>Main</name>\n   <volume>1</volume>\n  </drumkitComponent>\n"
      << " </componentList>\n"
      << " <instrumentList>\n";
    // The id is also the offset from the first note: the first sound has id 0 and note 36, the
    // eleventh id 10 and note 46. Each instrument has one layer spanning velocities 0 to 1, and
    // its component_id 0 refers to the one component declared above.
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
          << "     <filename>" << xmlEscaped(samples[id]) << "</filename>\n"
          << "     <min>0</min>\n     <max>1</max>\n     <gain>1</gain>\n     <pitch>0</pitch>\n"
          << "    </layer>\n"
          << "   </instrumentComponent>\n"
          << "  </instrument>\n";
        ++id;
    }
    x << " </instrumentList>\n</drumkit_info>\n";
    return x;
}

// A tar.gz with fixed owners, modes and times, so that the same kit always
// packs to the same bytes.
class TarWriter
{
public:
    // windowBitsGZIP asks for a gzip wrapper instead of a zlib one. The destination is not owned
    // and must outlive the writer.
    explicit TarWriter(juce::OutputStream& destination)
        : gzip(destination, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP)
    {
    }

    bool addFolder(const juce::String& path) { return header(path + "/", '5', 0); }

    // A tar header states the size before the content, so the length is read first and the bytes
    // copied must match it; otherwise the next header would not start where a reader looks for it.
    // After a false return the archive is incomplete and has to be dropped.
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

    bool finish()
    {
        // Two zero blocks of 512 bytes end a tar. Flushing a GZIPCompressorOutputStream also
        // closes it, so nothing can be added afterwards. An error during the flush shows only in
        // the status of the stream beneath, which writePackage checks.
        char zeros[1024] = {};
        const bool ok = gzip.write(zeros, sizeof(zeros));
        gzip.flush();
        return ok;
    }

private:
    // Fills the field from its right end, three bits per digit, with leading zeros: 1000 in a
    // 12-byte field becomes 00000001750. Eleven digits hold sizes below 8 GiB.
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
        // Takes the first slash that meets both limits and stores it in neither part, as readers
        // put it back. A 20-byte folder and a 90-byte file name make 111 bytes and split into 20
        // and 90; a file name over 100 bytes has no split. The last test keeps a folder's closing
        // slash from leaving an empty name.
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
        // Starts zeroed, so unused fields and the ends of short strings are NULs already.
        char h[512] = {};
        std::memcpy(h, name.data(), juce::jmin<size_t>(name.size(), 100));
        octal(h + 100, 8, type == '5' ? 0755 : 0644);
        octal(h + 108, 8, 0);
        octal(h + 116, 8, 0);
        octal(h + 124, 12, size);
        octal(h + 136, 12, 0);
        // The checksum counts its own field as eight spaces, so these go in before the sum and the
        // result after it. It is stored as six digits, a NUL and a space, hence the width of 7 and
        // the separate last byte.
        std::memset(h + 148, ' ', 8);
        h[156] = type;
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        std::memcpy(h + 345, prefix.data(), juce::jmin<size_t>(prefix.size(), 155));
        unsigned sum = 0;
        // Bytes are added as unsigned: UTF-8 names hold values above 127, which a signed char
        // would subtract.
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
            // A longer LEN can need another digit, so it is raised until it fits itself. A path of
            // 120 bytes gives a value of 127 bytes; the search starts at 128 and stops at 130,
            // which is 127 plus three digits.
            size_t length = value.size() + 1;
            while (std::to_string(length).size() + value.size() != length)
                ++length;
            const std::string record = std::to_string(length) + value;
            // The extended header is an entry with its own block and padded content, and it
            // applies to the entry right after it, so the real header must follow at once. That
            // one carries only the first 100 bytes of the path, which readers replace with the
            // record's.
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
        // 1000 bytes leave 488 in the last block and need 24 zeros. The outer remainder turns 512
        // into 0 when the size is already a multiple.
        const auto rest = static_cast<size_t>((512 - size % 512) % 512);
        const char zeros[512] = {};
        return rest == 0 || gzip.write(zeros, rest);
    }

    juce::GZIPCompressorOutputStream gzip;
};

// Packs the files found in kitFolder, so the samples and drumkit.xml must be complete before the
// call.
bool writePackage(const juce::File& kitFolder, const juce::String& kit, const std::vector<KitEntry>& entries,
                  const juce::File& target, juce::String& error)
{
    if (!KitWriting::makeParentFolder(target, error))
        return false;
    PendingFile file(target);
    bool ok = true;
    {
        // The scope closes the stream before the commit, as Windows does not normally rename an
        // open file. The tar writer is declared after the stream and so is destroyed first, while
        // its destination still exists.
        juce::FileOutputStream out(file.getTemporary());
        if (out.failedToOpen())
        {
            error = "cannot write '" + target.getFullPathName() + "': " + out.getStatus().getErrorMessage();
            return false;
        }
        // FileOutputStream opens an existing file at its end, so it is rewound and cut to start
        // empty.
        out.setPosition(0);
        out.truncate();
        TarWriter tar(out);
        // The kit folder is the first entry: Hydrogen installs the package
        // by unpacking it into its drumkits folder.
        ok = tar.addFolder(kit) && tar.addFile(kit + "/drumkit.xml", kitFolder.getChildFile("drumkit.xml"));
        for (const auto& sample : sampleFiles(entries))
            ok = ok && tar.addFile(kit + "/" + sample, kitFolder.getChildFile(sample));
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
} // namespace

juce::StringArray sampleFiles(const std::vector<KitEntry>& entries)
{
    // Counts all names before building one, so the first of several equal names gets its group
    // too: "Kick" in A and "kick" in B become "Kick (A).wav" and "kick (B).wav". A name therefore
    // depends on the whole list: without the second entry the first would be "Kick.wav".
    std::map<juce::String, int> uses;
    for (const auto& e : entries)
        ++uses[e.name.toLowerCase()];
    juce::StringArray names;
    for (const auto& e : entries)
        names.add(uses[e.name.toLowerCase()] > 1 ? e.name + " (" + e.group + ").wav" : e.name + ".wav");
    return names;
}

juce::StringArray problems(const std::vector<KitEntry>& entries)
{
    const auto samples = sampleFiles(entries);
    juce::StringArray found;
    std::map<juce::String, juce::StringArray> byFolded; // the sounds and their samples
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        const auto& sample = samples[static_cast<int>(i)];
        const auto sound = "\"" + e.group + "/" + e.name + "\"";
        byFolded[sample.toLowerCase()].add(sound + " (\"" + sample + "\")");
        // The check is on the name without ".wav", with the group included where one was added.
        if (const auto why = whyNotAFileName(sample.dropLastCharacters(4)); why.isNotEmpty())
            found.add(sound + " would be the Hydrogen sample \"" + sample + "\", whose name " + why);
    }
    // Adding a group can itself cause a clash: with "Kick" in A and in B, a sound named "Kick (B)"
    // in A gets the same file as the one from B.
    for (const auto& [folded, sounds] : byFolded)
        if (sounds.size() > 1)
            found.add(sounds.joinIntoString(" and ") + " would meet in one Hydrogen sample file");
    return found;
}

// Has to list what write creates, so a change to one needs the same change in the other.
juce::StringArray files(const std::vector<KitEntry>& entries, const juce::String& kit)
{
    juce::StringArray paths{folderName(kit) + "/drumkit.xml"};
    for (const auto& sample : sampleFiles(entries))
        paths.add(folderName(kit) + "/" + sample);
    paths.add(packageName(kit));
    return paths;
}

juce::StringArray earlierFiles(const std::vector<KitEntry>& entries, const juce::String& kit)
{
    juce::StringArray paths;
    // relativePath goes in unchanged, which keeps the group folder in the path.
    for (const auto& e : entries)
        paths.add(folderName(kit) + "/" + e.relativePath);
    return paths;
}

bool write(const KitSettings& settings, const std::vector<KitEntry>& entries, juce::StringArray& written,
           juce::String& error)
{
    const auto& kit = settings.name;
    const auto folder = settings.folder.getChildFile(folderName(kit));
    const auto package = settings.folder.getChildFile(packageName(kit));
    // Hydrogen installs a kit by copying its folder: it holds its own samples.
    const auto samples = sampleFiles(entries);
    for (size_t i = 0; i < entries.size(); ++i)
        if (!KitWriting::copyFile(settings.folder.getChildFile(entries[i].relativePath),
                                  folder.getChildFile(samples[static_cast<int>(i)]), error))
            return false;
    if (!KitWriting::writeText(folder.getChildFile("drumkit.xml"), drumkitXml(entries, kit, settings.render.rate), error)
        || !writePackage(folder, kit, entries, package, error))
        return false;
    // Filled only once everything is written; the folder's path stands for the XML and the samples
    // in it.
    written.add(folder.getFullPathName());
    written.add(package.getFullPathName());
    return true;
}
} // namespace QuillmereRender::HydrogenKit
