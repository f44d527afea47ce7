#include "Engine.h"
#include "PluginPaths.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "TestSeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

// Malformed input from hosts, files and MIDI devices that the processor's
// own tests do not already cover: the processor must keep valid parameters
// and finite output, and must not hold on to state it should have dropped.
using namespace Quillmere;

namespace
{
std::unique_ptr<QuillmereAudioProcessor> preparedProcessor(double rate = 48000.0)
{
    auto processor = std::make_unique<QuillmereAudioProcessor>();
    processor->setPlayConfigDetails(0, 2, rate, 512);
    processor->prepareToPlay(rate, 512);
    return processor;
}

juce::MemoryBlock wrap(const juce::MemoryBlock& text, int lengthField)
{
    juce::MemoryOutputStream blob;
    blob.writeInt(0x21324356);
    blob.writeInt(lengthField);
    blob.write(text.getData(), text.getSize());
    blob.writeByte(0);
    return blob.getMemoryBlock();
}

juce::MemoryBlock textBlock(const juce::String& text) { return {text.toRawUTF8(), text.getNumBytesAsUTF8()}; }

// Peak of both channels over `blocks` blocks, with a loud note at the start;
// -1 when a sample is not finite.
float playNote(QuillmereAudioProcessor& processor, int blocks = 20, int blockSize = 512)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        midi.clear();
        if (b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 48, static_cast<juce::uint8>(127)), 0);
        processor.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const float s = buffer.getSample(c, i);
                if (!std::isfinite(s))
                    return -1.0f;
                peak = std::max(peak, std::abs(s));
            }
    }
    return peak;
}

void expectValidParameters(QuillmereAudioProcessor& processor, const char* what)
{
    for (int i = 0; i < kNumParameters; ++i)
    {
        const float value = processor.getParameterObject(i).getValue();
        EXPECT_TRUE(std::isfinite(value) && value >= 0.0f && value <= 1.0f) << what << ": " << ParameterIds[i];
    }
}

class VectorSource final : public MidiEventSource
{
public:
    explicit VectorSource(std::vector<MidiEvent> e) : events(std::move(e)) {}
    bool Next(MidiEvent& event) override
    {
        if (next >= events.size())
            return false;
        event = events[next++];
        return true;
    }

private:
    std::vector<MidiEvent> events;
    size_t next = 0;
};

MidiEvent event(int position, std::initializer_list<int> bytes)
{
    MidiEvent e;
    e.position = position;
    e.size = static_cast<int>(bytes.size());
    int i = 0;
    for (int b : bytes)
        if (i < 3)
            e.data[i++] = static_cast<uint8_t>(b);
    return e;
}
} // namespace

