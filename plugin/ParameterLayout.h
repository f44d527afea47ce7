#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The 51 parameters as the framework sees them: plain 0..1 floats in table
// order (so the host's parameter index is the table index), each with its
// value text. `listener` is registered on every parameter as it is created.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout(
    juce::AudioProcessorParameter::Listener& listener);
