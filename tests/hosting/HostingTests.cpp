// The built plug-in bundles, loaded the way hosts load them.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <regex>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Plays one note and returns the peak of the output.
float playNote(juce::AudioPluginInstance& plugin, double rate, int block)
{
    plugin.setPlayConfigDetails(0, 2, rate, block);
    plugin.prepareToPlay(rate, block);
    juce::AudioBuffer<float> buffer(2, block);
    float peak = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
        buffer.clear();
        plugin.processBlock(buffer, midi);
        peak = std::max(peak, buffer.getMagnitude(0, block));
        for (int i = 0; i < block; ++i)
            if (!std::isfinite(buffer.getSample(0, i)) || !std::isfinite(buffer.getSample(1, i)))
                return -1.0f;
    }
    plugin.releaseResources();
    return peak;
}


// The VST3 lists our 51 first, then the host's bypass switch, then the
// wrapper's MIDI-controller parameters: VST3 has no controller events, so
// hosts deliver pitch bend and every controller through those (16 channels x
// 130). Hosts must not offer them for automation.
void checkVst3Parameters(juce::AudioPluginInstance& plugin)
{
    const auto& parameters = plugin.getParameters();
    ASSERT_EQ(parameters.size(), Quillmere::kNumParameters + 1 + 16 * 130);
    EXPECT_EQ(parameters[Quillmere::kNumParameters]->getName(100), "Bypass");
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        SCOPED_TRACE(Quillmere::ParameterIds[i]);
        EXPECT_EQ(parameters[i]->getName(100), Quillmere::ParameterLabel[i]);
        EXPECT_TRUE(parameters[i]->isAutomatable());
        for (float value : {0.0f, 0.5f, 1.0f})
            EXPECT_EQ(parameters[i]->getText(value, 100), juce::String(Quillmere::FormatParameter(value, i)));
    }
    for (int i = Quillmere::kNumParameters + 1; i < parameters.size(); ++i)
    {
        ASSERT_TRUE(parameters[i]->getName(100).startsWith("MIDI CC")) << parameters[i]->getName(100);
        ASSERT_FALSE(parameters[i]->isAutomatable()) << parameters[i]->getName(100);
    }
}

// LV2 lists parameters by their URIs; every name of the table appears once.
// (The bundle's own description lists exactly the 51: see lv2info.)
void checkLv2Parameters(juce::AudioPluginInstance& plugin)
{
    const auto& parameters = plugin.getParameters();
    juce::StringArray names;
    for (auto* parameter : parameters)
        names.add(parameter->getName(100));
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        int count = 0;
        for (const auto& name : names)
            count += name == Quillmere::ParameterLabel[i] ? 1 : 0;
        EXPECT_EQ(count, 1) << Quillmere::ParameterLabel[i];
    }
    // JUCE's LV2 host adds its own bypass switch; nothing else may be there.
    names.removeString("Bypass");
    EXPECT_EQ(names.size(), Quillmere::kNumParameters) << names.joinIntoString(", ").toStdString();
}
} // namespace

TEST(HostedVst3, LoadsListsParametersReportsLatencyAndPlays)
{
    auto loaded = loadVst3(48000.0, 512);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;
    EXPECT_EQ(plugin.getName(), "Quillmere");
    EXPECT_TRUE(plugin.acceptsMidi());
    EXPECT_EQ(plugin.getTotalNumOutputChannels(), 2);
    checkVst3Parameters(plugin);

    plugin.prepareToPlay(44100.0, 512);
    pumpMessages();
    EXPECT_EQ(plugin.getLatencySamples(), 35);
    plugin.prepareToPlay(48000.0, 512);
    pumpMessages();
    EXPECT_EQ(plugin.getLatencySamples(), 20);
    plugin.releaseResources();

    const float peak = playNote(plugin, 48000.0, 512);
    EXPECT_GT(peak, 0.001f);
    EXPECT_LE(peak, 4.0f);
}

TEST(HostedVst3, StateRestoresToTheSameBytes)
{
    auto loaded = loadVst3(48000.0, 256);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;
    ourParameters(plugin)[Quillmere::kDecay]->setValueNotifyingHost(0.8f);
    juce::MemoryBlock first;
    plugin.getStateInformation(first);

    auto other = loadVst3(48000.0, 256);
    ASSERT_NE(other.instance, nullptr) << other.error;
    other.instance->setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    EXPECT_NEAR(ourParameters(*other.instance)[Quillmere::kDecay]->getValue(), 0.8f, 1e-6f);
    juce::MemoryBlock second;
    other.instance->getStateInformation(second);
    EXPECT_EQ(first, second);
}

