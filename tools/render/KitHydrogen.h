#pragma once

#include "KitExport.h"

// The Hydrogen drum kit: <kit>/hydrogen/<Name>/ (drumkit.xml with copies of
// the WAVs: Hydrogen installs a kit by copying its folder) and
// <kit>/hydrogen/<Name>.h2drumkit, the same folder packed for its import.
//
// The copies sit in the kit folder itself, not in group folders: Hydrogen
// 1.2 reads an installed kit's samples by file name from the kit folder and
// drops any folder in front of it. A sound is "<name>.wav"; sounds of the
// kit that share a name (ignoring case, as Windows and macOS do) are
// "<name> (<group>).wav" each.
namespace QuillmereRender::HydrogenKit
{
// The sample file of each entry, in order.
juce::StringArray sampleFiles(const std::vector<KitEntry>& entries);

// Sounds whose sample files would still meet, or whose names grow too long
// for a file name with the group added.
juce::StringArray problems(const std::vector<KitEntry>& entries);

// The files it writes, relative to the kit folder.
juce::StringArray files(const std::vector<KitEntry>& entries, const juce::String& kit);

// The copies in group folders that exports before the flat layout wrote:
// still this kit's, so a new export over one replaces them.
juce::StringArray earlierFiles(const std::vector<KitEntry>& entries, const juce::String& kit);

bool write(const KitSettings& settings, const std::vector<KitEntry>& entries, juce::StringArray& written,
           juce::String& error);
} // namespace QuillmereRender::HydrogenKit
