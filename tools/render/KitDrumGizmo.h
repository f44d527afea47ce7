#pragma once

#include "KitExport.h"

// The DrumGizmo kit: <kit>/drumgizmo/drumkit.xml, midimap.xml and one
// instrument file per sound in instruments/<group>/, each playing the kit's
// own WAV, so the whole kit folder travels together.
namespace QuillmereRender::DrumGizmoKit
{
// The files it writes, relative to the kit folder.
juce::StringArray files(const std::vector<KitEntry>& entries);

bool write(const KitSettings& settings, const std::vector<KitEntry>& entries, juce::StringArray& written,
           juce::String& error);
} // namespace QuillmereRender::DrumGizmoKit
