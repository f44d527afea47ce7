/*
 * Turns a string of fuzz bytes into one run of the plugin and aborts the process when a checked
 * rule breaks. Each target first brings what it shares with earlier inputs back to a known start,
 * so that a result hangs on the input alone: one processor for states, presets and audio blocks,
 * one engine for raw MIDI, and the global settings for the settings file. It then feeds the bytes
 * in, either whole or decoded piece by piece through Reader, and hands its findings to require,
 * which ends in fail. A target that returns has met no broken rule; its return value is 0 in every
 * case.
 */
#include "FuzzTargets.h"

#include "Engine.h"
#include "PluginPaths.h"
#include "PluginProcessor.h"
#include "PluginSettings.h"
#include "Presets.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace QuillmereFuzz
{
namespace
{
// Null means that no handler is set, and fail goes straight to its own message.
void (*failureHandler)(const char*) = nullptr;

// The handler runs first and may leave the process itself. If it returns, the message and the
// abort still follow, so no caller goes on after a broken rule.
[[noreturn]] void fail(const char* what)
{
    if (failureHandler != nullptr)
        failureHandler(what);
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    // abort need not flush open streams, so the message is pushed out before it.
    std::fflush(stderr);
    std::abort();
}

void require(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

// Reads the input front to back; past the end everything reads as zero.
class Reader
{
public:
    Reader(const uint8_t* d, size_t n) : data(d), size(n) {}

    // The position stops at the end of the input, so a decoder may ask for more than is left and
    // still finish its block with zeros.
    uint8_t byte() { return position < size ? data[position++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    uint64_t u64() { return static_cast<uint64_t>(u32()) | (static_cast<uint64_t>(u32()) << 32); }
    // The bits are copied, not converted, so NaN, infinities and denormals can all come out.
    float rawFloat()
    {
        const uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    double rawDouble()
    {
        const uint64_t bits = u64();
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    // True as soon as the last byte is taken. The block loops test it only before a new block; one
    // already begun runs on with zeros.
    bool empty() const { return position >= size; }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// The first byte sets the kind of rate: 0 to 199 picks from the table (25 values for each of the
// eight rates; 11 % 8 = 3 gives 44100), 200 to 239 a whole number of Hz, and 240 to 255 any
// double.
double hostRate(Reader& in)
{
    static constexpr double rates[] = {8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0};
    const uint8_t pick = in.byte();
    if (pick < 200)
        return rates[pick % std::size(rates)];
    // The remainder is at most 376000, so the rate lies in 8000 to 384000, both ends included.
    if (pick < 240)
        return 8000.0 + static_cast<double>(in.u32() % 376001);
    return in.rawDouble(); // anything, also refused rates
}

bool allFinite(const float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            return false;
    return true;
}

// The strict form, for after a state or preset load: here NaN fails too, unlike in
// requireValidEngineValues.
void requireValidParameters(QuillmereAudioProcessor& processor)
{
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        const float value = processor.getParameterObject(i).getValue();
        require(std::isfinite(value) && value >= 0.0f && value <= 1.0f, "parameter value outside 0..1 or not finite");
    }
}

// A host may store NaN in a parameter (the framework keeps it); the engine
// must still only ever see finite values inside 0..1.
void requireValidEngineValues(QuillmereAudioProcessor& processor)
{
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        const float host = processor.getParameterObject(i).getValue();
        require(std::isnan(host) || (host >= 0.0f && host <= 1.0f), "parameter value outside 0..1");
        // Only voice 0 is looked at.
        const float engine = processor.getEngine().GetVoice(0).rawParameters[i];
        require(std::isfinite(engine) && engine >= 0.0f && engine <= 1.0f, "engine value outside 0..1 or not finite");
    }
}

// Renders a few blocks with a note and requires finite output.
void requirePlaysFinitely(QuillmereAudioProcessor& processor, int blocks = 4)
{
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        // Cleared every time, so that the first block's note-on is not sent again. The note is
        // never released here; the key-ups in freshProcessor end it before the next input.
        midi.clear();
        if (b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(127)), 0);
        processor.processBlock(buffer, midi);
        require(allFinite(buffer.getReadPointer(0), 256) && allFinite(buffer.getReadPointer(1), 256),
                "processor output not finite");
    }
}

// One processor per process (building one per input would cost most of the
// time), brought back to the same start before every input: the state of a
// fresh instance, cleared voices and history, 48 kHz.
QuillmereAudioProcessor& freshProcessor()
{
    static auto* processor = [] {
        auto* p = new QuillmereAudioProcessor();
        p->setPlayConfigDetails(0, 2, 48000.0, 4096);
        return p;
    }();
    // Taken once, on the first call, before any input has reached the processor. Moving it after a
    // target's own work would make that input's state the start for all later ones.
    static const juce::MemoryBlock start = [] {
        juce::MemoryBlock state;
        processor->getStateInformation(state);
        return state;
    }();
    processor->setPlayHead(nullptr);
    processor->setStateInformation(start.getData(), static_cast<int>(start.getSize()));
    processor->prepareToPlay(48000.0, 4096);
    processor->reset();
    // Every key up (data bytes above 127 make notes up to 255).
    static juce::MidiBuffer allUp = [] {
        juce::MidiBuffer midi;
        for (int note = 0; note < 256; ++note)
        {
            const juce::uint8 bytes[3] = {0x80, static_cast<juce::uint8>(note), 0};
            midi.addEvent(bytes, 3, 0);
        }
        return midi;
    }();
    // processBlock takes the MIDI buffer by non-const reference, so it gets a copy and the static
    // list stays whole.
    auto up = allUp;
    // A block of no samples delivers the key-ups without asking for any audio.
    juce::AudioBuffer<float> none(2, 0);
    processor->processBlock(none, up);
    return *processor;
}

// The state's XML without its PresetName elements.
juce::String withoutNames(const juce::MemoryBlock& state)
{
    // Leaves out the 8 header bytes and one byte at the end: a blob of 109 bytes gives 100 bytes
    // of text.
    auto xml = juce::parseXML(juce::String::fromUTF8(static_cast<const char*>(state.getData()) + 8,
                                                     static_cast<int>(state.getSize()) - 9));
    if (xml == nullptr)
        return {};
    xml->deleteAllChildElementsWithTagName("PresetName");
    return xml->toString();
}

// replaceWithData deletes the file for 0 bytes; an empty file is an input too.
bool writeExactly(const juce::File& file, const uint8_t* data, size_t size)
{
    if (size > 0)
        return file.replaceWithData(data, size);
    (void) file.deleteFile();
    // create() leaves a file that exists as it is, so the old content has to be deleted first.
    return file.create().wasOk();
}

// Hands out the events once, in the order of the vector. It keeps a reference, so the vector must
// outlive it and stay unchanged while it is read.
class VectorSource final : public Quillmere::MidiEventSource
{
public:
    explicit VectorSource(const std::vector<Quillmere::MidiEvent>& e) : events(e) {}
    bool Next(Quillmere::MidiEvent& event) override
    {
        if (next >= events.size())
            return false;
        event = events[next++];
        return true;
    }

private:
    const std::vector<Quillmere::MidiEvent>& events;
    size_t next = 0;
};

// Reports a position in every case, but a tempo only while hasTempo is set; bpm is passed on
// unchecked.
class FuzzPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (hasTempo)
            info.setBpm(bpm);
        return info;
    }
    bool hasTempo = false;
    double bpm = 120.0;
};
} // namespace

void SetFailureHandler(void (*handler)(const char*)) { failureHandler = handler; }

// The set-up sits in function statics, so each target that needs JUCE can call this first and
// later calls do nothing more.
void InitialiseEnvironment()
{
    // Never torn down: the fuzzer exits from inside its loop.
    static auto* juceRunning = new juce::ScopedJuceInitialiser_GUI();
    static PluginPaths::TemporaryApplicationDataFolder applicationData;
    (void) juceRunning;
}

int StateBlob(const uint8_t* data, size_t size)
{
    InitialiseEnvironment();
    auto* processor = &freshProcessor();
    processor->setStateInformation(data, static_cast<int>(size));
    requireValidParameters(*processor);
    requirePlaysFinitely(*processor, 2);

    // Whatever was restored saves and restores to the same state.
    juce::MemoryBlock first, second;
    // The input may be any bytes, so it is not compared itself. What must hold is that a state
    // saved by the processor comes back the same after one restore.
    processor->getStateInformation(first);
    processor->setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    processor->getStateInformation(second);
    // QUILLMERE_FUZZ_IGNORE_NAMES=1 leaves the preset name out of the
    // comparison, to fuzz on past a known name fault until it is mended.
    static const bool ignoreNames = std::getenv("QUILLMERE_FUZZ_IGNORE_NAMES") != nullptr;
    // Any value of the variable counts, even 0, and it is read once per process.
    if (ignoreNames ? withoutNames(first) != withoutNames(second) : !(first == second))
    {
        // The XML text after the blob's 8-byte header.
        std::fprintf(stderr, "first:  %.*s\nsecond: %.*s\n", static_cast<int>(first.getSize()) - 8,
                     static_cast<const char*>(first.getData()) + 8, static_cast<int>(second.getSize()) - 8,
                     static_cast<const char*>(second.getData()) + 8);
        fail("state changed in a save/restore round trip");
    }
    return 0;
}

int PresetFile(const uint8_t* data, size_t size)
{
    InitialiseEnvironment();
    const auto* text = reinterpret_cast<const char*>(data);
    // The input is a name, a newline and the file's content: "Pad\nxyz" gives nameLength 3,
    // contentStart 4 and the content "xyz". With no newline in the first 300 bytes, up to 40 bytes
    // are the name and the rest is content.
    const auto* newline = static_cast<const char*>(std::memchr(text, '\n', std::min<size_t>(size, 300)));
    const size_t nameLength = newline != nullptr ? static_cast<size_t>(newline - text) : std::min<size_t>(size, 40);
    const auto name = juce::String::fromUTF8(text, static_cast<int>(nameLength));
    const size_t contentStart = std::min(size, nameLength + (newline != nullptr ? 1 : 0));

    const juce::File root(PluginPaths::getPresetRootDir());
    const juce::String group("Fuzz");
    const auto file = Presets::getPresetFile(group, name);
    if (file == juce::File())
        return 0; // refused name
    // Checked before anything is created or written, so a name that leads elsewhere stops the run
    // before it touches the disk.
    require(file.isAChildOf(root), "preset name leads outside the preset root");
    require(Presets::isValidName(name), "getPresetFile accepted a name isValidName refuses");

    (void) file.getParentDirectory().createDirectory();
    require(writeExactly(file, data + contentStart, size - contentStart), "could not write the preset file");

    auto* processor = &freshProcessor();
    (void) Presets::loadPreset(processor, group, name);
    requireValidParameters(*processor);
    requirePlaysFinitely(*processor, 2);
    (void) file.deleteFile();
    return 0;
}

int SettingsFile(const uint8_t* data, size_t size)
{
    InitialiseEnvironment();
    PluginPaths::EnsureDirs();
    const juce::File file(PluginPaths::getSettingsFilePath());
    require(writeExactly(file, data, size), "could not write the settings file");

    // The settings are global, so without a fixed starting width the last input's would still be
    // there.
    constexpr int before = 777;
    PluginSettings::settings.pluginWidth = before;
    PluginSettings::Load();
    const int width = PluginSettings::settings.pluginWidth;
    require(width == -1 || (width >= PluginSettings::minPluginWidth && width <= PluginSettings::maxPluginWidth),
            "settings width outside the accepted range");

    // Loading never rewrites a file that exists.
    juce::MemoryBlock after;
    require(file.loadFileAsData(after), "settings file vanished");
    // An empty file is settled by its size alone, as its data pointers may be null and memcmp must
    // not be given those.
    require(after.getSize() == size && (size == 0 || std::memcmp(after.getData(), data, size) == 0),
            "an existing settings file was rewritten by Load");
    return 0;
}

int EngineMidi(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    // One engine per process, brought back to its defaults before every input.
    static auto* engine = new Quillmere::Engine();
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
        engine->PostParameter(i, Quillmere::parameterDefaults[i]);
    engine->SetHostTempo(120.0);
    for (int note = 0; note < 256; ++note)
    {
        const uint8_t up[3] = {0x80, static_cast<uint8_t>(note), 0};
        engine->ProcessMidiMessage(up, 3);
    }
    // The clear is only requested here and the parameters above only posted, so
    // ApplyPendingChanges has to come after both.
    engine->RequestVoiceClear();
    engine->ApplyPendingChanges();
    (void) engine->PrepareHostRate(48000.0);
    // Every input starts from 48 kHz; the rate from its first bytes then comes as a change, or as
    // one the engine may refuse.
    engine->Reset();
    (void) engine->PrepareHostRate(hostRate(in));

    std::vector<Quillmere::MidiEvent> events;
    // At most 47 events come per block, so the vector does not grow again.
    events.reserve(64);
    std::vector<float> left(4096), right(4096);

    for (int block = 0; block < 8 && !in.empty(); ++block)
    {
        // Parameter values as the processor hands them over: inside 0..1.
        for (int p = in.byte() % 6; p > 0; --p)
        {
            const int index = static_cast<int>(in.byte()) - 2; // -2..253: also out of range
            // 65535 gives exactly 1, so both ends of the range are reached.
            engine->PostParameter(index, static_cast<float>(in.u16()) / 65535.0f);
        }
        if (in.byte() % 4 == 0)
            engine->SetHostTempo(in.rawDouble());
        // One byte steers several choices. Reset, a new rate and a voice clear need its low four
        // bits to be 0, 1 and 2, so at most one happens per block; the top two bits drop the
        // channels. 0xC2 asks for a voice clear, sorts the events and passes two null channels.
        const uint8_t control = in.byte();
        if (control % 16 == 0)
            engine->Reset();
        if (control % 32 == 1)
            (void) engine->PrepareHostRate(hostRate(in));
        if (control % 64 == 2)
            engine->RequestVoiceClear();

        // 0 to 4096 inclusive: the empty block is tried, and the longest just fills the buffers.
        const int numSamples = in.u16() % 4097;
        events.clear();
        for (int e = in.byte() % 48; e > 0; --e)
        {
            Quillmere::MidiEvent event;
            // Positions run from -100 to 2 * numSamples + 99, before, inside and well past the
            // block: -100 to 611 for 256 samples. The 200 also keeps the divisor above zero for an
            // empty block.
            const int span = 2 * numSamples + 200;
            event.position = static_cast<int>(in.u32() % static_cast<uint32_t>(span)) - 100;
            event.size = in.byte() % 6; // 0..5: also short and long messages
            for (auto& b : event.data)
                b = in.byte();
            events.push_back(event);
        }
        // Buffer order is the host's promise; the loop must survive it broken too.
        if (control % 8 != 7)
            std::stable_sort(events.begin(), events.end(),
                             [](const auto& a, const auto& b) { return a.position < b.position; });

        // Made after the sort and anew for each block, so reading starts at the first event.
        VectorSource source(events);
        float* l = (control & 0x40) ? nullptr : left.data();
        float* r = (control & 0x80) ? nullptr : right.data();
        engine->Process(l, r, numSamples, source);
        require((l == nullptr || allFinite(l, numSamples)) && (r == nullptr || allFinite(r, numSamples)),
                "engine output not finite");
    }
    return 0;
}

int ProcessorBlocks(const uint8_t* data, size_t size)
{
    InitialiseEnvironment();
    Reader in(data, size);
    auto* processor = &freshProcessor();
    // Lives on this function's stack while the processor outlives the call, hence the
    // setPlayHead(nullptr) at the end.
    FuzzPlayHead playHead;
    processor->setPlayHead(&playHead);

    // Three channels, one more than the two outputs the processor is set up with, so that a wider
    // buffer can be tried.
    std::vector<float> storage[3];
    for (auto& channel : storage)
        channel.assign(4096, 0.0f);
    juce::MidiBuffer midi;

    for (int block = 0; block < 6 && !in.empty(); ++block)
    {
        // The low three bits at 0 ask for a new rate, bit 4 for a tempo, and bits 5 and 6 give the
        // channel count: 0x70 does all three, with 3 channels.
        const uint8_t control = in.byte();
        if (control % 8 == 0)
        {
            processor->prepareToPlay(hostRate(in), 4096);
            processor->reset();
        }
        // Any bit pattern as a parameter value: NaN, infinities, huge, negative.
        for (int p = in.byte() % 8; p > 0; --p)
            processor->getParameterObject(in.byte() % Quillmere::kNumParameters).setValueNotifyingHost(in.rawFloat());
        playHead.hasTempo = (control & 0x10) != 0;
        if (playHead.hasTempo)
            playHead.bpm = in.rawDouble();

        const int numSamples = in.u16() % 4097;
        const int channels = (control >> 5) & 3; // 0..3
        midi.clear();
        for (int e = in.byte() % 24; e > 0; --e)
        {
            uint8_t bytes[4];
            for (auto& b : bytes)
                b = in.byte();
            // From 0 to numSamples + 99, so some events lie past the block. No sort is needed as
            // in EngineMidi, since a MidiBuffer keeps its events in time order.
            const int position = static_cast<int>(in.u16() % static_cast<uint16_t>(numSamples + 100));
            midi.addEvent(bytes, 1 + in.byte() % 4, position);
        }

        float* pointers[3] = {storage[0].data(), storage[1].data(), storage[2].data()};
        // The buffer refers to the storage without owning it and uses the first `channels`
        // pointers.
        juce::AudioBuffer<float> buffer(pointers, channels, numSamples);
        buffer.clear();
        processor->processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c)
            require(allFinite(buffer.getReadPointer(c), numSamples), "processor output not finite");
        // The looser check, because the raw floats set above may have left NaN in a parameter.
        requireValidEngineValues(*processor);
    }
    processor->setPlayHead(nullptr);
    return 0;
}
} // namespace QuillmereFuzz
