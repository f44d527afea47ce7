#pragma once

#include <juce_core/juce_core.h>

// The factory presets compiled into the plug-in and the tools (generated
// from presets/ by cmake/EmbedPresets.cmake), so that a copy of the bundle
// made by hand still has its sounds.
//
// The user's preset root stays the library's home: the first instance in a
// process whose root holds none of the factory presets writes them there
// (installIntoUserFolder). While the root holds none of them (the folder
// cannot be written), the preset listing and loading stand in with the
// built-in copy (isStandingIn).
namespace FactoryLibrary
{
struct Preset
{
    const char* group;
    const char* name;
    const char* text; // the preset file's bytes (the XML text of a state)
    int size;
};

// The sound a new instance starts with.
constexpr const char* defaultGroup = "Kicks - Hard";
constexpr const char* defaultName = "Berlin Club Kick";

int getNumPresets();
const Preset& getPreset(int index);

// The built-in preset (group, name), or null.
const Preset* find(const juce::String& group, const juce::String& name);

// Groups, and names within a group, sorted ignoring case as the library lists them.
juce::StringArray getGroups();
juce::StringArray getPresets(const juce::String& group);

// The factory preset's file below `root`: root/<group>/<name>.xml.
juce::File getFile(const juce::File& root, const Preset& preset);

// Whether any factory preset has a file (of any content) below `root`.
bool anyPresentIn(const juce::File& root);

// Writes every factory preset below `root`, each only where no file exists,
// each through a temporary file. Does nothing when any of them is present
// already. Returns the number of files written; stops at the first failure.
int writeTo(const juce::File& root);

// writeTo(the user's preset root), at most once per preset root in this
// process, and never in JUCE's build-time LV2 helper (it loads the plug-in
// on the build machine only to describe it). Message thread or a host's
// worker thread; never the audio thread. Failures are quiet.
void installIntoUserFolder();

// Whether listing and loading should use the built-in copy for `root`:
// none of the factory presets is there.
bool isStandingIn(const juce::File& root);

// Switches both the first-run writing and the stand-in off (tests of the
// folder mechanics that need a preset root of their own making).
void setEnabledForTesting(bool enabled);
} // namespace FactoryLibrary
