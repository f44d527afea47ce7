/*
 * Turns the list of kit sounds into DrumGizmo's XML: one instrument file per sound, a MIDI map,
 * and a drumkit file that ties them together. Text builders make each document as a string, and
 * write() hands the strings to KitWriting, instruments first and drumkit.xml last, so a failure on
 * the way leaves no new drumkit.xml pointing at missing instruments. The path and name helpers are
 * shared by the builders, which keeps the references between the files in step.
 */
#include "KitDrumGizmo.h"

#include "KitWriting.h"

namespace QuillmereRender::DrumGizmoKit
{
namespace
{
using KitWriting::rateText;
using KitWriting::xmlEscaped;

const juce::String drumkitFile = "drumgizmo/drumkit.xml";
const juce::String midimapFile = "drumgizmo/midimap.xml";

// For group "Kicks" and name "Deep" this gives drumgizmo/instruments/Kicks/Deep.xml. The path is
// plain text; the builders escape it where it enters XML.
juce::String instrumentFile(const KitEntry& e)
{
    return "drumgizmo/instruments/" + e.group + "/" + e.name + ".xml";
}

// DrumGizmo names instruments in its MIDI map: "group/name" is unique, since
// neither part may hold a slash.
juce::String instrumentName(const KitEntry& e)
{
    return e.group + "/" + e.name;
}

juce::String drumkitXml(const std::vector<KitEntry>& entries, const juce::String& kit, double rate)
{
    juce::String x;
    // Without samplerate DrumGizmo takes 44100 and would play every sample
    // at the wrong speed.
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<drumkit version=\"2.0\" name=\"" << xmlEscaped(kit) << "\" samplerate=\"" << rateText(rate) << "\">\n"
      << "  <metadata>\n"
      << "    <title>" << xmlEscaped(kit) << "</title>\n"
      << "    <description>" << KitWriting::origin(static_cast<int>(entries.size()), rate) << "</description>\n"
      << "  </metadata>\n"
      << "  <channels>\n    <channel name=\"Left\"/>\n    <channel name=\"Right\"/>\n  </channels>\n"
      << "  <instruments>\n";
    // DrumGizmo resolves these paths from drumkit.xml's own folder, so the leading "drumgizmo/" is
    // cut off.
    for (const auto& e : entries)
        x << "    <instrument name=\"" << xmlEscaped(instrumentName(e)) << "\" file=\""
          << xmlEscaped(instrumentFile(e).fromFirstOccurrenceOf("drumgizmo/", false, false)) << "\">\n"
          << "      <channelmap in=\"Left\" out=\"Left\" main=\"true\"/>\n"
          << "      <channelmap in=\"Right\" out=\"Right\" main=\"true\"/>\n"
          << "    </instrument>\n";
    x << "  </instruments>\n</drumkit>\n";
    return x;
}

// The instrument file sits three folders below the kit folder
// (drumgizmo/instruments/<group>/) and plays the kit's own WAV.
juce::String instrumentXml(const KitEntry& e)
{
    const auto sample = xmlEscaped("../../../" + e.relativePath);
    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<instrument version=\"2.0\" name=\"" << xmlEscaped(instrumentName(e)) << "\">\n"
      << "  <samples>\n"
      << "    <sample name=\"" << xmlEscaped(e.name) << "\" power=\"1\">\n"
      << "      <audiofile channel=\"Left\" file=\"" << sample << "\" filechannel=\"1\"/>\n"
      << "      <audiofile channel=\"Right\" file=\"" << sample << "\" filechannel=\"2\"/>\n"
      << "    </sample>\n"
      << "  </samples>\n"
      << "</instrument>\n";
    return x;
}

// Notes follow the position in the list, so the caller must pass the same entries in the same
// order as to the other formats.
juce::String midimapXml(const std::vector<KitEntry>& entries)
{
    juce::String x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<midimap>\n";
    int note = kFirstKitNote;
    for (const auto& e : entries)
        x << "  <map note=\"" << note++ << "\" instr=\"" << xmlEscaped(instrumentName(e)) << "\"/>\n";
    return x + "</midimap>\n";
}
} // namespace

// Has to name the same paths as write(): the export checks its targets and recognises its own
// files on the next run from this list.
juce::StringArray files(const std::vector<KitEntry>& entries)
{
    juce::StringArray paths{drumkitFile, midimapFile};
    for (const auto& e : entries)
        paths.add(instrumentFile(e));
    return paths;
}

// Stops at the first file that fails, with the reason in `error`. `written` gains only the two
// top-level files, and only once every file is on disk.
bool write(const KitSettings& settings, const std::vector<KitEntry>& entries, juce::StringArray& written,
           juce::String& error)
{
    const auto at = [&](const juce::String& relative) { return settings.folder.getChildFile(relative); };
    for (const auto& e : entries)
        if (!KitWriting::writeText(at(instrumentFile(e)), instrumentXml(e), error))
            return false;
    if (!KitWriting::writeText(at(midimapFile), midimapXml(entries), error)
        || !KitWriting::writeText(at(drumkitFile), drumkitXml(entries, settings.name, settings.render.rate), error))
        return false;
    written.add(at(drumkitFile).getFullPathName());
    written.add(at(midimapFile).getFullPathName());
    return true;
}
} // namespace QuillmereRender::DrumGizmoKit
