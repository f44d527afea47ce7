#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

class QuillmereAudioProcessor;

// Choosing the sound of a render: a preset from a preset root, a saved
// state, and parameter overrides. Every failure comes back as a message
// that names the valid choices.
namespace QuillmereRender
{
// A folder laid out like the plug-in's preset root: <root>/<group>/<name>.xml.
// The listings follow the plug-in's own rules (valid names only, sorted
// ignoring case), so a preset the plug-in shows is a preset we find. With
// `withBuiltIn` the compiled-in factory library is listed too, and a factory
// preset with no file loads from it, as the plug-in does while its preset
// folder holds none of them.
struct PresetRoot
{
    juce::File folder;
    bool withBuiltIn = false;

    juce::StringArray getGroups() const;
    juce::StringArray getPresets(const juce::String& group) const;
    juce::File getFile(const juce::String& group, const juce::String& name) const;
    // The preset's bytes (from its file, else the built-in copy).
    bool read(const juce::String& group, const juce::String& name, juce::MemoryBlock& content,
              juce::String& error) const;

    // What the listings leave out because the name cannot be a file name on
    // every system: group folders, and preset names of one group. Hidden
    // entries (a leading dot) are not presets and are not reported.
    juce::StringArray getUnusableGroups() const;
    juce::StringArray getUnusablePresets(const juce::String& group) const;
};

// Why `name` cannot be a preset, group or kit name (one that is a file name
// on Windows, macOS and Linux), e.g. "contains ':'"; empty when it can.
juce::String whyNotAFileName(const juce::String& name);

// The user's preset root as the plug-in sees it: the factory library is
// written there first if it holds none of it, and stands in when that fails.
PresetRoot userPresetRoot();

// "Group/Name", or a bare name that exactly one group holds.
bool resolvePreset(const PresetRoot& root, const juce::String& wanted, juce::String& group, juce::String& name,
                   juce::String& error);

// The preset's XML handed over as the processor's state, as the plug-in's
// own preset loader does.
bool loadPreset(QuillmereAudioProcessor& processor, const PresetRoot& root, const juce::String& group,
                const juce::String& name, juce::String& error);

// The plug-in's start-up sound from this root: "Kicks - Hard/Berlin Club
// Kick", else the first preset of the first group. False when there is none.
bool loadDefaultPreset(QuillmereAudioProcessor& processor, const PresetRoot& root);

// A state blob saved by a host or by getStateInformation (a bare preset
// XML file is accepted too and wrapped). Checked before anything is loaded.
bool readStateFile(const juce::File& file, juce::MemoryBlock& blob, juce::String& error);

struct Override
{
    int index;
    float value;
};

// "ID=value" with value a number from 0 to 1.
bool parseOverride(const juce::String& text, Override& result, juce::String& error);

// Sets each parameter as host automation would.
void applyOverrides(QuillmereAudioProcessor& processor, const std::vector<Override>& overrides);

// Strict number parsing: the whole text, finite.
bool parseNumber(const juce::String& text, double& value);

// "a, b, c" for an error message.
juce::String listChoices(const juce::StringArray& choices);
} // namespace QuillmereRender
