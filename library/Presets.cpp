#include "Presets.h"

#include "FactoryLibrary.h"
#include "PluginPaths.h"
#include "StateXml.h"

namespace Presets
{
namespace
{
// A preset is a few kilobytes; anything far larger is not a preset, and its
// size would not fit the state blob's 32-bit length field.
constexpr juce::int64 maxPresetFileSize = 16 * 1024 * 1024;

// name + ".xml" must fit in the 255 bytes most file systems allow.
constexpr size_t maxNameBytes = 251;

bool isControlCharacter(juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Windows maps these names to devices, whatever extension follows them.
bool isReservedDeviceName(const juce::String& name)
{
    const auto stem = name.upToFirstOccurrenceOf(".", false, false).trimEnd().toUpperCase();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    if (stem.length() == 4 && (stem.startsWith("COM") || stem.startsWith("LPT")))
        return stem.getLastCharacter() >= '1' && stem.getLastCharacter() <= '9';
    return false;
}

bool isValidGroup(const juce::String& group)
{
    return group.isEmpty() || isValidName(group);
}

juce::File getPresetRoot()
{
    return juce::File(PluginPaths::getPresetRootDir());
}

juce::File getGroupFolder(const juce::String& group)
{
    if (group.isEmpty())
        return getPresetRoot();
    return juce::File(PluginPaths::getPresetRootDir() + "/" + group);
}

bool isStateXml(const juce::MemoryBlock& content)
{
    const auto xml = parseStateXml(static_cast<const char*>(content.getData()), static_cast<int>(content.getSize()));
    return xml != nullptr && xml->getTagName().equalsIgnoreCase("Quillmere");
}

// Adds the built-in copy's names while it stands in for the factory library.
void addBuiltIn(juce::StringArray& names, const juce::StringArray& builtIn)
{
    if (!FactoryLibrary::isStandingIn(getPresetRoot()))
        return;
    for (const auto& name : builtIn)
        names.addIfNotAlreadyThere(name);
    names.sort(true);
}
} // namespace

bool isValidName(const juce::String& name)
{
    if (name.isEmpty() || name.getNumBytesAsUTF8() > maxNameBytes)
        return false;

    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (isControlCharacter(c) || juce::String("<>:\"/\\|?*").containsChar(c))
            return false;
    }

    const auto first = name[0];
    const auto last = name.getLastCharacter();
    if (first == ' ' || first == '.' || last == ' ' || last == '.')
        return false;

