#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The preset library: one XML file per preset at
// R/Presets/<group>/<name>.xml, where a preset file holds the XML text of a
// plug-in state. An empty group means the preset root itself.
//
// Every function re-reads the folders; nothing is cached. Message thread only.
//
// While the preset root holds none of the factory presets (it could not be
// written), the built-in copy stands in: its groups and names are listed
// along with whatever the folder holds, and a name with no file loads from
// it (see FactoryLibrary).
//
// The library knows processors only as juce::AudioProcessor: the state goes
// through get/setStateInformation, the preset name through the program name.
// The group a processor's preset belongs to is the caller's to keep.
namespace Presets
{
// Names that may become a file name: not empty, at most 251 bytes of UTF-8
// (so that name + ".xml" fits every file system), no control characters, none
// of < > : " / \ | ? *, no leading or trailing space or dot (this also rules
// out "." and ".."), and none of the reserved device names of Windows (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension). Applied to preset
// and group names alike; an empty group is allowed where a group is taken
// and means the preset root.
bool isValidName(const juce::String& name);

// The preset file of (group, name), or an empty File when either name is not
// acceptable or the path would leave the preset root.
juce::File getPresetFile(const juce::String& group, const juce::String& name);

// Immediate sub-folders of the preset root, sorted ignoring case.
juce::StringArray getPresetGroups();

// Names of the *.xml files directly inside the group folder (the last
// extension removed), sorted ignoring case. Folders and names that
// isValidName refuses are not listed.
juce::StringArray getPresetsInGroup(const juce::String& group);

// Hands the preset file (or the built-in copy standing in for it) to
// processor->setStateInformation wrapped as a state blob. Returns true only when the content is XML with the root "Quillmere".
// A missing file, an unacceptable name or a file over 16 MB returns false and
// leaves the processor untouched. Does not change the current group.
bool loadPreset(juce::AudioProcessor* processor, const juce::String& group, const juce::String& name);

// The constructor's start: "Kicks - Hard"/"Berlin Club Kick", else the first
// preset of the first group. Returns whether a state was loaded.
bool loadDefaultPreset(juce::AudioProcessor* processor);

// Saves the processor's state as (group, name): sets the program name, then
// writes the state's XML text through a temporary file. An unacceptable name
// or group (getPresetFile gives no file) changes nothing and returns false.
// Returns true when the file was written.
bool savePreset(juce::AudioProcessor& processor, const juce::String& group, const juce::String& name);

// Deletes the file of (group, name) if it is a file. Returns true when a
// file was deleted.
bool deletePreset(const juce::String& group, const juce::String& name);

// The name previous (direction < 0) or next (otherwise) to `current` in
// `names`, wrapping at both ends; the first name when `current` is not in
// the list (exact comparison); empty for an empty list.
juce::String getSteppedPresetName(const juce::StringArray& names, const juce::String& current, int direction);

// The editor's arrows: loads the preset before or after the processor's
// program name in `group`. Returns what loadPreset returns.
bool stepPreset(juce::AudioProcessor* processor, const juce::String& group, int direction);

// Menu item identifiers.
constexpr int deletePresetItemId = 1;
constexpr int firstGroupItemId = 100000;
constexpr int itemsPerGroup = 1000;
constexpr int savePresetItemOffset = 999;
// A group's sub-menu shows presets 0-998; further ones would collide with
// the "Save Preset" item and the next group's numbers.
constexpr int maxPresetsPerGroupMenu = 999;

int getPresetItemId(int groupIndex, int presetIndex);
int getSaveItemId(int groupIndex);

struct PresetMenu
{
    juce::PopupMenu menu;
    juce::StringArray groups; // the group list the identifiers refer to
};

using ChosenCallback = std::function<void(const juce::String& group, const juce::String& name)>;
using SaveCallback = std::function<void(const juce::String& group)>;
using DeleteCallback = std::function<void()>;

PresetMenu buildPresetMenu(juce::LookAndFeel* lookAndFeel);

// Acts on a menu result: 0 nothing; x999 onSave(group); 1 onDelete();
// a preset item loads the preset at that place of the group's list as read
// now, then calls onChosen(group, name) whether the load worked or not.
// Null callbacks are skipped.
void handlePresetMenuResult(int result, const juce::StringArray& groups, juce::AudioProcessor* processor,
                            const ChosenCallback& onChosen, const SaveCallback& onSave,
                            const DeleteCallback& onDelete);

// Shows the menu asynchronously and hands the result to
// handlePresetMenuResult later. `owner` is the editor that opens the menu:
// the result is dropped if that component has been deleted by then (the
// processor may be gone too). Nothing is shown when `owner` is null.
void showPresetMenu(juce::Component* owner, juce::AudioProcessor* processor, juce::LookAndFeel* lookAndFeel,
                    ChosenCallback onChosen, SaveCallback onSave, DeleteCallback onDelete);
} // namespace Presets
