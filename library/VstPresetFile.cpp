/*
 * Builds VST3 preset files from the factory presets and writes them to disk. Each file is made in
 * layers: the preset's text becomes a state blob, componentState adds the wrapper's private data,
 * and presetFile puts a header before it and a chunk list after it. writeFactoryPresets saves the
 * results under one folder per group, and installIntoUserFolder runs that once for the user's
 * folder. The only shared state is that function's flag and its mutex.
 */
#include "VstPresetFile.h"

#include "FactoryLibrary.h"
#include "PluginPaths.h"
#include "StateXml.h"

#include <juce_data_structures/juce_data_structures.h>

#include <mutex>

namespace VstPresetFile
{
namespace
{
// The marker JUCE's VST3 wrapper puts at the very end of a component state.
constexpr const char* jucePrivateDataIdentifier = "JUCEPrivateData";

void appendBigEndianHex(juce::String& text, juce::uint32 word)
{
    // Padding keeps leading zeros, so 0x1F gives "0000001F". Each word must yield exactly eight
    // digits for the class ID to reach the 32 characters presetFile writes.
    text << juce::String::toHexString(static_cast<juce::int64>(word)).paddedLeft('0', 8).toUpperCase();
}

// Both the presence check and the writer take their paths from here, so they agree on what counts
// as installed.
juce::File presetPath(const juce::File& folder, const FactoryLibrary::Preset& preset)
{
    return folder.getChildFile(preset.group).getChildFile(juce::String(preset.name) + ".vstpreset");
}

bool anyPresentIn(const juce::File& folder)
{
    for (int i = 0; i < FactoryLibrary::getNumPresets(); ++i)
        if (presetPath(folder, FactoryLibrary::getPreset(i)).exists())
            return true;
    return false;
}
} // namespace

juce::String componentClassId()
{
    // Each of the four words appears most significant byte first, whichever
    // byte order the SDK stores the identifier in.
    juce::String id;
    appendBigEndianHex(id, 0xABCDEF01u);
    appendBigEndianHex(id, 0x9182FAEBu);
    appendBigEndianHex(id, static_cast<juce::uint32>(JucePlugin_ManufacturerCode));
    appendBigEndianHex(id, static_cast<juce::uint32>(JucePlugin_PluginCode));
    return id;
}

juce::MemoryBlock componentState(const juce::MemoryBlock& processorState)
{
    juce::MemoryOutputStream out;
    out.write(processorState.getData(), processorState.getSize());

    // Written to a stream of its own first, because its size has to be known for the field that
    // follows it.
    juce::MemoryOutputStream privateData;
    juce::ValueTree tree(jucePrivateDataIdentifier);
    tree.setProperty("Bypass", juce::var(false), nullptr);
    tree.writeToStream(privateData);

    out.writeInt64(0);
    out.write(privateData.getData(), privateData.getDataSize());
    // Size and marker come after the data so that a reader can work back from the end. The marker
    // is written without a zero byte, which keeps it the very last thing in the state.
    out.writeInt64(static_cast<juce::int64>(privateData.getDataSize()));
    out << jucePrivateDataIdentifier;
    return out.getMemoryBlock();
}

juce::MemoryBlock presetFile(const juce::String& classId, const juce::MemoryBlock& state)
{
    // The write below takes 32 bytes whatever the string's length, and the assertion is active
    // only in debug builds, so callers must pass a full class ID.
    jassert(classId.length() == 32);
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;

    juce::MemoryOutputStream out;
    out.write("VST3", 4);
    out.writeInt(1);
    out.write(classId.toRawUTF8(), 32);
    // Offsets count from the start of the file and the header is 48 bytes: a state of 1000 bytes
    // starts at 48, its chunk list at 1048, and the file ends at 1076.
    out.writeInt64(headerSize + static_cast<juce::int64>(state.getSize())); // the chunk list follows the state

    out.write(state.getData(), state.getSize());

    out.write("List", 4);
    out.writeInt(1);
    out.write("Comp", 4);
    out.writeInt64(headerSize);
    out.writeInt64(static_cast<juce::int64>(state.getSize()));
    return out.getMemoryBlock();
}

juce::MemoryBlock factoryPresetFile(int index)
{
    const auto& preset = FactoryLibrary::getPreset(index);
    return presetFile(componentClassId(),
                      componentState(makeStateBlob(preset.text, static_cast<size_t>(preset.size))));
}

juce::File getUserPresetFolder()
{
#if JUCE_MAC
    const auto base = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Library/Audio/Presets");
#elif JUCE_WINDOWS
    const auto base = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("VST3 Presets");
#else
    const auto base = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".vst3/presets");
#endif
    return base.getChildFile("Pellowick").getChildFile("Quillmere");
}

int writeFactoryPresets(const juce::File& folder, bool replaceExisting, juce::String& error)
{
    int written = 0;
    for (int i = 0; i < FactoryLibrary::getNumPresets(); ++i)
    {
        const auto target = presetPath(folder, FactoryLibrary::getPreset(i));
        // Skipped files are not counted, so a return value below the number of presets is not by
        // itself a failure; error is set only when a write fails.
        if (!replaceExisting && target.exists())
            continue;
        const auto bytes = factoryPresetFile(i);
        if (!target.getParentDirectory().createDirectory()
            || !PluginPaths::replaceFileContent(target, bytes.getData(), bytes.getSize(), false))
        {
            error = "cannot write '" + target.getFullPathName() + "'";
            return written;
        }
        ++written;
    }
    return written;
}

void installIntoUserFolder()
{
    static std::mutex lock;
    static bool done = false;
    std::lock_guard<std::mutex> guard(lock);
    if (done)
        return;
    // Set before the work, so a failed attempt is not repeated in this process. The lock is held
    // to the end, so a second caller waits until the first has finished.
    done = true;

    const auto folder = getUserPresetFolder();
    // One factory preset is enough to stop here, so those a user has deleted do not come back
    // while any other remains.
    if (anyPresentIn(folder))
        return;
    juce::String error;
    (void) writeFactoryPresets(folder, false, error);
}
} // namespace VstPresetFile
