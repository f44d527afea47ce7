// The factory presets as .vstpreset files, loaded through the framework's
// VST3 hosting as a host's preset browser would load them.

#include "HostedPlugin.h"
#include "../common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// The component state a host would save now: the framework's VST3 host keeps
// it base64-encoded in its own XML.
juce::MemoryBlock componentState(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    juce::MemoryBlock state;
    if (xml != nullptr)
        if (auto* component = xml->getChildByName("IComponent"))
            state.fromBase64Encoding(component->getAllSubText());
    return state;
}

// The framework's own .vstpreset loader (what setPreset of its VST3
// extensions calls too; this older entry point is marked deprecated).
bool loadVstPreset(juce::AudioPluginInstance* plugin, const juce::MemoryBlock& file)
{
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    return juce::VST3PluginFormat::setStateFromVSTPresetFile(plugin, file);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

// The "Comp" chunk of a .vstpreset, found through its chunk list.
juce::MemoryBlock componentChunk(const juce::MemoryBlock& file)
{
    juce::MemoryInputStream in(file, false);
    in.setPosition(40);
    const auto listOffset = in.readInt64();
    in.setPosition(listOffset + 4);
    const int count = in.readInt();
    for (int i = 0; i < count && !in.isExhausted(); ++i)
    {
        char id[4] = {};
        in.read(id, 4);
        const auto offset = in.readInt64();
        const auto size = in.readInt64();
        if (juce::String(id, 4) == "Comp" && offset >= 0 && size >= 0
            && static_cast<size_t>(offset + size) <= file.getSize())
            return juce::MemoryBlock(static_cast<const char*>(file.getData()) + offset, static_cast<size_t>(size));
    }
    return {};
}

class Vst3PresetFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = quillmere::test::makeScratchFolder("vstpresets");
        juce::ChildProcess tool;
        ASSERT_TRUE(tool.start(juce::StringArray{QUILLMERE_VSTPRESET_TOOL, folder.getFullPathName()}));
        const auto output = tool.readAllProcessOutput();
        ASSERT_EQ(tool.getExitCode(), 0u) << output;
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

TEST_F(Vst3PresetFiles, EveryFactoryPresetLoadsWithTheParametersAndNameOfTheMenuLoad)
{
    auto loaded = loadVst3(48000.0, 512);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto* plugin = loaded.instance.get();
    const auto parameters = ourParameters(*plugin);

    // The menu loads the factory preset's XML as the state: its values and
    // name are what every file must give.
    const juce::File factory(QUILLMERE_PRESETS_DIR);
    const auto xmlFiles = factory.findChildFiles(juce::File::findFiles, true, "*.xml");
    ASSERT_EQ(xmlFiles.size(), 69);
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, true, "*").size(), xmlFiles.size())
        << "one .vstpreset per factory preset and nothing else";

    for (const auto& xmlFile : xmlFiles)
    {
        const auto group = xmlFile.getParentDirectory().getFileName();
        const auto name = xmlFile.getFileNameWithoutExtension();
        SCOPED_TRACE((group + "/" + name).toStdString());
        const auto presetFile = folder.getChildFile(group).getChildFile(name + ".vstpreset");
        juce::MemoryBlock bytes;
        ASSERT_TRUE(presetFile.loadFileAsData(bytes));

        ASSERT_TRUE(loadVstPreset(plugin, bytes));

        const auto xml = juce::parseXML(xmlFile);
        ASSERT_NE(xml, nullptr);
        for (int i = 0; i < Quillmere::kNumParameters; ++i)
        {
            const auto* element = xml->getChildByAttribute("id", Quillmere::ParameterIds[i]);
            ASSERT_NE(element, nullptr) << Quillmere::ParameterIds[i];
            ASSERT_NE(parameters[static_cast<size_t>(i)], nullptr) << Quillmere::ParameterIds[i];
            EXPECT_NEAR(parameters[static_cast<size_t>(i)]->getValue(), element->getDoubleAttribute("value"), 1e-6)
                << Quillmere::ParameterIds[i];
        }

        // The plug-in now holds exactly the state the file carries, named as the preset.
        const auto state = componentState(*plugin);
        EXPECT_EQ(state, componentChunk(bytes));
        ASSERT_GT(state.getSize(), 8u);
        const auto text = juce::String::fromUTF8(static_cast<const char*>(state.getData()) + 8,
                                                 static_cast<int>(state.getSize()) - 8);
        EXPECT_TRUE(text.contains("<PresetName>" + name + "</PresetName>"));
    }
}

TEST_F(Vst3PresetFiles, AreMadeForThisPlugInOnly)
{
    auto loaded = loadVst3(48000.0, 512);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto* plugin = loaded.instance.get();
    juce::MemoryBlock bytes;
    ASSERT_TRUE(folder.getChildFile("Snares/Fat Analog Snare.vstpreset").loadFileAsData(bytes));

    // The class ID in the header is the component's own: a preset the host
    // saves itself carries the same.
    struct HostPreset : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { file = client.getPreset(); }
        juce::MemoryBlock file;
    } hostPreset;
    plugin->getExtensions(hostPreset);
    ASSERT_GE(hostPreset.file.getSize(), 48u);
    EXPECT_EQ(juce::String(static_cast<const char*>(hostPreset.file.getData()), 40),
              juce::String(static_cast<const char*>(bytes.getData()), 40));

    // Another class ID: the host refuses the file and the plug-in keeps its state.
    const auto before = componentState(*plugin);
    auto wrongClass = bytes;
    static_cast<char*>(wrongClass.getData())[8] = ' ';
    EXPECT_FALSE(loadVstPreset(plugin, wrongClass));
    EXPECT_EQ(componentState(*plugin), before);
}

// A new account with nothing but the bundle: the first VST3 instance writes
// the presets where the editor and VST3 hosts look, the .vstpreset files
// exactly as the installer's tool makes them.
TEST_F(Vst3PresetFiles, TheBundleAloneGivesANewAccountTheLibrary)
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const auto vst3Presets = home.getChildFile(".vst3/presets/Pellowick/Quillmere");
    const auto presets = home.getChildFile(".config/Pellowick/Quillmere/Presets");

    auto loaded = loadVst3(48000.0, 512);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;

    const juce::File factory(QUILLMERE_PRESETS_DIR);
    const auto xmlFiles = factory.findChildFiles(juce::File::findFiles, true, "*.xml");
    EXPECT_EQ(presets.findChildFiles(juce::File::findFiles, true, "*").size(), xmlFiles.size());
    EXPECT_EQ(vst3Presets.findChildFiles(juce::File::findFiles, true, "*").size(), xmlFiles.size());
    for (const auto& xmlFile : xmlFiles)
    {
        const auto relative = xmlFile.getRelativePathFrom(factory);
        SCOPED_TRACE(relative.toStdString());
        EXPECT_EQ(presets.getChildFile(relative).loadFileAsString(), xmlFile.loadFileAsString());
        const auto vstpreset = relative.dropLastCharacters(4) + ".vstpreset";
        juce::MemoryBlock written, fromTool;
        ASSERT_TRUE(vst3Presets.getChildFile(vstpreset).loadFileAsData(written));
        ASSERT_TRUE(folder.getChildFile(vstpreset).loadFileAsData(fromTool));
        EXPECT_EQ(written, fromTool);
    }
}
