#include "JackDevice.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <vector>

namespace Quillmere::Standalone
{
namespace
{
// The libjack entry points the device uses. The headers give the types only:
// nothing links against libjack, so the program starts where it is missing.
struct JackApi
{
#define QUILLMERE_JACK_FUNCTIONS(X)                                                                                    \
    X(jack_client_open)                                                                                                \
    X(jack_client_close)                                                                                               \
    X(jack_activate)                                                                                                   \
    X(jack_deactivate)                                                                                                 \
    X(jack_get_buffer_size)                                                                                            \
    X(jack_get_sample_rate)                                                                                            \
    X(jack_on_info_shutdown)                                                                                           \
    X(jack_set_process_callback)                                                                                       \
    X(jack_set_xrun_callback)                                                                                          \
    X(jack_set_error_function)                                                                                         \
    X(jack_port_register)                                                                                              \
    X(jack_port_get_buffer)                                                                                            \
    X(jack_port_name)                                                                                                  \
    X(jack_port_get_latency_range)                                                                                     \
    X(jack_get_ports)                                                                                                  \
    X(jack_connect)                                                                                                    \
    X(jack_free)                                                                                                       \
    X(jack_midi_get_event_count)                                                                                       \
    X(jack_midi_event_get)

#define QUILLMERE_JACK_POINTER(name) decltype(&::name) name = nullptr;
    QUILLMERE_JACK_FUNCTIONS(QUILLMERE_JACK_POINTER)
#undef QUILLMERE_JACK_POINTER

    bool load()
    {
        void* library = dlopen("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            library = dlopen("libjack.so", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return false;

        bool complete = true;
#define QUILLMERE_JACK_RESOLVE(name)                                                                                   \
    name = reinterpret_cast<decltype(name)>(dlsym(library, #name));                                                    \
    complete = complete && name != nullptr;
        QUILLMERE_JACK_FUNCTIONS(QUILLMERE_JACK_RESOLVE)
#undef QUILLMERE_JACK_RESOLVE

        // The library stays open for the life of the program, as clients and
        // their threads may outlive any one device.
        return complete;
    }
#undef QUILLMERE_JACK_FUNCTIONS
};

// Loaded once, on the message thread, at the first scan; null when libjack
// or one of its functions is missing.
const JackApi* jackApi()
{
    static const std::unique_ptr<JackApi> api = [] {
        auto loaded = std::make_unique<JackApi>();
        if (!loaded->load())
            loaded.reset();
        else
            loaded->jack_set_error_function([](const char*) {}); // the device reports its own errors
        return loaded;
    }();
    return api.get();
}

// The audio input ports of every client but ours, grouped by client: each
// client that can be played into is an output device, its ports the channels.
struct PlaybackTargets
{
    juce::StringArray clients;
    std::vector<juce::StringArray> ports; // full port names, per client

    PlaybackTargets(const JackApi& jack, jack_client_t* client, const juce::String& ownName)
    {
        const char** names = jack.jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        if (names == nullptr)
            return;
        for (auto** name = names; *name != nullptr; ++name)
        {
            const auto full = juce::String::fromUTF8(*name);
            const auto owner = full.upToFirstOccurrenceOf(":", false, false);
            if (owner == ownName)
                continue;
            auto index = clients.indexOf(owner);
            if (index < 0)
            {
                index = clients.size();
                clients.add(owner);
                ports.emplace_back();
            }
            ports[(size_t) index].add(full);
        }
        jack.jack_free(names);
    }
};

class JackDevice : public juce::AudioIODevice, private juce::AsyncUpdater
{
public:
    JackDevice(const JackApi& api, const juce::String& clientName, const juce::String& target,
               juce::MidiMessageCollector& midi, std::function<void()> whenServerGone)
        : AudioIODevice(target, "JACK"), jack(api), midiTarget(midi), onServerGone(std::move(whenServerGone))
    {
        jack_status_t status{};
        client = jack.jack_client_open(clientName.toRawUTF8(), JackNoStartServer, &status);
        if (client == nullptr)
        {
            lastError = "Cannot reach the JACK server";
            return;
        }

        // One output port per channel of the client we play into, as JUCE's
        // own JACK device does, and one MIDI input.
        const PlaybackTargets targets(jack, client, clientName);
        const auto index = targets.clients.indexOf(target);
        if (index >= 0)
            targetPorts = targets.ports[(size_t) index];

        for (int i = 0; i < targetPorts.size(); ++i)
        {
            const auto portName = "out_" + juce::String(i + 1);
            if (auto* port = jack.jack_port_register(client, portName.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE,
                                                     JackPortIsOutput, 0))
                outputPorts.push_back(port);
        }
        midiPort = jack.jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);

        activeOutput.assign(outputPorts.size(), false);
        activeChannelData.assign(outputPorts.size(), nullptr);
        jack.jack_set_process_callback(client, processCallback, this);
        jack.jack_set_xrun_callback(client, xrunCallback, this);
        jack.jack_on_info_shutdown(client, shutdownCallback, this);
    }

    ~JackDevice() override
    {
        close();
        cancelPendingUpdate();
        if (client != nullptr)
            jack.jack_client_close(client);
    }

    juce::StringArray getOutputChannelNames() override
    {
        juce::StringArray names;
        for (const auto& port : targetPorts)
            names.add(port.fromFirstOccurrenceOf(":", false, false));
        return names;
    }
    juce::StringArray getInputChannelNames() override { return {}; }

    juce::Array<double> getAvailableSampleRates() override
    {
        if (client == nullptr)
            return {};
        return { (double) jack.jack_get_sample_rate(client) };
    }
    juce::Array<int> getAvailableBufferSizes() override
    {
        if (client == nullptr)
            return {};
        return { (int) jack.jack_get_buffer_size(client) };
    }
    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }
    int getCurrentBufferSizeSamples() override
    {
        return client != nullptr ? (int) jack.jack_get_buffer_size(client) : 0;
    }
    double getCurrentSampleRate() override { return client != nullptr ? (double) jack.jack_get_sample_rate(client) : 0.0; }
    int getCurrentBitDepth() override { return 32; }

    // The server's rate and period rule; the requested ones are ignored.
    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputChannels, double, int) override
    {
        close();
        if (client == nullptr)
            return lastError = "Cannot reach the JACK server";
        lastError.clear();

        activeOutputChannels.clear();
        for (size_t i = 0; i < outputPorts.size(); ++i)
        {
            activeOutput[i] = outputChannels[(int) i];
            if (activeOutput[i])
                activeOutputChannels.setBit((int) i);
        }
        sampleRate = (double) jack.jack_get_sample_rate(client);
        xruns.store(0, std::memory_order_relaxed);

        if (jack.jack_activate(client) != 0)
            return lastError = "Cannot activate the JACK client";
        isActive = true;

        for (size_t i = 0; i < outputPorts.size(); ++i)
            if (activeOutput[i])
                jack.jack_connect(client, jack.jack_port_name(outputPorts[i]), targetPorts[(int) i].toRawUTF8());
        return {};
    }

