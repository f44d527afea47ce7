#pragma once

// The built plug-in bundles, loaded the way hosts load them, and what every
// hosting test needs around them.

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

struct Loaded
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

inline Loaded loadVst3(double rate, int block)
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

inline Loaded loadLv2(double rate, int block)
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

// Our 51 parameters as the host lists them, found by name (each name is
// unique), in the order of the table; null where one is missing.
inline std::vector<juce::AudioProcessorParameter*> ourParameters(juce::AudioPluginInstance& plugin)
{
    std::vector<juce::AudioProcessorParameter*> ours(Quillmere::kNumParameters, nullptr);
    for (auto* parameter : plugin.getParameters())
        for (int i = 0; i < Quillmere::kNumParameters; ++i)
            if (parameter->getName(100) == Quillmere::ParameterLabel[i])
                ours[static_cast<size_t>(i)] = parameter;
    return ours;
}

// Hosts learn of a latency change through the message thread.
inline void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}
