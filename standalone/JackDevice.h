#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

// The Standalone's JACK device type. JUCE 7.0.5's own JACK device registers
// audio ports only; this one also registers a MIDI input port ("midi_in") on
// the same client, so other JACK programs can both patch the outputs and play
// the instrument. The plug-in has no audio inputs, so neither has the device.
//
// libjack is opened at run time (as the framework does): the program needs no
// JACK library to start, and with no server running the type simply lists no
// devices.
namespace Quillmere::Standalone
{
class JackDeviceType : public juce::AudioIODeviceType
{
public:
    // Notes arriving on a device's MIDI port go to `midiTarget`, which must
    // outlive every device this type creates (close the device first).
    JackDeviceType(juce::String clientName, juce::MidiMessageCollector& midiTarget);

    void scanForDevices() override;
    juce::StringArray getDeviceNames(bool wantInputNames) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

    // True when the last scan reached a running server.
    bool serverRunning() const { return serverFound; }

private:
    juce::String clientName;
    juce::MidiMessageCollector& midiTarget;
    juce::StringArray outputNames;
    bool serverFound = false;
};
} // namespace Quillmere::Standalone
