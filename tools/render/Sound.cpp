/*
 * Finds presets by group and name, loads them into the processor and lays single parameter values
 * over the result. A PresetRoot merges a folder of XML files with the factory library when
 * `withBuiltIn` is set. Presets and saved states both become a state blob once parseQuillmereXml()
 * has accepted their text; loadPreset() hands its blob to the processor, readStateFile() returns
 * it to the caller. Overrides belong after loading, since they change the parameters as they
 * stand.
 */
#include "Sound.h"

#include "FactoryLibrary.h"
#include "Parameters.h"
#include "PluginPaths.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "StateXml.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace QuillmereRender
{
namespace
{
// Bounds both reading and parsing, and keeps sizes well inside the int they are later narrowed to.
constexpr juce::int64 kMaxStateFileSize = 16 * 1024 * 1024;

// Case-insensitive like the plug-in's lists, then case-sensitive, so that
// "kick" and "Kick" always come in the same order.
void sortNames(juce::StringArray& names)
{
    std::sort(names.begin(), names.end(), [](const juce::String& a, const juce::String& b) {
        // For "kick" and "Kick" the first comparison gives 0 and the second decides: K has the
        // lower code, so "Kick" comes first.
        const int folded = a.compareIgnoreCase(b);
        return folded != 0 ? folded < 0 : a.compare(b) < 0;
    });
}

bool readLimited(const juce::File& file, juce::MemoryBlock& content, juce::String& error)
{
    if (!file.existsAsFile())
    {
        error = "'" + file.getFullPathName() + "' does not exist";
        return false;
    }
    if (file.getSize() > kMaxStateFileSize)
    {
        error = "'" + file.getFullPathName() + "' is larger than 16 MB";
        return false;
    }
    juce::FileInputStream in(file);
    if (!in.openedOk())
    {
        error = "cannot read '" + file.getFullPathName() + "'";
        return false;
    }
    // Asks for one byte more than the limit, so a file that grew after the size check is refused
    // by parseQuillmereXml() instead of being silently cut. `content` has to come in empty,
    // because JUCE appends to it.
    in.readIntoMemoryBlock(content, static_cast<juce::pointer_sized_int>(kMaxStateFileSize) + 1);
    return true;
}

// Callers use the result only as a yes or no and pass on the original text. The size is tested
// before it is narrowed to int.
std::unique_ptr<juce::XmlElement> parseQuillmereXml(const char* text, size_t size)
{
    if (size == 0 || size > static_cast<size_t>(kMaxStateFileSize))
        return {};
    auto xml = parseStateXml(text, static_cast<int>(size));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("Quillmere"))
        return {};
    return xml;
}

void addNames(juce::StringArray& names, const juce::StringArray& more)
{
    for (const auto& name : more)
        names.addIfNotAlreadyThere(name);
}
} // namespace

// A folder counts as a group even when it holds no presets. Names that fail isValidName() are left
// out here; getUnusableGroups() lists them unless they start with a dot.
juce::StringArray PresetRoot::getGroups() const
{
    juce::StringArray groups;
    for (const auto& child : folder.findChildFiles(juce::File::findDirectories, false, "*"))
        if (Presets::isValidName(child.getFileName()))
            groups.add(child.getFileName());
    if (withBuiltIn)
        addNames(groups, FactoryLibrary::getGroups());
    sortNames(groups);
    return groups;
}

juce::StringArray PresetRoot::getPresets(const juce::String& group) const
{
    juce::StringArray names;
    if (!Presets::isValidName(group))
        return names;
    for (const auto& file : folder.getChildFile(group).findChildFiles(juce::File::findFiles, false, "*.xml"))
        if (Presets::isValidName(file.getFileNameWithoutExtension()))
            names.add(file.getFileNameWithoutExtension());
    if (withBuiltIn)
        addNames(names, FactoryLibrary::getPresets(group));
    sortNames(names);
    return names;
}

juce::StringArray PresetRoot::getUnusableGroups() const
{
    juce::StringArray groups;
    for (const auto& child : folder.findChildFiles(juce::File::findDirectories, false, "*"))
        if (!child.getFileName().startsWithChar('.') && !Presets::isValidName(child.getFileName()))
            groups.add(child.getFileName());
    sortNames(groups);
    return groups;
}

juce::StringArray PresetRoot::getUnusablePresets(const juce::String& group) const
{
    juce::StringArray names;
    // isValidName() cannot be the test here, as the group may itself be an unusable one.
    // Separators and ".." are refused because they would change which folder is searched.
    if (group.isEmpty() || group.containsAnyOf("/\\") || group == "..")
        return names;
    for (const auto& file : folder.getChildFile(group).findChildFiles(juce::File::findFiles, false, "*.xml"))
    {
        const auto name = file.getFileNameWithoutExtension();
        if (!file.getFileName().startsWithChar('.') && !Presets::isValidName(name))
            names.add(name);
    }
    sortNames(names);
    return names;
}