// What strict validators do to a plug-in, on the VST3 and the LV2 alike.
class HostedFormats : public ::testing::TestWithParam<const char*>
{
protected:
    Loaded load(double rate, int block)
    {
        return std::string(GetParam()) == "VST3" ? loadVst3(rate, block) : loadLv2(rate, block);
    }
};

TEST_P(HostedFormats, OpensAndClosesManyTimes)
{
    for (int round = 0; round < 12; ++round)
    {
        auto loaded = load(48000.0, 256);
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
        loaded.instance->prepareToPlay(48000.0, 256);
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        loaded.instance->processBlock(buffer, midi);
        loaded.instance->releaseResources();
    }
}

TEST_P(HostedFormats, ProcessesAtEveryCommonRateAndBlockSize)
{
    auto loaded = load(44100.0, 512);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;
    for (double rate : {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
    {
        for (int prepared : {1, 64, 512, 4096})
        {
            plugin.setPlayConfigDetails(0, 2, rate, prepared);
            plugin.prepareToPlay(rate, prepared);
            // Blocks of 1, the prepared size and larger than prepared. A VST3
            // host promises never to exceed the prepared size (JUCE's VST3
            // wrapper maps buffers into storage of that size before our code
            // runs), so only the LV2 gets the larger block; the processor
            // itself is fed larger blocks in the plug-in tests.
            std::vector<int> blocks{1, prepared};
            if (std::string(GetParam()) != "VST3")
                blocks.push_back(prepared * 2 + 3);
            for (int block : blocks)
            {
                juce::AudioBuffer<float> buffer(2, block);
                juce::MidiBuffer midi;
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
                plugin.processBlock(buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)))
                            << rate << " Hz, prepared " << prepared << ", block " << block;
            }
            plugin.releaseResources();
        }
    }
}

TEST_P(HostedFormats, ParametersMovedFromSeveralThreadsWhileAudioRuns)
{
    auto loaded = load(48000.0, 128);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;
    plugin.setPlayConfigDetails(0, 2, 48000.0, 128);
    plugin.prepareToPlay(48000.0, 128);
    const auto parameters = ourParameters(plugin);

    std::atomic<bool> running{true};
    std::atomic<bool> nonFinite{false};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 128);
        for (int block = 0; running.load(); ++block)
        {
            juce::MidiBuffer midi;
            if (block % 8 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 36 + block % 48, 1.0f), block % 128);
            plugin.processBlock(buffer, midi);
            for (int i = 0; i < 128; ++i)
                if (!std::isfinite(buffer.getSample(0, i)) || !std::isfinite(buffer.getSample(1, i)))
                    nonFinite.store(true);
        }
    });
    std::vector<std::thread> movers;
    for (unsigned seed = 1; seed <= 3; ++seed)
        movers.emplace_back([&, seed] {
            juce::Random random(static_cast<juce::int64>(seed));
            for (int move = 0; move < 3000; ++move)
            {
                auto* parameter = parameters[static_cast<size_t>(random.nextInt(Quillmere::kNumParameters))];
                if (parameter != nullptr)
                    parameter->setValueNotifyingHost(random.nextFloat());
            }
        });
    for (auto& mover : movers)
        mover.join();
    running.store(false);
    audio.join();
    plugin.releaseResources();
    EXPECT_FALSE(nonFinite.load());

    // Every value text of every parameter reads as something.
    for (auto* parameter : plugin.getParameters())
        for (float value : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
            EXPECT_FALSE(parameter->getText(value, 1024).isEmpty()) << parameter->getName(100);
}

