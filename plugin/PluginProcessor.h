#pragma once

#include "Engine.h"
#include "OneShotRender.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

// The object the host talks to. The sound itself lives in Quillmere::Engine;
// this class adapts it to the framework: buses, parameters, MIDI buffers,
// the play head's tempo, latency, programs and the saved state.
class QuillmereAudioProcessor : public juce::AudioProcessor,
                                public juce::AudioProcessorParameter::Listener,
                                public juce::ChangeBroadcaster,
                                private Quillmere::ControlChangeHandler,
                                private juce::Timer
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

    // The parameter state (named so that it does not hide AudioProcessor::getParameters).
    juce::AudioProcessorValueTreeState& getValueTreeState() { return parameters; }
    juce::RangedAudioParameter& getParameterObject(int index) { return *parameterObjects[static_cast<size_t>(index)]; }
    Quillmere::Engine& getEngine() { return engine; }

    // The sound as it is now, for a render on an engine of its own: the
    // parameter objects' values, the host's rate and its last tempo. Never
    // on the audio thread (it is not needed there).
    OneShotRender::Request makeOneShotRequest() const;

    juce::String currentPresetGroup;

    // MIDI learn. The message thread starts a learn or removes bindings; the
    // audio thread completes learns and applies bound controllers. Every
    // binding is one atomic word per parameter (its controller, or -1), so
    // neither side can see a half-changed table and nothing blocks.
    struct MidiMapping
    {
        int controllerNumber;
        int parameterIndex;
    };
    void startMidiLearn(int parameterIndex);
    void removeMidiMappings(int parameterIndex);
    bool hasMidiMapping(int parameterIndex) const;
    int getPendingLearnIndex() const { return pendingLearnIndex.load(std::memory_order_relaxed); }
    // The bindings in the order they were made.
    std::vector<MidiMapping> getMidiMappings() const;
    // A learned controller changes the sound at once (the audio thread hands
    // the value straight to the engine); the parameter object and the host
    // follow on the message thread, where this runs about 30 times a second.
    // The framework's parameters take locks when set, so the audio thread
    // never sets them itself.
    void flushLearnedControllerValues();

    // An LV2 host knows a parameter's value only from what the plug-in tells
    // it: the framework's wrapper sends a patch:Set for each change it hears
    // of, and nothing else. The LV2 entry point (Lv2Entry.cpp) calls this
    // when the host activates the instance and when the host asks for every
    // value (patch:Get); a state restore tells them all by itself. Lock-free,
    // for any thread: the message thread tells the host at its next timer
    // tick. Other formats are never told anything this way: a VST3 host
    // would record each value as automation.
    void requestValuesForLv2Host() { lv2HostWantsValues.store(true, std::memory_order_release); }
    // The instance this thread constructed last for an LV2 host, once: the
    // entry point sees only the wrapper's handle.
    static QuillmereAudioProcessor* takeNewestLv2Instance();

private:
    void HandleControlChange(int controller, int value) override;
    void timerCallback() override;
    void pushAllParameters();
    // Tells an LV2 host every value; never on the audio thread.
    void announceValuesToLv2Host();

    // Declared first so that it outlives every parameter callback.
    Quillmere::Engine engine;
    juce::AudioProcessorValueTreeState parameters;
    std::array<juce::RangedAudioParameter*, Quillmere::kNumParameters> parameterObjects{};

    std::atomic<bool> lv2HostWantsValues{false};
    // The tempo the host's play head gave in the last block; 0 before any.
    std::atomic<double> lastHostTempo{0.0};
    std::atomic<int> pendingLearnIndex{-1};
    std::array<std::atomic<int>, Quillmere::kNumParameters> learnedController;
    std::array<std::atomic<uint32_t>, Quillmere::kNumParameters> learnedOrder;
    std::atomic<uint32_t> nextLearnOrder{1};
    std::array<std::atomic<float>, Quillmere::kNumParameters> learnedValue;
    std::atomic<uint64_t> learnedValueDirty{0};

    // The name is read and written from the message thread and from hosts'
    // worker threads; never from the audio thread.
    mutable std::mutex presetNameLock;
    juce::String currentPresetName{"-----"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuillmereAudioProcessor)
};
