#pragma once

#include "Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <mutex>

// The object the host talks to. The sound itself lives in Quillmere::Engine;
// this class adapts it to the framework: buses, parameters, MIDI buffers,
// the play head's tempo, latency, programs and the saved state.
class QuillmereAudioProcessor : public juce::AudioProcessor,
                                public juce::AudioProcessorParameter::Listener,
                                public juce::ChangeBroadcaster,
                                private Quillmere::ControlChangeHandler
{
public:
    QuillmereAudioProcessor();
    ~QuillmereAudioProcessor() override;

    const juce::String getName() const override { return "Quillmere"; }

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void reset() override;

    using AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override;
    void changeProgramName(int, const juce::String& name) override;

    void getStateInformation(juce::MemoryBlock& dest) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}

    // One MIDI message, at the engine sample the block loop has reached.
    void processMidiMessage(const juce::MidiMessage& message);

    juce::AudioProcessorValueTreeState& getParameters() { return parameters; }
    juce::RangedAudioParameter& getParameterObject(int index) { return *parameterObjects[static_cast<size_t>(index)]; }
    Quillmere::Engine& getEngine() { return engine; }

    juce::String currentPresetGroup;

private:
    void HandleControlChange(int controller, int value) override;
    void pushAllParameters();

    // Declared first so that it outlives every parameter callback.
    Quillmere::Engine engine;
    juce::AudioProcessorValueTreeState parameters;
    std::array<juce::RangedAudioParameter*, Quillmere::kNumParameters> parameterObjects{};

    // The name is read and written from the message thread and from hosts'
    // worker threads; never from the audio thread.
    mutable std::mutex presetNameLock;
    juce::String currentPresetName{"-----"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuillmereAudioProcessor)
};