    void close() override
    {
        stop();
        if (client != nullptr && isActive && !serverGone.load())
            jack.jack_deactivate(client);
        isActive = false;
    }

    bool isOpen() override { return isActive; }

    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        if (!isActive || newCallback == callback)
            return;
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart(this);
        auto* previous = callback;
        {
            const juce::ScopedLock lock(callbackLock);
            callback = newCallback;
        }
        if (previous != nullptr)
            previous->audioDeviceStopped();
    }

    void stop() override
    {
        // Not start(nullptr): after the server is gone the device is closed
        // but its callback must still hear that it stopped.
        auto* previous = callback;
        {
            const juce::ScopedLock lock(callbackLock);
            callback = nullptr;
        }
        if (previous != nullptr)
            previous->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return lastError; }
    int getXRunCount() const noexcept override { return xruns.load(std::memory_order_relaxed); }

    juce::BigInteger getActiveOutputChannels() const override { return activeOutputChannels; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }

    int getOutputLatencyInSamples() override
    {
        jack_nframes_t latency = 0;
        if (client != nullptr)
            for (auto* port : outputPorts)
            {
                jack_latency_range_t range{};
                jack.jack_port_get_latency_range(port, JackPlaybackLatency, &range);
                latency = std::max(latency, range.max);
            }
        return (int) latency;
    }
    int getInputLatencyInSamples() override { return 0; }

private:
    // The JACK process thread. Nothing here allocates or waits beyond what
    // JUCE's own JACK device does: the port buffers are JACK's, the channel
    // pointer array was sized when the ports were registered, and the only
    // lock is the one that guards the callback pointer against start/stop.
    void process(jack_nframes_t frames)
    {
        int numActive = 0;
        for (size_t i = 0; i < outputPorts.size(); ++i)
        {
            auto* data = static_cast<float*>(jack.jack_port_get_buffer(outputPorts[i], frames));
            if (data == nullptr)
                continue;
            if (activeOutput[i])
                activeChannelData[(size_t) numActive++] = data;
            else
                juce::FloatVectorOperations::clear(data, (int) frames);
        }

        const juce::ScopedLock lock(callbackLock);
        if (callback == nullptr)
        {
            for (int i = 0; i < numActive; ++i)
                juce::FloatVectorOperations::clear(activeChannelData[(size_t) i], (int) frames);
            return;
        }
        forwardMidi(frames);
        callback->audioDeviceIOCallbackWithContext(nullptr, 0, activeChannelData.data(), numActive, (int) frames, {});
    }

