#pragma once

#include "KitExport.h"

// The SFZ instrument: <kit>/<Name>.sfz, one one-shot region per sound on its
// own key, sample paths relative to the file (the kit's WAVs beside it).
namespace QuillmereRender::SfzKit
{
// The files it writes, relative to the kit folder.
juce::StringArray files(const juce::String& kit);

// Names an SFZ file cannot hold: a '=' would read as the start of another
// opcode.
juce::StringArray problems(const std::vector<KitEntry>& entries);

juce::String text(const std::vector<KitEntry>& entries, const juce::String& kit, double rate);

// `written` gets the full paths to show the user.
bool write(const KitSettings& settings, const std::vector<KitEntry>& entries, juce::StringArray& written,
           juce::String& error);
} // namespace QuillmereRender::SfzKit
