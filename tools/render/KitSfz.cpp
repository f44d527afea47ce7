/*
 * Writes the kit as one SFZ text file that refers to the rendered WAVs instead of copying them.
 * Names go into the text unescaped, so problems has to be asked about them before write is called.
 */
#include "KitSfz.h"

#include "KitWriting.h"

namespace QuillmereRender::SfzKit
{
namespace
{
juce::String fileName(const juce::String& kit)
{
    return kit + ".sfz";
}
} // namespace

juce::StringArray files(const juce::String& kit)
{
    return {fileName(kit)};
}

juce::StringArray problems(const std::vector<KitEntry>& entries)
{
    juce::StringArray found;
    for (const auto& e : entries)
        if (e.group.containsChar('=') || e.name.containsChar('='))
            found.add("\"" + e.group + "/" + e.name + "\" contains '=', which an SFZ file cannot hold in a sample path");
    return found;
}

juce::String text(const std::vector<KitEntry>& entries, const juce::String& kit, double rate)
{
    juce::String text;
    text << "// " << kit << ": " << KitWriting::origin(static_cast<int>(entries.size()), rate) << "\n"
         << "// One key per sound from " << kFirstKitNote << "; sample paths are relative to this file.\n";
    juce::String group;
    int note = kFirstKitNote;
    for (const auto& e : entries)
    {
        // The note test opens a group for the first sound even if its group name is empty. Regions
        // take loop_mode from the header above them, and entries of one group share a header only
        // while they are adjacent.
        if (note == kFirstKitNote || e.group != group)
        {
            group = e.group;
            // One opcode per line: values may hold spaces.
            text << "\n<group>\ngroup_label=" << group << "\nloop_mode=one_shot\n";
        }
        // Keys count on across groups: the third sound gets 38 whatever its group.
        text << "<region>\nkey=" << note++ << "\nregion_label=" << e.name << "\nsample=" << e.relativePath << "\n";
    }
    return text;
}

bool write(const KitSettings& settings, const std::vector<KitEntry>& entries, juce::StringArray& written,
           juce::String& error)
{
    const auto target = settings.folder.getChildFile(fileName(settings.name));
    if (!KitWriting::writeText(target, text(entries, settings.name, settings.render.rate), error))
        return false;
    written.add(target.getFullPathName());
    return true;
}
} // namespace QuillmereRender::SfzKit