    // Hands this period's MIDI events to the player's collector, just before
    // the player asks the collector for the block. The collector places an
    // event by its time stamp relative to the previous block, so each stamp
    // is "now" less the event's distance from the end of the period: the
    // event lands at (or within the timing jitter of) its own frame.
    void forwardMidi(jack_nframes_t frames)
    {
        if (midiPort == nullptr)
            return;
        void* buffer = jack.jack_port_get_buffer(midiPort, frames);
        if (buffer == nullptr)
            return;
        const auto count = jack.jack_midi_get_event_count(buffer);
        if (count == 0)
            return;

        const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
        for (uint32_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event{};
            if (jack.jack_midi_event_get(&event, buffer, i) != 0)
                continue;
            // Channel and system messages fit the message's inline storage;
            // longer (system exclusive) messages would allocate here, and the
            // instrument has no use for them.
            if (event.size == 0 || event.size > 3 || event.buffer[0] == 0xf0)
                continue;
            const double stamp = now - (double) (frames - event.time) / sampleRate;
            midiTarget.addMessageToQueue(juce::MidiMessage(event.buffer, (int) event.size, stamp));
        }
    }

    static int processCallback(jack_nframes_t frames, void* self)
    {
        static_cast<JackDevice*>(self)->process(frames);
        return 0;
    }

    static int xrunCallback(void* self)
    {
        static_cast<JackDevice*>(self)->xruns.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    // From a JACK thread when the server goes away: the client is dead and
    // must not be touched again; the rest happens on the message thread.
    static void shutdownCallback(jack_status_t, const char*, void* self)
    {
        auto* device = static_cast<JackDevice*>(self);
        device->serverGone.store(true);
        device->triggerAsyncUpdate();
    }

    void handleAsyncUpdate() override
    {
        if (!serverGone.load())
            return;
        stop();
        client = nullptr;
        isActive = false;
        lastError = "The JACK server has shut down";
        if (onServerGone)
            onServerGone();
    }

    const JackApi& jack;
    juce::MidiMessageCollector& midiTarget;
    std::function<void()> onServerGone;

    jack_client_t* client = nullptr;
    juce::StringArray targetPorts;
    std::vector<jack_port_t*> outputPorts;
    jack_port_t* midiPort = nullptr;
    std::vector<bool> activeOutput;
    std::vector<float*> activeChannelData;
    juce::BigInteger activeOutputChannels;
    double sampleRate = 48000.0;
    bool isActive = false;
    juce::String lastError;

    juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::atomic<int> xruns{ 0 };
    std::atomic<bool> serverGone{ false };
};
} // namespace

JackDeviceType::JackDeviceType(juce::String name, juce::MidiMessageCollector& midi)
    : AudioIODeviceType("JACK"), clientName(std::move(name)), midiTarget(midi)
{
}

void JackDeviceType::scanForDevices()
{
    outputNames.clear();
    serverFound = false;

    const auto* jack = jackApi();
    if (jack == nullptr)
        return;

    // A short-lived client of our own to look at the graph; it never starts a
    // server.
    jack_status_t status{};
    auto* client = jack->jack_client_open((clientName + "-scan").toRawUTF8(), JackNoStartServer, &status);
    if (client == nullptr)
        return;
    serverFound = true;
    outputNames = PlaybackTargets(*jack, client, clientName).clients;
    jack->jack_client_close(client);
}

juce::StringArray JackDeviceType::getDeviceNames(bool wantInputNames) const
{
    return wantInputNames ? juce::StringArray() : outputNames;
}

int JackDeviceType::getDefaultDeviceIndex(bool forInput) const
{
    // The hardware, when the server has one, else the first client that
    // takes audio.
    return forInput ? -1 : std::max(0, outputNames.indexOf("system"));
}

int JackDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    if (asInput || dynamic_cast<JackDevice*>(device) == nullptr)
        return -1;
    return outputNames.indexOf(device->getName());
}

juce::AudioIODevice* JackDeviceType::createDevice(const juce::String& outputDeviceName, const juce::String&)
{
    const auto* jack = jackApi();
    if (jack == nullptr || !outputNames.contains(outputDeviceName))
        return nullptr;
    return new JackDevice(*jack, clientName, outputDeviceName, midiTarget, [this] { callDeviceChangeListeners(); });
}
} // namespace Quillmere::Standalone