// Returns a phrase to put after the name, or nothing when it is valid. The last line is reached by
// elimination, so a new rule in isValidName() needs its own test above it.
juce::String whyNotAFileName(const juce::String& name)
{
    if (Presets::isValidName(name))
        return {};
    if (name.isEmpty())
        return "is empty";
    // Counts bytes, not characters: "é" takes two. With the four of ".xml" from getFile(), the
    // longest file name has 255 bytes.
    if (name.getNumBytesAsUTF8() > 251)
        return "is longer than 251 bytes";
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return "contains a control character (U+" + juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 4).toUpperCase() + ")";
        if (juce::String("<>:\"/\\|?*").containsChar(c))
            return "contains '" + juce::String::charToString(c) + "', which Windows does not allow in file names";
    }
    if (name.startsWithChar(' ') || name.endsWithChar(' '))
        return "starts or ends with a space";
    if (name.startsWithChar('.') || name.endsWithChar('.'))
        return "starts or ends with a dot";
    return "is a device name on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)";
}

juce::File PresetRoot::getFile(const juce::String& group, const juce::String& name) const
{
    return folder.getChildFile(group).getChildFile(name + ".xml");
}

// The file is looked for first, so a copy on disk replaces the built-in preset. When neither
// exists, readLimited() supplies the message.
bool PresetRoot::read(const juce::String& group, const juce::String& name, juce::MemoryBlock& content,
                      juce::String& error) const
{
    const auto file = getFile(group, name);
    if (withBuiltIn && !file.exists())
        if (const auto* builtIn = FactoryLibrary::find(group, name))
        {
            content.replaceAll(builtIn->text, static_cast<size_t>(builtIn->size));
            return true;
        }
    return readLimited(file, content, error);
}

PresetRoot userPresetRoot()
{
    // Comes first, so that isStandingIn() is asked about the folder as the installation left it.
    FactoryLibrary::installIntoUserFolder();
    PresetRoot root{juce::File(PluginPaths::getPresetRootDir())};
    root.withBuiltIn = FactoryLibrary::isStandingIn(root.folder);
    return root;
}

juce::String listChoices(const juce::StringArray& choices)
{
    juce::StringArray quoted;
    for (const auto& choice : choices)
        quoted.add("\"" + choice + "\"");
    return quoted.joinIntoString(", ");
}

// Matching is case-sensitive. `group` and `name` may already be overwritten when the long form
// fails, so use them only after true.
bool resolvePreset(const PresetRoot& root, const juce::String& wanted, juce::String& group, juce::String& name,
                   juce::String& error)
{
    const auto groups = root.getGroups();
    if (groups.isEmpty())
    {
        error = "no presets in '" + root.folder.getFullPathName() + "'";
        return false;
    }

    if (!wanted.containsChar('/'))
    {
        // A bare name: fine when exactly one group has it.
        juce::StringArray matches;
        for (const auto& g : groups)
            if (root.getPresets(g).contains(wanted))
                matches.add(g + "/" + wanted);
        if (matches.size() == 1)
        {
            group = matches[0].upToFirstOccurrenceOf("/", false, false);
            name = wanted;
            return true;
        }
        error = matches.isEmpty()
                    ? "no preset named \"" + wanted + "\" in '" + root.folder.getFullPathName()
                          + "'; give it as \"Group/Name\"; groups: " + listChoices(groups)
                    : "\"" + wanted + "\" is in several groups; choose one of " + listChoices(matches);
        return false;
    }

    // Splits at the first slash: "A/B/C" means group "A" and name "B/C".
    group = wanted.upToFirstOccurrenceOf("/", false, false);
    name = wanted.fromFirstOccurrenceOf("/", false, false);
    if (!groups.contains(group))
    {
        error = "no preset group \"" + group + "\" in '" + root.folder.getFullPathName()
                + "'; groups: " + listChoices(groups);
        return false;
    }
    const auto presets = root.getPresets(group);
    if (!presets.contains(name))
    {
        error = "no preset \"" + name + "\" in group \"" + group + "\"; presets: " + listChoices(presets);
        return false;
    }
    return true;
}

// The checks come before setStateInformation(), which returns nothing to report a failure with;
// when this returns false, the processor has not been changed.
bool loadPreset(QuillmereAudioProcessor& processor, const PresetRoot& root, const juce::String& group,
                const juce::String& name, juce::String& error)
{
    juce::MemoryBlock content;
    if (!root.read(group, name, content, error))
        return false;
    if (parseQuillmereXml(static_cast<const char*>(content.getData()), content.getSize()) == nullptr)
    {
        error = "preset '" + root.getFile(group, name).getFullPathName()
                + "' is not a Quillmere preset (XML with the root <Quillmere>)";
        return false;
    }
    const auto blob = makeStateBlob(content.getData(), content.getSize());
    processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    processor.currentPresetGroup = group;
    return true;
}