// States a host may hand over that are odd but not broken: a length field
// beyond the data, a state of many megabytes, every value spelled wrongly.
TEST(BadInput, OddStatesRestoreToValidParameters)
{
    auto processor = preparedProcessor();
    juce::MemoryBlock valid;
    processor->getStateInformation(valid);
    const juce::MemoryBlock validText(static_cast<const char*>(valid.getData()) + 8, valid.getSize() - 9);

    juce::String bigAttribute = "<Quillmere><PARAM id=\"Tune\" value=\"0.25\"/><Junk data=\"";
    bigAttribute += juce::String::repeatedString("x", 8 * 1024 * 1024) + "\"/></Quillmere>";

    juce::String oddValues = "<Quillmere>";
    const char* spellings[] = {"nan", "-nan", "inf", "-inf", "1e39", "-5", "", "abc", "0x10", "1e-45", " 0.5 ", "2"};
    for (int i = 0; i < kNumParameters; ++i)
        oddValues << "<PARAM id=\"" << ParameterIds[i] << "\" value=\"" << spellings[i % std::size(spellings)] << "\"/>";
    oddValues << "<PARAM id=\"Tune\" value=\"0.7\"/><PARAM id=\"NoSuchParameter\" value=\"0.3\"/><PARAM/></Quillmere>";

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        bool tuneIsSet;
        float tune;
    };
    const Case cases[] = {
        {"length field beyond the data", wrap(textBlock("<Quillmere><PARAM id=\"Tune\" value=\"0.25\"/></Quillmere>"), 1 << 30), true, 0.25f},
        {"length field shorter than the text", wrap(validText, 10), false, 0.0f},
        {"eight megabytes", wrap(textBlock(bigAttribute), static_cast<int>(bigAttribute.getNumBytesAsUTF8())), true, 0.25f},
        {"every value spelled wrongly", wrap(textBlock(oddValues), static_cast<int>(oddValues.getNumBytesAsUTF8())), false, 0.0f},
    };
    for (const auto& c : cases)
    {
        processor->setStateInformation(c.blob.getData(), static_cast<int>(c.blob.getSize()));
        expectValidParameters(*processor, c.name);
        if (c.tuneIsSet)
        {
            EXPECT_FLOAT_EQ(processor->getParameterObject(kTune).getValue(), c.tune) << c.name;
        }
        EXPECT_GE(playNote(*processor, 4), 0.0f) << c.name;

        // Whatever was taken saves and restores unchanged.
        juce::MemoryBlock first, second;
        processor->getStateInformation(first);
        processor->setStateInformation(first.getData(), static_cast<int>(first.getSize()));
        processor->getStateInformation(second);
        EXPECT_TRUE(first == second) << c.name;
    }
}

// Preset files as users leave them: random binary, a text file, a state
// with broken values, under names with spaces, accents and dots.
TEST(BadInput, OddPresetFilesLoadToValidParameters)
{
    auto processor = preparedProcessor();
    const juce::File group(PluginPaths::getPresetRootDir() + "/Odd Group");
    ASSERT_TRUE(group.createDirectory());

    std::mt19937_64 rng(reliabilitySeed("presets"));
    juce::MemoryBlock binary(70000);
    for (size_t i = 0; i < binary.getSize(); ++i)
        static_cast<uint8_t*>(binary.getData())[i] = static_cast<uint8_t>(rng());

    struct Case
    {
        const char* name;
        juce::MemoryBlock content;
        int loads; // 1 loads, 0 does not, -1 either (not decided)
    };
    const Case cases[] = {
        {"Binary Junk", binary, 0},
        {"Notes to self", textBlock("remember to buy milk\n"), 0},
        {"Caf\xc3\xa9 Kick v2.1", textBlock("<Quillmere><PARAM id=\"Decay\" value=\"nan\"/><PARAM id=\"Mode\" value=\"9\"/></Quillmere>"), 1},
        {"  padded", textBlock("<Quillmere/>"), 0}, // refused name: leading spaces
        {"Empty", {}, 0},
        {"BOM", textBlock("\xef\xbb\xbf<Quillmere><PARAM id=\"Tune\" value=\"0.1\"/></Quillmere>"), -1},
    };
    for (const auto& c : cases)
    {
        const auto name = juce::String::fromUTF8(c.name);
        const auto file = group.getChildFile(name + ".xml");
        (void) file.deleteFile();
        ASSERT_TRUE(file.create().wasOk()); // replaceWithData would delete an empty file
        if (c.content.getSize() > 0)
        {
            ASSERT_TRUE(file.replaceWithData(c.content.getData(), c.content.getSize()));
        }
        const bool loaded = Presets::loadPreset(processor.get(), "Odd Group", name);
        if (c.loads >= 0)
        {
            EXPECT_EQ(loaded, c.loads == 1) << c.name;
        }
        expectValidParameters(*processor, c.name);
        EXPECT_GE(playNote(*processor, 4), 0.0f) << c.name;
    }
}

