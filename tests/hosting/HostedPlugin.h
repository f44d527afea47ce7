#pragma once

// The built plug-in bundles, loaded the way hosts load them, and what every
// hosting test needs around them.

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <memory>
#include <vector>

// The bundles the build made, or those that QUILLMERE_HOSTED_VST3 /
// QUILLMERE_HOSTED_LV2 name (the package test points them at /usr/lib).
inline juce::String bundlePath(const char* variable, const char* built)
{
    const char* chosen = std::getenv(variable);
    return chosen != nullptr && *chosen != '\0' ? juce::String(chosen) : juce::String(built);
}

struct Loaded
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

inline Loaded loadVst3(double rate, int block)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    const auto bundle = bundlePath("QUILLMERE_HOSTED_VST3", QUILLMERE_VST3_BUNDLE);
    format.findAllTypesForFile(found, bundle);
    Loaded result;
    if (found.isEmpty())
    {
        result.error = "no plug-in found in " + bundle;
        return result;
    }
    result.instance = format.createInstanceFromDescription(*found[0], rate, block, result.error);
    return result;
}

inline Loaded loadLv2(double rate, int block)
{
    juce::LV2PluginFormat format;
    const juce::File bundle(bundlePath("QUILLMERE_HOSTED_LV2", QUILLMERE_LV2_BUNDLE));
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
