#pragma once

#include "KitExport.h"

// The Hydrogen drum kit: <kit>/hydrogen/<Name>/ (drumkit.xml with copies of
// the WAVs: Hydrogen installs a kit by copying its folder) and
// <kit>/hydrogen/<Name>.h2drumkit, the same folder packed for its import.
namespace QuillmereRender::HydrogenKit
{
// The files it writes, relative to the kit folder.
juce::StringArray files(const std::vector<KitEntry>& entries, const juce::String& kit);

bool write(const KitSettings& settings, const std::vector<KitEntry>& entries, juce::StringArray& written,
           juce::String& error);
} // namespace QuillmereRender::HydrogenKit