// MIDI as broken devices and hosts send it, straight into the block loop:
// data bytes with no status (running-status leftovers), data bytes of 0x80
// and above, cut-short and over-long messages, events outside the block.
// Every note a note-on made (even one above 127) is released by its
// note-off, so the arpeggiator falls silent again.
TEST(BadInput, MalformedMidiNeitherCrashesNorLeavesNotesHeld)
{
    auto engine = std::make_unique<Engine>();
    ASSERT_TRUE(engine->PrepareHostRate(48000.0));
    engine->PostParameter(kArpActive, 1.0f);
    engine->PostParameter(kDelayFb, 0.0f);
    engine->PostParameter(kDelayMix, 0.0f);
    engine->PostParameter(kDecay, 0.0f);
    engine->ApplyPendingChanges();

    std::vector<float> left(512), right(512);
    auto run = [&](std::vector<MidiEvent> events, int numSamples = 512) {
        VectorSource source(std::move(events));
        engine->Process(left.data(), right.data(), numSamples, source);
        float peak = 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            EXPECT_TRUE(std::isfinite(left[static_cast<size_t>(i)]) && std::isfinite(right[static_cast<size_t>(i)]));
            peak = std::max({peak, std::abs(left[static_cast<size_t>(i)]), std::abs(right[static_cast<size_t>(i)])});
        }
        return peak;
    };

    std::vector<MidiEvent> junk = {
        event(0, {0x40}), event(1, {0x40, 0x7f}), event(2, {0x3c, 0x64, 0x22}), // no status byte
        event(3, {0x90}), event(4, {0x90, 0x3c}),                                // cut short
        event(-50, {0xB0, 0xff, 0xff}), event(100000, {0xE0, 0xff, 0xff}),       // outside the block
        event(5, {0xF0, 0x7e, 0x7f}), event(6, {0xFF, 0x2f, 0x00}),              // system and meta
    };
    auto longMessage = event(7, {0x90, 0x3c, 0x64});
    longMessage.size = 300; // a SysEx-length event with a note-on status
    junk.push_back(longMessage);
    run(junk);

    // Note-on for every data byte 0..255, then the matching note-offs (in
    // the other spelling: velocity 0) in a later block.
    std::vector<MidiEvent> on, off;
    for (int note = 0; note < 256; ++note)
    {
        on.push_back(event(note % 512, {0x90, note, 0xC8}));
        off.push_back(event(note % 512, {0x90, note, 0x00}));
    }
    run(on);
    for (int b = 0; b < 20; ++b)
        run({});
    run(off);

    // Nothing is held any more: after the last notes decay, silence.
    float peak = 1.0f;
    for (int b = 0; b < 4000 && peak > 0.0f; ++b)
        peak = run({});
    EXPECT_EQ(peak, 0.0f);
    EXPECT_TRUE(engine->GetArp().heldNotes.empty());
}

// Every host rate from 8000 to 384000 Hz plays a note with sane output; a
// refused rate leaves the previous design in place.
TEST(BadInput, HostRatesAcrossTheWholeRangePlaySanely)
{
    auto processor = preparedProcessor();
    processor->getParameterObject(kArpActive).setValueNotifyingHost(0.0f);
    const double rates[] = {8000.0, 8001.0, 11025.0, 22050.0, 44100.0, 48000.0, 64000.0, 88200.0,
                            96000.0, 176400.0, 192000.0, 250000.0, 352800.0, 384000.0};
    for (const double rate : rates)
    {
        processor->prepareToPlay(rate, 512);
        processor->reset();
        const float peak = playNote(*processor, static_cast<int>(rate / 512 / 4) + 2);
        EXPECT_GT(peak, 1e-3f) << rate;
        EXPECT_LT(peak, 16.0f) << rate;
    }
    const int latency = processor->getLatencySamples();
    for (const double refused : {0.0, -48000.0, std::nan(""), HUGE_VAL, 1e12})
    {
        processor->prepareToPlay(refused, 512);
        EXPECT_EQ(processor->getLatencySamples(), latency) << refused;
        EXPECT_GT(playNote(*processor, 20), 1e-3f) << refused;
    }
}
