// The factory preset library as shipped in the repository's presets/ folder:
// every file loads under its own name, survives a save byte for byte, sets
// all parameters on purpose and plays a usable sound.
//
// Set QUILLMERE_PRESET_AUDITION to a folder to also get each preset's middle C
// as a 32-bit float WAV there (tools/presets/audition.py measures them).

#include "Parameters.h"
#include "PluginPaths.h"
#include "PluginProcessor.h"
#include "Presets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#ifndef QUILLMERE_FACTORY_PRESETS
#error "QUILLMERE_FACTORY_PRESETS must name the repository's presets folder"
#endif

namespace
{
constexpr const char* kDefaultGroup = "Kicks - Hard";
constexpr const char* kDefaultName = "Berlin Club Kick";
constexpr const char* kArpGroup = "Arpeggiated";

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

struct FactoryPreset
{
    juce::String group;
    juce::String name;
    juce::File file;

    juce::String label() const { return group + "/" + name; }
};

juce::File factoryRoot()
{
    return juce::File(juce::String(QUILLMERE_FACTORY_PRESETS));
}

// Every group folder and every *.xml in it, in the order the plug-in lists them.
std::vector<FactoryPreset> listFactoryPresets()
{
    std::vector<FactoryPreset> presets;
    juce::StringArray groups;
    for (const auto& folder : factoryRoot().findChildFiles(juce::File::findDirectories, false, "*"))
        groups.add(folder.getFileName());
    groups.sort(true);

    for (const auto& group : groups)
    {
        juce::StringArray names;
        for (const auto& file : factoryRoot().getChildFile(group).findChildFiles(juce::File::findFiles, false, "*.xml"))
            names.add(file.getFileNameWithoutExtension());
        names.sort(true);
        for (const auto& name : names)
            presets.push_back({group, name, factoryRoot().getChildFile(group).getChildFile(name + ".xml")});
    }
    return presets;
}

// A sound whose name says it is driven into clipping may pass 0 dBFS; every
// other factory sound must leave the host headroom.
bool isMeantToDistort(const juce::String& name)
{
    for (const auto* word : {"Distort", "Crush", "Fuzz", "Drive", "Clip"})
        if (name.containsIgnoreCase(word))
            return true;
    return false;
}

juce::MemoryBlock fileBytes(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

// The XML text of the processor's state, without the binary wrapper.
juce::MemoryBlock stateXmlBytes(QuillmereAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    if (blob.getSize() < 9)
        return {};
    return juce::MemoryBlock(static_cast<const char*>(blob.getData()) + 8, blob.getSize() - 9);
}

std::unique_ptr<QuillmereAudioProcessor> makeHost()
{
    auto processor = std::make_unique<QuillmereAudioProcessor>();
    processor->setPlayConfigDetails(0, 2, kRate, kBlock);
    processor->prepareToPlay(kRate, kBlock);
    return processor;
}

// Middle C at full velocity, held for holdSeconds (one-shot voices ignore the
// release; an arpeggiator keeps stepping while the key is down), rendered
// until the output has stayed below -100 dBFS for half a second.
juce::AudioBuffer<float> renderMiddleC(QuillmereAudioProcessor& processor, double holdSeconds)
{
    constexpr double maxSeconds = 14.0;
    constexpr float silence = 1.0e-5f;
    const auto releaseAt = static_cast<juce::int64>(holdSeconds * kRate);
    const auto quietNeeded = static_cast<juce::int64>(0.5 * kRate);
    const auto maxSamples = static_cast<int>(maxSeconds * kRate);

    juce::AudioBuffer<float> out(2, maxSamples);
    out.clear();
    juce::int64 position = 0;
    juce::int64 quietRun = 0;
    juce::AudioBuffer<float> block(2, kBlock);

    while (position + kBlock <= maxSamples)
    {
        juce::MidiBuffer midi;
        if (position == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(127)), 0);
        if (releaseAt >= position && releaseAt < position + kBlock)
            midi.addEvent(juce::MidiMessage::noteOff(1, 60), static_cast<int>(releaseAt - position));

        block.clear();
        processor.processBlock(block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom(ch, static_cast<int>(position), block, ch, 0, kBlock);

        for (int i = 0; i < kBlock; ++i)
        {
            const auto loud = std::abs(block.getSample(0, i)) > silence || std::abs(block.getSample(1, i)) > silence;
            quietRun = loud ? 0 : quietRun + 1;
        }
        position += kBlock;
        if (position > releaseAt && quietRun >= quietNeeded)
            break;
    }
    out.setSize(2, static_cast<int>(position), true);
    return out;
}

void writeAuditionFile(const juce::AudioBuffer<float>& audio, const FactoryPreset& preset)
{
    const auto* folder = std::getenv("QUILLMERE_PRESET_AUDITION");
    if (folder == nullptr || *folder == 0)
        return;
    const juce::File dir(juce::String::fromUTF8(folder));
    dir.createDirectory();
    const auto file = dir.getChildFile(preset.group + " - " + preset.name + ".wav");
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), kRate, 2, 32, {}, 0));
    ASSERT_NE(writer, nullptr) << file.getFullPathName();
    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

