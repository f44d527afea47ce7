#pragma once

#include <juce_core/juce_core.h>

// The plug-in's folders below the user's application-data folder:
//   <app data>/Pellowick                       manufacturer folder
//   <app data>/Pellowick/Quillmere             resource folder R
//   R/Presets                                  preset root
//   R/Settings.json                            settings file
//   R/Exports                                  sounds dragged out of the editor
// Message thread only, like everything that touches these files.
namespace PluginPaths
{
juce::String getManufacturerDir();
juce::String getPluginResourceDir();
juce::String getPresetRootDir();
juce::String getSettingsFilePath();
// Created by whoever writes there first; the plug-in never empties it.
juce::String getExportDir();

// Creates the manufacturer folder, the resource folder and the preset root,
// in that order, each only when nothing exists at its path. Failures are
// ignored: the plug-in then works without its files.
void EnsureDirs();

// Writes `size` bytes to a hidden temporary file next to `target` and moves
// it over `target` only when every byte was written, so a failed write never
// leaves a half-written file behind. Refuses a target that is a folder.
// With `flushToDisk` the bytes reach the disk before the move (what the
// user saves); without, the system writes them when it likes (files that
// can be made again, written many at a time: each flush costs milliseconds).
// On failure `error` (when given) says what went wrong, in words for the user.
bool replaceFileContent(const juce::File& target, const void* data, size_t size, bool flushToDisk = true,
                        juce::String* error = nullptr);

// Replaces the user's application-data folder (tests only, so that they never
// touch the real user folders). An empty File restores the real location.
// Returns the folder used before the call (empty when it was the real one).
juce::File setApplicationDataFolderForTesting(const juce::File& folder);

// For the lifetime of this object the application-data folder is a fresh
// temporary folder; the previous folder is restored and the temporary one
// removed with everything in it on destruction.
class TemporaryApplicationDataFolder
{
public:
    TemporaryApplicationDataFolder();
    ~TemporaryApplicationDataFolder();

    const juce::File& getFolder() const { return folder; }

private:
    juce::File folder;
    juce::File previous;

    JUCE_DECLARE_NON_COPYABLE(TemporaryApplicationDataFolder)
};
} // namespace PluginPaths
