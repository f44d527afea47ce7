#pragma once

#include <juce_core/juce_core.h>

// The settings every plug-in instance in the process shares, kept in
// R/Settings.json as {"PluginWidth": n, "ExportFolder": "path"}, the folder
// only once one was chosen. Message thread only.
namespace PluginSettings
{
struct Settings
{
    // The editor width in pixels to open with; -1 when none was saved yet.
    int pluginWidth = -1;
    // Where "Export Sound as WAV..." last wrote; empty when never.
    juce::String exportFolder;
};

extern Settings settings;

// Accepted widths; anything else read from the file is ignored.
constexpr int minPluginWidth = 1;
constexpr int maxPluginWidth = 32768;

// Reads the settings file (the processor calls this once per construction).
// Creates the folders first; writes the file only when none exists. A file
// that is not a JSON object with a usable "PluginWidth" leaves the width as
// it is and is not rewritten; likewise the folder needs a non-empty string.
void Load();

// Writes the width, and the export folder when there is one, through a
// temporary file. Errors are ignored: the in-memory values stay in use.
void Save();
} // namespace PluginSettings