class FactoryPresetTest : public ::testing::Test
{
protected:
    // The plug-in reads presets from its own folder below the application-data
    // folder, which the test main points at a temporary one: copy the library there.
    static void SetUpTestSuite()
    {
        PluginPaths::EnsureDirs();
        const juce::File root(PluginPaths::getPresetRootDir());
        ASSERT_TRUE(factoryRoot().isDirectory()) << factoryRoot().getFullPathName();
        ASSERT_TRUE(factoryRoot().copyDirectoryTo(root));
    }

    const std::vector<FactoryPreset> presets = listFactoryPresets();
};
} // namespace

TEST_F(FactoryPresetTest, LibraryIsLargeGroupedAndStartsOnTheDefaultKick)
{
    std::set<juce::String> groups;
    for (const auto& preset : presets)
        groups.insert(preset.group);

    EXPECT_GE(presets.size(), 60u);
    EXPECT_GE(groups.size(), 8u);
    EXPECT_TRUE(groups.count(kArpGroup) == 1);
    EXPECT_TRUE(factoryRoot().getChildFile(kDefaultGroup).getChildFile(juce::String(kDefaultName) + ".xml").existsAsFile());

    // The plug-in sees the same groups and presets as the repository holds.
    juce::StringArray expectedGroups;
    for (const auto& group : groups)
        expectedGroups.add(group);
    expectedGroups.sort(true);
    EXPECT_EQ(Presets::getPresetGroups(), expectedGroups);
    for (const auto& preset : presets)
    {
        EXPECT_TRUE(Presets::isValidName(preset.name)) << preset.label();
        EXPECT_TRUE(Presets::getPresetsInGroup(preset.group).contains(preset.name)) << preset.label();
    }

    // A new instance starts on the default preset, with the arpeggiator off so
    // that the first key plays at once.
    QuillmereAudioProcessor processor;
    EXPECT_EQ(processor.getProgramName(0), kDefaultName);
    EXPECT_LT(processor.getParameterObject(Quillmere::kArpActive).getValue(), 0.5f);
}

TEST_F(FactoryPresetTest, EveryPresetLoadsUnderItsNameAndSavesTheSameBytes)
{
    auto processor = makeHost();
    for (const auto& preset : presets)
    {
        SCOPED_TRACE(preset.label().toStdString());
        processor->changeProgramName(0, "-----");
        ASSERT_TRUE(Presets::loadPreset(processor.get(), preset.group, preset.name));
        EXPECT_EQ(processor->getProgramName(0), preset.name);

        const auto saved = stateXmlBytes(*processor);
        const auto original = fileBytes(preset.file);
        EXPECT_TRUE(saved == original) << "saved:\n" << saved.toString() << "\nfile:\n" << original.toString();
    }
}

TEST_F(FactoryPresetTest, EveryPresetSetsEachParameterOnceAndTheArpOnlyInItsGroup)
{
    for (const auto& preset : presets)
    {
        SCOPED_TRACE(preset.label().toStdString());
        const auto xml = juce::parseXML(preset.file);
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(xml->getTagName(), "Quillmere");

        std::map<juce::String, int> seen;
        std::map<juce::String, double> values;
        juce::String presetName;
        for (const auto* child : xml->getChildIterator())
        {
            if (child->hasTagName("PARAM"))
            {
                const auto id = child->getStringAttribute("id");
                ++seen[id];
                EXPECT_TRUE(child->hasAttribute("value")) << id;
                values[id] = child->getDoubleAttribute("value", -1.0);
            }
            else if (child->hasTagName("PresetName"))
                presetName = child->getAllSubText();
            else
                ADD_FAILURE() << "unexpected element " << child->getTagName();
        }
        EXPECT_EQ(presetName, preset.name);
        EXPECT_EQ(seen.size(), static_cast<size_t>(Quillmere::kNumParameters));
        for (int i = 0; i < Quillmere::kNumParameters; ++i)
        {
            const juce::String id(Quillmere::ParameterIds[i]);
            EXPECT_EQ(seen[id], 1) << id;
            EXPECT_GE(values[id], 0.0) << id;
            EXPECT_LE(values[id], 1.0) << id;
        }

        const bool arpOn = values["ArpActive"] >= 0.5;
        EXPECT_EQ(arpOn, preset.group == kArpGroup) << "ArpActive " << values["ArpActive"];
    }
}

TEST_F(FactoryPresetTest, EveryPresetPlaysMiddleCWithHeadroom)
{
    for (const auto& preset : presets)
    {
        SCOPED_TRACE(preset.label().toStdString());
        auto processor = makeHost();
        ASSERT_TRUE(Presets::loadPreset(processor.get(), preset.group, preset.name));

        const auto arp = processor->getParameterObject(Quillmere::kArpActive).getValue() >= 0.5f;
        const auto audio = renderMiddleC(*processor, arp ? 2.0 : 0.1);
        writeAuditionFile(audio, preset);

        float peak = 0.0f;
        bool finite = true;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const auto x = audio.getSample(ch, i);
                finite = finite && std::isfinite(x);
                peak = std::max(peak, std::abs(x));
            }

        ASSERT_TRUE(finite);
        // Not silent, and loud enough to be used without gain: above -24 dBFS.
        EXPECT_GT(peak, 0.063f);
        if (isMeantToDistort(preset.name))
            EXPECT_LE(peak, 2.0f); // the output stage's +6 dB over a full-scale clip
        else
            EXPECT_LE(peak, 1.0f);
    }
}