// Falls back to the first preset of the first group, also when the default exists but fails to
// load. Later groups are not tried, so an empty first group gives false.
bool loadDefaultPreset(QuillmereAudioProcessor& processor, const PresetRoot& root)
{
    juce::String error;
    if (root.getPresets(FactoryLibrary::defaultGroup).contains(FactoryLibrary::defaultName)
        && loadPreset(processor, root, FactoryLibrary::defaultGroup, FactoryLibrary::defaultName, error))
        return true;
    const auto groups = root.getGroups();
    if (groups.isEmpty())
        return false;
    const auto names = root.getPresets(groups[0]);
    return !names.isEmpty() && loadPreset(processor, root, groups[0], names[0], error);
}

// Accepts two forms: a binary blob with a four-byte magic and a four-byte length ahead of the XML,
// or bare XML. `blob` is written only on success.
bool readStateFile(const juce::File& file, juce::MemoryBlock& blob, juce::String& error)
{
    juce::MemoryBlock content;
    if (!readLimited(file, content, error))
    {
        error = "state " + error;
        return false;
    }
    const auto* bytes = static_cast<const char*>(content.getData());
    const auto size = content.getSize();

    // Eight header bytes plus at least one of text; testing the size first also keeps the
    // four-byte read inside the content.
    if (size >= 9 && juce::ByteOrder::littleEndianInt(bytes) == stateBlobMagic)
    {
        const auto length = static_cast<juce::int32>(juce::ByteOrder::littleEndianInt(bytes + 4));
        // A negative or zero length leaves no text and fails below. One beyond the end is cut to
        // what is there: 108 bytes with a stored length of 120 give min(100, 120) = 100.
        const size_t textLength = length > 0 ? std::min(size - 8, static_cast<size_t>(length)) : 0;
        // The stored length may count the closing zero byte.
        size_t trimmed = textLength;
        while (trimmed > 0 && bytes[8 + trimmed - 1] == 0)
            --trimmed;
        if (parseQuillmereXml(bytes + 8, trimmed) != nullptr)
        {
            // Trimming was for the check only; the blob keeps its header and closing zeros as
            // read.
            blob = content;
            return true;
        }
    }
    else if (parseQuillmereXml(bytes, size) != nullptr)
    {
        blob = makeStateBlob(bytes, size);
        return true;
    }
    error = "'" + file.getFullPathName() + "' is not a saved Quillmere state";
    return false;
}

bool parseNumber(const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    // strtod() sets errno on overflow but does not clear it, so an old value would spoil the test.
    // "1e999" fails through errno, "0.5x" through the end pointer and "nan" through isfinite().
    errno = 0;
    value = std::strtod(utf8.c_str(), &end);
    return errno == 0 && end == utf8.c_str() + utf8.size() && std::isfinite(value);
}

// Splits at the first "=" and treats the rest as the value, a position in the parameter's
// normalised range and not in its displayed unit. `result` is left alone on failure.
bool parseOverride(const juce::String& text, Override& result, juce::String& error)
{
    if (!text.containsChar('='))
    {
        error = "--set needs ID=value (a value from 0 to 1), not \"" + text + "\"";
        return false;
    }
    const auto id = text.upToFirstOccurrenceOf("=", false, false).trim();
    const auto valueText = text.fromFirstOccurrenceOf("=", false, false);
    const int index = Quillmere::FindParameterIndex(id.toStdString());
    if (index < 0)
    {
        juce::StringArray ids;
        for (int i = 0; i < Quillmere::kNumParameters; ++i)
            ids.add(Quillmere::ParameterIds[i]);
        error = "unknown parameter \"" + id + "\"; parameters: " + ids.joinIntoString(", ");
        return false;
    }
    double value = 0.0;
    if (!parseNumber(valueText, value) || value < 0.0 || value > 1.0)
    {
        error = "value of " + id + " must be a number from 0 to 1, not \"" + valueText + "\"";
        return false;
    }
    result = {index, static_cast<float>(value)};
    return true;
}

// Runs in list order, so the last of several values for one parameter wins. JUCE expects a change
// to sit between the begin and end of a gesture.
void applyOverrides(QuillmereAudioProcessor& processor, const std::vector<Override>& overrides)
{
    for (const auto& o : overrides)
    {
        auto& parameter = processor.getParameterObject(o.index);
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost(o.value);
        parameter.endChangeGesture();
    }
}
} // namespace QuillmereRender