TEST_P(HostedFormats, EditorOpensAndClosesWhenADisplayIsThere)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run to open the editor)";
    auto loaded = load(48000.0, 256);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(loaded.instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        EXPECT_GT(editor->getWidth(), 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
        // JUCE's X embedding (the LV2 host's editor) answers the plug-in
        // window's resize with an asynchronous call that holds a raw pointer
        // to the wrapper: let the plug-in's first resize and that call run
        // before the wrapper goes.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(400);
        editor->removeFromDesktop();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedFormats, ::testing::Values("VST3", "LV2"));

TEST(HostedLv2, LoadsByUriListsParametersAndPlays)
{
    auto loaded = loadLv2(48000.0, 512);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;
    EXPECT_EQ(plugin.getName(), "Quillmere");
    checkLv2Parameters(plugin);
    const float peak = playNote(plugin, 48000.0, 512);
    EXPECT_GT(peak, 0.001f);
    EXPECT_LE(peak, 4.0f);
}

namespace
{
struct FactoryPreset
{
    juce::String group, name;
    juce::File file;
};

std::vector<FactoryPreset> factoryPresets()
{
    std::vector<FactoryPreset> presets;
    const juce::File root(QUILLMERE_PRESETS_DIR);
    for (const auto& group : root.findChildFiles(juce::File::findDirectories, false))
        for (const auto& file : group.findChildFiles(juce::File::findFiles, false, "*.xml"))
            presets.push_back({group.getFileName(), file.getFileNameWithoutExtension(), file});
    return presets;
}

// The plug-in's own state inside an LV2 host's saved state: the framework's
// wrapper keeps it, base64-encoded, under <URI:StateString>.
std::unique_ptr<juce::XmlElement> pluginStateInHostState(const juce::MemoryBlock& hostState)
{
    const auto text = hostState.toString();
    const auto key = juce::String(QUILLMERE_LV2_URI) + ":StateString>";
    const int at = text.indexOf(key);
    if (at < 0)
        return {};
    const int open = text.indexOfChar(at + key.length(), '"');
    const int close = text.indexOfChar(open + 1, '"');
    if (open < 0 || close < 0)
        return {};
    juce::MemoryBlock blob;
    if (!blob.fromBase64Encoding(text.substring(open + 1, close)) || blob.getSize() < 9
        || juce::String::fromUTF8(static_cast<const char*>(blob.getData()), 4) != "VC2!")
        return {};
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(static_cast<const char*>(blob.getData()) + 4));
    return juce::parseXML(juce::String::fromUTF8(static_cast<const char*>(blob.getData()) + 8,
                                                 juce::jmin(length, static_cast<int>(blob.getSize()) - 8)));
}

// PARAM id -> value text, and the preset name.
std::map<juce::String, juce::String> stateValues(const juce::XmlElement& xml)
{
    std::map<juce::String, juce::String> values;
    for (auto* param : xml.getChildWithTagNameIterator("PARAM"))
        values[param->getStringAttribute("id")] = param->getStringAttribute("value");
    if (auto* name = xml.getChildByName("PresetName"))
        values["(PresetName)"] = name->getAllSubText();
    return values;
}
} // namespace

// An LV2 host lists the bundle's presets (the framework's host offers them as
// programs, through lilv as jalv and Ardour do) and applying one gives the
// plug-in exactly the state that loading the preset file from its own menu
// gives: every value and the name.
TEST(HostedLv2, OffersEveryFactoryPresetAndAppliesItExactly)
{
    const auto presets = factoryPresets();
    ASSERT_EQ(presets.size(), 69u);

    auto loaded = loadLv2(48000.0, 512);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;
    ASSERT_EQ(plugin.getNumPrograms(), static_cast<int>(presets.size()));

    std::map<juce::String, int> programs;
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        programs[plugin.getProgramName(i)] = i;

    for (const auto& preset : presets)
    {
        const auto label = preset.group + " / " + preset.name;
        SCOPED_TRACE(label.toStdString());
        const auto found = programs.find(label);
        ASSERT_NE(found, programs.end()) << "no LV2 preset labelled " << label;

        plugin.setCurrentProgram(found->second);
        juce::MemoryBlock hostState;
        plugin.getStateInformation(hostState);
        const auto applied = pluginStateInHostState(hostState);
        ASSERT_NE(applied, nullptr) << hostState.toString().substring(0, 2000);

        const auto expected = juce::parseXML(preset.file);
        ASSERT_NE(expected, nullptr);
        const auto want = stateValues(*expected);
        EXPECT_EQ(want.size(), static_cast<size_t>(Quillmere::kNumParameters) + 1);
        EXPECT_EQ(stateValues(*applied), want);
    }
}

