// The built plug-in bundles, loaded the way hosts load them.

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
struct Loaded
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

Loaded loadVst3(double rate, int block)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, QUILLMERE_VST3_BUNDLE);
    Loaded result;
    if (found.isEmpty())
    {
        result.error = "no plug-in found in " QUILLMERE_VST3_BUNDLE;
        return result;
    }
    result.instance = format.createInstanceFromDescription(*found[0], rate, block, result.error);
    return result;
}

Loaded loadLv2(double rate, int block)
{
    juce::LV2PluginFormat format;
    const juce::File bundle(QUILLMERE_LV2_BUNDLE);
    format.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), true);
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, QUILLMERE_LV2_URI);
    Loaded result;
    if (found.isEmpty())
    {
        result.error = "no LV2 plug-in with URI " QUILLMERE_LV2_URI;
        return result;
    }
    result.instance = format.createInstanceFromDescription(*found[0], rate, block, result.error);
    return result;
}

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

// Hosts learn of a latency change through the message thread.
void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

// The VST3 wrapper adds the host's own bypass switch after our 51.
void checkVst3Parameters(juce::AudioPluginInstance& plugin)
{
    const auto& parameters = plugin.getParameters();
    ASSERT_EQ(parameters.size(), Quillmere::kNumParameters + 1);
    EXPECT_EQ(parameters[Quillmere::kNumParameters]->getName(100), "Bypass");
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        SCOPED_TRACE(Quillmere::ParameterIds[i]);
        EXPECT_EQ(parameters[i]->getName(100), Quillmere::ParameterLabel[i]);
        for (float value : {0.0f, 0.5f, 1.0f})
            EXPECT_EQ(parameters[i]->getText(value, 100), juce::String(Quillmere::FormatParameter(value, i)));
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
    plugin.getParameters()[Quillmere::kDecay]->setValueNotifyingHost(0.8f);
    juce::MemoryBlock first;
    plugin.getStateInformation(first);

    auto other = loadVst3(48000.0, 256);
    ASSERT_NE(other.instance, nullptr) << other.error;
    other.instance->setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    EXPECT_NEAR(other.instance->getParameters()[Quillmere::kDecay]->getValue(), 0.8f, 1e-6f);
    juce::MemoryBlock second;
    other.instance->getStateInformation(second);
    EXPECT_EQ(first, second);
}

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
