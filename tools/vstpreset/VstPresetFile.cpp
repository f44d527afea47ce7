#include "VstPresetFile.h"

#include "FactoryLibrary.h"
#include "PluginPaths.h"
#include "PluginProcessor.h"
#include "Presets.h"

#include <juce_data_structures/juce_data_structures.h>

namespace VstPresetFile
{
namespace
{
// The marker JUCE's VST3 wrapper puts at the very end of a component state.
constexpr const char* jucePrivateDataIdentifier = "JUCEPrivateData";

void appendBigEndianHex(juce::String& text, juce::uint32 word)
{
    text << juce::String::toHexString(static_cast<juce::int64>(word)).paddedLeft('0', 8).toUpperCase();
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

    juce::MemoryOutputStream privateData;
    juce::ValueTree tree(jucePrivateDataIdentifier);
    tree.setProperty("Bypass", juce::var(false), nullptr);
    tree.writeToStream(privateData);

    out.writeInt64(0);
    out.write(privateData.getData(), privateData.getDataSize());
    out.writeInt64(static_cast<juce::int64>(privateData.getDataSize()));
    out << jucePrivateDataIdentifier;
    return out.getMemoryBlock();
}

juce::MemoryBlock presetFile(const juce::String& classId, const juce::MemoryBlock& state)
{
    jassert(classId.length() == 32);
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;

    juce::MemoryOutputStream out;
    out.write("VST3", 4);
    out.writeInt(1);
    out.write(classId.toRawUTF8(), 32);
    out.writeInt64(headerSize + static_cast<juce::int64>(state.getSize())); // the chunk list follows the state

    out.write(state.getData(), state.getSize());

    out.write("List", 4);
    out.writeInt(1);
    out.write("Comp", 4);
    out.writeInt64(headerSize);
    out.writeInt64(static_cast<juce::int64>(state.getSize()));
    return out.getMemoryBlock();
}

int writeFactoryPresets(const juce::File& folder, juce::String& error)
{
    // The processor reads settings and presets where the plug-in keeps them:
    // a scratch folder here, so the user's own stay as they are.
    PluginPaths::TemporaryApplicationDataFolder scratch;
    QuillmereAudioProcessor processor;
    const auto classId = componentClassId();

    int written = 0;
    for (int i = 0; i < FactoryLibrary::getNumPresets(); ++i)
    {
        const auto& preset = FactoryLibrary::getPreset(i);
        if (!Presets::loadPreset(&processor, preset.group, preset.name))
        {
            error = juce::String("cannot load the factory preset ") + preset.group + "/" + preset.name;
            return written;
        }
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        const auto bytes = presetFile(classId, componentState(state));

        const auto target = folder.getChildFile(preset.group).getChildFile(juce::String(preset.name) + ".vstpreset");
        if (!target.getParentDirectory().createDirectory()
            || !PluginPaths::replaceFileContent(target, bytes.getData(), bytes.getSize()))
        {
            error = "cannot write '" + target.getFullPathName() + "'";
            return written;
        }
        ++written;
    }
    return written;
}
} // namespace VstPresetFile