namespace
{
struct ScalePoint
{
    float value;
    std::string label;
};

// The lv2:scalePoint of each parameter in the LV2 bundle's dsp.ttl, by ID.
std::map<std::string, std::vector<ScalePoint>> lv2ScalePoints()
{
    const juce::File bundle(bundlePath("QUILLMERE_HOSTED_LV2", QUILLMERE_LV2_BUNDLE));
    const std::string ttl = bundle.getChildFile("dsp.ttl").loadFileAsString().toStdString();
    std::map<std::string, std::vector<ScalePoint>> points;
    const std::regex block(R"((?:^|\n)plug:(\w+)\n\ta lv2:Parameter ;\n([^]*?) \.\n)");
    const std::regex point(R"re(\[ rdfs:label "([^"]*)" ; rdf:value ([-+0-9.eE]+) \])re");
    for (auto b = std::sregex_iterator(ttl.begin(), ttl.end(), block); b != std::sregex_iterator(); ++b)
    {
        const std::string body = (*b)[2];
        for (auto p = std::sregex_iterator(body.begin(), body.end(), point); p != std::sregex_iterator(); ++p)
            points[(*b)[1]].push_back({std::stof((*p)[2]), (*p)[1]});
    }
    return points;
}

bool hasDigit(const juce::String& text)
{
    return text.containsAnyOf("0123456789");
}

// A fresh instance at the defaults, one parameter set, a note: the output.
juce::AudioBuffer<float> renderWith(Loaded (*load)(double, int), int index, float value)
{
    constexpr int block = 512;
    auto loaded = load(48000.0, block);
    if (loaded.instance == nullptr)
        return {};
    auto& plugin = *loaded.instance;
    plugin.setPlayConfigDetails(0, 2, 48000.0, block);
    plugin.prepareToPlay(48000.0, block);
    auto parameters = ourParameters(plugin);
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
        parameters[static_cast<size_t>(i)]->setValue(i == index ? value : Quillmere::parameterDefaults[i]);
    juce::AudioBuffer<float> out(2, block * 20), buffer(2, block);
    for (int b = 0; b < 20; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 1)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
        buffer.clear();
        plugin.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom(c, b * block, buffer, c, 0, block);
    }
    plugin.releaseResources();
    return out;
}
} // namespace

// An LV2 host names the values that have names: every parameter whose text
// (as a VST3 host shows it) has no digits carries scale points, each labelled
// with the text the plug-in shows at that value, and the value set through the
// LV2 sounds exactly as the same value set through the VST3.
TEST(HostedLv2, NamedValuesAreLabelledAsTheVst3ShowsThemAndSoundTheSame)
{
    auto vst3 = loadVst3(48000.0, 512);
    ASSERT_NE(vst3.instance, nullptr) << vst3.error;
    const auto points = lv2ScalePoints();
    const auto& vstParameters = vst3.instance->getParameters();

    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        const std::string id = Quillmere::ParameterIds[i];
        SCOPED_TRACE(id);
        auto* shown = vstParameters[i];
        const bool named = !hasDigit(shown->getText(0.0f, 100)) && !hasDigit(shown->getText(1.0f, 100));
        const auto found = points.find(id);
        if (!named)
        {
            EXPECT_EQ(found, points.end()) << "a parameter with numbers for values has scale points";
            continue;
        }
        ASSERT_NE(found, points.end()) << "no scale points";
        ASSERT_GE(found->second.size(), 2u);
        // Every name the VST3 shows across the range has a point.
        juce::StringArray names;
        for (int k = 0; k <= 1000; ++k)
            names.addIfNotAlreadyThere(shown->getText(static_cast<float>(k) / 1000.0f, 100));
        EXPECT_EQ(static_cast<size_t>(names.size()), found->second.size()) << names.joinIntoString(", ");
        for (const auto& point : found->second)
        {
            SCOPED_TRACE(point.label);
            EXPECT_EQ(shown->getText(point.value, 100).toStdString(), point.label);
            const auto fromVst3 = renderWith(loadVst3, i, point.value);
            const auto fromLv2 = renderWith(loadLv2, i, point.value);
            ASSERT_EQ(fromVst3.getNumSamples(), fromLv2.getNumSamples());
            ASSERT_GT(fromVst3.getNumSamples(), 0);
            bool same = true;
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < fromVst3.getNumSamples(); ++s)
                    same = same && fromVst3.getSample(c, s) == fromLv2.getSample(c, s);
            EXPECT_TRUE(same);
            EXPECT_GT(fromLv2.getMagnitude(0, fromLv2.getNumSamples()), 0.0f);
        }
    }
}
