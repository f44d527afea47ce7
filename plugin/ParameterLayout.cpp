/*
 * Builds the whole parameter set in one pass over the engine's tables, which supply each ID,
 * label, default and value text; the processor constructs its parameter tree from the result.
 */
#include "ParameterLayout.h"

#include "Parameters.h"

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout(
    juce::AudioProcessorParameter::Listener& listener)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        // The text function captures the index by value, because the parameter keeps it and calls
        // it after this loop has ended.
        auto attributes = juce::AudioParameterFloatAttributes()
                              .withLabel({})
                              .withCategory(juce::AudioProcessorParameter::genericParameter)
                              .withAutomatable(true)
                              .withMeta(false)
                              .withInverted(false)
                              .withStringFromValueFunction([i](float value, int maximumLength) {
                                  return juce::String(Quillmere::FormatParameterLimited(value, i, maximumLength));
                              });

        // Values snap to steps of 0.0001, so 0.12344 is held as 0.1234. The processor finds each
        // parameter again by this ID.
        auto parameter = std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{Quillmere::ParameterIds[i], 1},
            Quillmere::ParameterLabel[i],
            juce::NormalisableRange<float>(0.0f, 1.0f, 0.0001f),
            Quillmere::parameterDefaults[i],
            attributes);
        // Has to come before the move below, which leaves this pointer null.
        parameter->addListener(&listener);
        layout.add(std::move(parameter));
    }
    return layout;
}