    return !isReservedDeviceName(name);
}

juce::File getPresetFile(const juce::String& group, const juce::String& name)
{
    if (!isValidGroup(group) || !isValidName(name))
        return {};

    // Belt and braces: whatever the names are, the file must sit directly in
    // its group folder, and that folder directly in the preset root.
    const auto root = getPresetRoot();
    const auto folder = getGroupFolder(group);
    const juce::File file(folder.getFullPathName() + "/" + name + ".xml");
    if (file.getParentDirectory() != folder)
        return {};
    if (!group.isEmpty() && folder.getParentDirectory() != root)
        return {};
    return file;
}

juce::StringArray getPresetGroups()
{
    juce::StringArray groups;
    const auto root = getPresetRoot();
    if (root.isDirectory())
        for (const auto& folder : root.findChildFiles(juce::File::findDirectories, false, "*"))
            if (isValidName(folder.getFileName()))
                groups.add(folder.getFileName());

    groups.sort(true);
    addBuiltIn(groups, FactoryLibrary::getGroups());
    return groups;
}

juce::StringArray getPresetsInGroup(const juce::String& group)
{
    juce::StringArray names;
    if (!isValidGroup(group))
        return names;
    const auto folder = getGroupFolder(group);
    if (folder.isDirectory())
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.xml"))
            if (isValidName(file.getFileNameWithoutExtension()))
                names.add(file.getFileNameWithoutExtension());

    names.sort(true);
    addBuiltIn(names, FactoryLibrary::getPresets(group));
    return names;
}

namespace
{
// The content of (group, name): its file, or, while the built-in copy stands
// in, the factory preset of that name. False when there is neither or the
// file cannot be read within the size limit.
bool readPresetContent(const juce::String& group, const juce::String& name, juce::MemoryBlock& content)
{
    const auto file = getPresetFile(group, name);
    if (file == juce::File())
        return false;

    if (!file.exists())
    {
        const auto* builtIn = FactoryLibrary::isStandingIn(getPresetRoot()) ? FactoryLibrary::find(group, name)
                                                                           : nullptr;
        if (builtIn == nullptr)
            return false;
        content.replaceAll(builtIn->text, static_cast<size_t>(builtIn->size));
        return true;
    }

    if (!file.existsAsFile() || file.getSize() > maxPresetFileSize)
        return false;

    // Read with a limit, in case the file grows after its size was checked.
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return false;
    in.readIntoMemoryBlock(content, static_cast<juce::pointer_sized_int>(maxPresetFileSize) + 1);
    return static_cast<juce::int64>(content.getSize()) <= maxPresetFileSize;
}
} // namespace

bool loadPreset(juce::AudioProcessor* processor, const juce::String& group, const juce::String& name)
{
    if (processor == nullptr)
        return false;

    juce::MemoryBlock content;
    if (!readPresetContent(group, name, content))
        return false;

    // The processor gets the file whatever it holds, as a host's state would
    // be; only a real state counts as loaded, so that the caller can fall back.
    const auto blob = makeStateBlob(content.getData(), content.getSize());
    processor->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    return isStateXml(content);
}

bool loadDefaultPreset(juce::AudioProcessor* processor)
{
    if (loadPreset(processor, FactoryLibrary::defaultGroup, FactoryLibrary::defaultName))
        return true;

    const auto groups = getPresetGroups();
    const auto group = groups.isEmpty() ? juce::String() : groups[0];
    const auto names = getPresetsInGroup(group);
    const auto name = names.isEmpty() ? juce::String() : names[0];
    return loadPreset(processor, group, name);
}

bool savePreset(juce::AudioProcessor& processor, const juce::String& group, const juce::String& name)
{
    const auto file = getPresetFile(group, name);
    if (file == juce::File() || file.isDirectory())
        return false;

    processor.changeProgramName(0, name);

    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    if (blob.getSize() < 9 || juce::ByteOrder::littleEndianInt(blob.getData()) != stateBlobMagic)
        return false;

    // The file holds the blob's XML text: no header, no trailing zero byte.
    (void) file.getParentDirectory().createDirectory();
    const auto* text = static_cast<const char*>(blob.getData()) + 8;
    const bool written = PluginPaths::replaceFileContent(file, text, blob.getSize() - 9);

    processor.changeProgramName(0, name);
    return written;
}

bool deletePreset(const juce::String& group, const juce::String& name)
{
    const auto file = getPresetFile(group, name);
    if (file == juce::File() || !file.existsAsFile())
        return false;
    return file.deleteFile();
}

juce::String getSteppedPresetName(const juce::StringArray& names, const juce::String& current, int direction)
{
    const int n = names.size();
    if (n == 0)
        return {};

    const int i = names.indexOf(current, false);
    if (i < 0)
        return names[0];
    if (direction < 0)
        return names[i > 0 ? i - 1 : n - 1];
    return names[(i + 1) % n];
}

bool stepPreset(juce::AudioProcessor* processor, const juce::String& group, int direction)
{
    if (processor == nullptr)
        return false;
    const auto names = getPresetsInGroup(group);
    return loadPreset(processor, group, getSteppedPresetName(names, processor->getProgramName(0), direction));
}

int getPresetItemId(int groupIndex, int presetIndex)
{
    return firstGroupItemId + itemsPerGroup * groupIndex + presetIndex;
}

int getSaveItemId(int groupIndex)
{
    return getPresetItemId(groupIndex, savePresetItemOffset);
}

PresetMenu buildPresetMenu(juce::LookAndFeel* lookAndFeel)
{
    PresetMenu result;
    result.menu.setLookAndFeel(lookAndFeel);
    result.menu.addItem(deletePresetItemId, "Delete Preset", true, false);
    result.menu.addSeparator();

    result.groups = getPresetGroups();
    for (int g = 0; g < result.groups.size(); ++g)
    {
        const auto names = getPresetsInGroup(result.groups[g]);
        juce::PopupMenu groupMenu;
        groupMenu.setLookAndFeel(lookAndFeel);
        for (int j = 0; j < juce::jmin(names.size(), maxPresetsPerGroupMenu); ++j)
            groupMenu.addItem(getPresetItemId(g, j), names[j], true, false);
        // Added as an item: addSeparator() drops a separator that would open
        // the menu, and an empty group still shows one above "Save Preset".
        juce::PopupMenu::Item separator;
        separator.isSeparator = true;
        groupMenu.addItem(std::move(separator));
        groupMenu.addItem(getSaveItemId(g), "Save Preset", true, false);
        result.menu.addSubMenu(result.groups[g], groupMenu, true);
    }
    return result;
}

void handlePresetMenuResult(int result, const juce::StringArray& groups, juce::AudioProcessor* processor,
                            const ChosenCallback& onChosen, const SaveCallback& onSave,
                            const DeleteCallback& onDelete)
{
    if (result == 0)
        return;

    const int groupIndex = (result - firstGroupItemId) / itemsPerGroup;
    const auto group = juce::isPositiveAndBelow(groupIndex, groups.size()) ? groups[groupIndex] : juce::String();
    const int presetIndex = result % itemsPerGroup;

    if (presetIndex == savePresetItemOffset)
    {
        if (onSave)
            onSave(group);
    }
    else if (result == deletePresetItemId)
    {
        if (onDelete)
            onDelete();
    }
    else if (result >= 10000)
    {
        // The list is read again: the folder may have changed while the menu
        // was open. A place beyond its end gives the empty name, which loads
        // nothing.
        const auto names = getPresetsInGroup(group);
        const auto name = juce::isPositiveAndBelow(presetIndex, names.size()) ? names[presetIndex] : juce::String();
        loadPreset(processor, group, name);
        if (onChosen)
            onChosen(group, name);
    }
}

void showPresetMenu(juce::Component* owner, juce::AudioProcessor* processor, juce::LookAndFeel* lookAndFeel,
                    ChosenCallback onChosen, SaveCallback onSave, DeleteCallback onDelete)
{
    if (owner == nullptr)
        return;

    auto built = buildPresetMenu(lookAndFeel);
    juce::Component::SafePointer<juce::Component> safeOwner(owner);
    built.menu.showMenuAsync(juce::PopupMenu::Options(),
                             [safeOwner, processor, groups = built.groups, onChosen = std::move(onChosen),
                              onSave = std::move(onSave), onDelete = std::move(onDelete)](int result)
                             {
                                 // The editor owns the callbacks' targets, and the
                                 // processor outlives its editor: if the editor is
                                 // gone, neither may be touched.
                                 if (safeOwner == nullptr)
                                     return;
                                 handlePresetMenuResult(result, groups, processor, onChosen, onSave, onDelete);
                             });
}
} // namespace Presets
