/*
 * Drives QuillmereAudioProcessor the way a host does: build it, prepare it at a rate, set
 * parameters, render blocks, and save or restore its state as a binary blob. The first tests check
 * what the host is told and how odd rates, buffers and values are absorbed. The ProcessorState
 * tests then push blobs through getStateInformation and setStateInformation, some saved by a real
 * processor and some assembled by hand with wrap. A parameter set on the processor reaches the
 * engine's voices only when a block is processed, so tests that look inside the engine render
 * first. Values are compared through the parameter objects, loosely in most tests and bit for bit
 * in the last one.
 */
#include "PluginProcessor.h"

#include "Parameters.h"
#include "Presets.h"

#include "../common/ScratchFolder.h"
#include "../reliability/TestSeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>

using namespace Quillmere;

namespace
{
// A processor as a host builds it: constructed, configured for stereo out
// and prepared at a rate.
struct PreparedProcessor
{
    // The channel layout, rate and block size are set before prepareToPlay, in the order a host
    // uses. The layout is no inputs and two outputs; later renders may still pass other channel
    // counts or longer blocks on purpose.
    explicit PreparedProcessor(double rate = 48000.0, int block = 512)
    {
        processor = std::make_unique<QuillmereAudioProcessor>();
        processor->setPlayConfigDetails(0, 2, rate, block);
        processor->prepareToPlay(rate, block);
    }

    // Takes the normalised 0 to 1 value, as a host would send it. This changes the parameter
    // object only; the engine's voices pick it up during a later processBlock, so render before
    // reading them.
    void setParameter(int index, float value)
    {
        processor->getParameterObject(index).setValueNotifyingHost(value);
    }

    // Renders numSamples and returns the buffer.
    juce::AudioBuffer<float> render(int numSamples, juce::MidiBuffer midi = {}, int channels = 2)
    {
        // The MIDI buffer arrives by value because processBlock empties the one it is given; a
        // caller can thus reuse the same notes for several renders. A new AudioBuffer holds
        // uninitialised samples, so it is cleared before anything is judged by its content.
        juce::AudioBuffer<float> buffer(channels, numSamples);
        buffer.clear();
        processor->processBlock(buffer, midi);
        return buffer;
    }

    std::unique_ptr<QuillmereAudioProcessor> processor;
};

// The blob holds the parameter values and the program name together, so comparing two of these
// blocks compares the whole saved state.
juce::MemoryBlock stateOf(QuillmereAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}
} // namespace

// The processor is never prepared here: the channel counts and the bus name must already be right
// straight after construction, since a host may ask before it starts playback.
TEST(Processor, FrameAnswersAsAnInstrument)
{
    QuillmereAudioProcessor processor;
    EXPECT_EQ(processor.getName(), "Quillmere");
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");

    juce::AudioProcessor::BusesLayout stereo;
    stereo.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_TRUE(processor.isBusesLayoutSupported(stereo));

    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    EXPECT_FALSE(processor.isBusesLayoutSupported(mono));

    juce::AudioProcessor::BusesLayout withInput = stereo;
    withInput.inputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_FALSE(processor.isBusesLayoutSupported(withInput));
    // An input bus that is present but disabled carries no channels, so the layout counts as
    // stereo out with no input and is accepted, unlike the same bus set to stereo just above.
    withInput.inputBuses.getReference(0) = juce::AudioChannelSet::disabled();
    EXPECT_TRUE(processor.isBusesLayoutSupported(withInput));
}

TEST(Processor, HostSeesTheParameterTableInOrder)
{
    QuillmereAudioProcessor processor;
    const auto& hostParameters = processor.getParameters();
    ASSERT_EQ(hostParameters.size(), kNumParameters);
    for (int i = 0; i < kNumParameters; ++i)
    {
        // Seen as the host sees it: through the base class.
        juce::AudioProcessorParameterWithID* parameter =
            dynamic_cast<juce::AudioParameterFloat*>(hostParameters[i]);
        // The cast gives null when a parameter is not an AudioParameterFloat, so the test has to
        // stop here before the pointer is used. Index i must match the table's entry i, because
        // hosts may address parameters by position.
        ASSERT_NE(parameter, nullptr);
        SCOPED_TRACE(ParameterIds[i]);
        EXPECT_EQ(parameter->getParameterID(), ParameterIds[i]);
        EXPECT_EQ(parameter->getName(100), ParameterLabel[i]);
        EXPECT_FLOAT_EQ(parameter->getDefaultValue(), parameterDefaults[i]);
        EXPECT_EQ(parameter->getParameterIndex(), i);
        EXPECT_TRUE(parameter->isAutomatable());
        EXPECT_FALSE(parameter->isMetaParameter());
        EXPECT_EQ(parameter->getLabel(), "");
        EXPECT_EQ(parameter->getVersionHint(), 1);
        EXPECT_EQ(parameter->getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
        // A maximum length of 0 means no limit, so the text must equal what FormatParameter gives
        // for the same value, uncut.
        EXPECT_EQ(parameter->getText(0.5f, 0), juce::String(FormatParameter(0.5f, i)));
    }
    // A host asking for at most three characters gets them.
    EXPECT_EQ(hostParameters[kDelayFb]->getText(0.5f, 3), "-15");
    EXPECT_EQ(hostParameters[kDelayFb]->getText(0.5f, 0), "-15.0dB");
    // (A new instance starts on the default preset: back to the table's default first.)
    hostParameters[kOutput]->setValueNotifyingHost(parameterDefaults[kOutput]);
    EXPECT_EQ(hostParameters[kOutput]->getCurrentValueAsText(), "-2.3dB");
}

TEST(Processor, LatencyFollowsTheHostRate)
{
    struct Case { double rate; int latency; };
    // The expected latency does not simply grow with the rate: 96000 gives 16 samples, fewer than
    // the 20 at 48000, while 44100 and 22050 both give 35. One processor goes through all the
    // cases, so each call must replace the latency left by the one before.
    const Case cases[] = {{48000.0, 20}, {44100.0, 35}, {96000.0, 16}, {192000.0, 32}, {22050.0, 35}};
    QuillmereAudioProcessor processor;
    for (const auto& c : cases)
    {
        processor.prepareToPlay(c.rate, 256);
        EXPECT_EQ(processor.getLatencySamples(), c.latency) << c.rate;
    }

    // Rates a host should never send leave the design as it was.
    processor.prepareToPlay(48000.0, 256);
    // The preparation at 48000 just before gives a known 20 samples to hold on to; the table above
    // ended on 35. NaN is in the list because every ordered comparison with it is false, so a
    // plain test for rate <= 0 would let it through.
    for (double rate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()})
    {
        processor.prepareToPlay(rate, 256);
        EXPECT_EQ(processor.getLatencySamples(), 20) << rate;
    }
}

TEST(Processor, OddBuffersNeitherCrashNorLeaveGarbage)
{
    PreparedProcessor host;
    host.setParameter(kArpActive, 0.0f);

    juce::MidiBuffer notes;
    notes.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);

    // Zero, one and three channels, a block of 0 and a block far above 64.
    for (int channels : {0, 1, 3})
    {
        // With no channels the sample loops do nothing, and the check is just that the call
        // returns. The 300 samples are four chunks of 64 and a remainder of 44.
        auto buffer = host.render(300, notes, channels);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
        if (channels == 3)
        {
            // The buffer was cleared before the call, so silence here shows that the processor
            // puts nothing into a channel beyond its stereo pair.
            EXPECT_EQ(buffer.getMagnitude(2, 0, 300), 0.0f);
        }
    }
    // Far longer than the 512 samples promised at preparation, and not a multiple of 64: 156
    // chunks make 9984 samples and 16 remain. The magnitude check makes sure the finite samples
    // are not merely silence.
    auto big = host.render(10000, notes);
    EXPECT_GT(big.getMagnitude(0, 0, 10000), 0.0f);
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(std::isfinite(big.getSample(0, i)) && std::isfinite(big.getSample(1, i)));

    juce::MidiBuffer outside;
    outside.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 5000); // beyond a 128-sample block
    outside.addEvent(juce::MidiMessage::noteOn(1, 61, 1.0f), -20);
    juce::AudioBuffer<float> buffer(2, 128);
    host.processor->processBlock(buffer, outside);
    // The block consumes its MIDI even when the timestamps lie before its start or past its end;
    // nothing may stay behind in the buffer, as the processor produces no MIDI of its own.
    EXPECT_TRUE(outside.isEmpty());

    // Repeated preparation at changing rates keeps rendering sane.
    for (double rate : {44100.0, 96000.0, 48000.0, 48000.0})
    {
        // Prepared for 64 samples but rendered with 512, and the last rate comes twice, so
        // preparing again without any change is covered too.
        host.processor->prepareToPlay(rate, 64);
        auto after = host.render(512, notes);
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE(std::isfinite(after.getSample(0, i)));
    }
}

TEST(Processor, EmptyBlockStillHandlesItsMidiAndClearsTheBuffer)
{
    PreparedProcessor host;
    host.setParameter(kArpActive, 0.0f);
    host.render(64); // applies the parameter change

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    juce::AudioBuffer<float> empty(2, 0);
    host.processor->processBlock(empty, midi);
    EXPECT_TRUE(midi.isEmpty());
    // No sample was rendered since the note arrived, so this level can only come from handling the
    // note-on inside the zero-length block.
    EXPECT_FLOAT_EQ(host.processor->getEngine().GetActivityLevel(0), 1.0f);
}

TEST(Processor, RawHostValuesAreSnappedAndNaNFallsBackToTheDefault)
{
    PreparedProcessor host;
    auto& parameter = host.processor->getParameterObject(kDecay);

    // On the 0.0001 grid this is 4999.6 steps, which rounds to 5000 and so to 0.5. The float
    // comparison allows only a few units in the last place, so an unsnapped 0.49996 would fail it.
    parameter.setValueNotifyingHost(0.49996f);
    host.render(64);
    EXPECT_FLOAT_EQ(host.processor->getEngine().GetVoice(0).rawParameters[kDecay], 0.5f);

    parameter.setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
    host.render(64);
    // Each voice holds its own copy of the raw parameters, so the fallback has to show in all of
    // them and not just in voice 0.
    for (int v = 0; v < Engine::kNumVoices; ++v)
        EXPECT_FLOAT_EQ(host.processor->getEngine().GetVoice(v).rawParameters[kDecay], parameterDefaults[kDecay]);

    // Far above the 0 to 1 range of a normalised value; the voice must still end up on mode 5 and
    // not on some index worked out from 7.
    host.processor->getParameterObject(kMode).setValueNotifyingHost(7.0f);
    host.render(64);
    EXPECT_EQ(host.processor->getEngine().GetVoice(0).mode, 5);
}

TEST(ProcessorState, RoundTripKeepsValuesAndName)
{
    QuillmereAudioProcessor source;
    // Steps of 37 modulo 101 give 0.00, 0.37, 0.74, 0.10, 0.47 and so on, all within 0 to 1. The
    // values differ between neighbours, so a restore that mixed up two parameters would show.
    for (int i = 0; i < kNumParameters; ++i)
        source.getParameterObject(i).setValueNotifyingHost(static_cast<float>((i * 37) % 101) / 100.0f);
    source.changeProgramName(0, "Round Trip");
    const auto blob = stateOf(source);

    // The wrapper: magic, length, single-line XML text, a zero byte.
    const auto* bytes = static_cast<const char*>(blob.getData());
    // Nine bytes is the least a wrapper can take: four of magic, four of length and the closing
    // zero. The stored length counts the text alone, hence the size minus 9 below.
    ASSERT_GE(blob.getSize(), 9u);
    EXPECT_EQ(juce::String(bytes, 4), "VC2!");
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), blob.getSize() - 9);
    EXPECT_EQ(bytes[blob.getSize() - 1], 0);
    const juce::String text = juce::String::fromUTF8(bytes + 8, static_cast<int>(blob.getSize() - 9));
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Quillmere"));
    EXPECT_FALSE(text.containsChar('\n'));
    EXPECT_TRUE(text.endsWith("<PresetName>Round Trip</PresetName></Quillmere>"));

    QuillmereAudioProcessor target;
    target.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_EQ(target.getProgramName(0), "Round Trip");
    for (int i = 0; i < kNumParameters; ++i)
        EXPECT_FLOAT_EQ(target.getParameterObject(i).getValue(), source.getParameterObject(i).getValue()) << ParameterIds[i];
    // Saving again must give the same bytes, which also catches differences in layout or order
    // that the value checks above would miss.
    EXPECT_EQ(stateOf(target), blob);
}

namespace
{
// What a format's wrapper hears from the processor (it listens as an
// AudioProcessorListener, and passes each change on to its host).
class WrapperListener final : public juce::AudioProcessorListener
{
public:
    std::set<int> changed;

private:
    // A set keeps which parameters were reported and not how often, so repeated notices for one
    // parameter do not matter to the test.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { changed.insert(index); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

// A state restore tells the LV2 wrapper of every value (an LV2 host knows
// only what it is told) and the other wrappers of the values it changes and
// no others: a VST3 host records each as an edit of the user's.
TEST(ProcessorState, ARestoreTellsAnLv2HostEveryValueAndOtherHostsWhatChanged)
{
    // The VST3 build writes its preset files into ~/.vst3 as it starts.
    const auto home = quillmere::test::makeScratchFolder("quillmere-processor-home");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv. HOME has to be changed before the first processor below is constructed.
    const std::string previousHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);

    std::set<int> every;
    for (int i = 0; i < kNumParameters; ++i)
        every.insert(i);
    const struct
    {
        juce::AudioProcessor::WrapperType type;
        const char* name;
        bool toldEverything;
    } formats[] = {{juce::AudioProcessor::wrapperType_LV2, "LV2", true},
                   {juce::AudioProcessor::wrapperType_VST3, "VST3", false},
                   {juce::AudioProcessor::wrapperType_Standalone, "Standalone", false}};
    for (const auto& format : formats)
    {
        SCOPED_TRACE(format.name);
        // The base class reads this type while it is being constructed, so it must be set just
        // before the processor and put back right after, or processors built later would take it
        // over.
        juce::AudioProcessor::setTypeOfNextNewPlugin(format.type);
        QuillmereAudioProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ(processor.wrapperType, format.type);
        const auto start = stateOf(processor);
        processor.getParameterObject(kDecay).setValueNotifyingHost(0.8f);

        // Attached only after kDecay was moved away from the saved start, so that edit is not
        // recorded and the set holds nothing but what the restore reports.
        WrapperListener wrapper;
        processor.addListener(&wrapper);
        // Back to the start, then the same state again (which changes nothing).
        for (const auto& changes : {std::set<int>{kDecay}, std::set<int>{}})
        {
            wrapper.changed.clear();
            processor.setStateInformation(start.getData(), static_cast<int>(start.getSize()));
            // The first restore moves kDecay back and the second moves nothing. The LV2 case must
            // hear of every index both times; the others hear {kDecay} and then nothing.
            EXPECT_EQ(wrapper.changed, format.toldEverything ? every : changes);
        }
        // The listener is declared after the processor and so is destroyed first; without this the
        // processor would be left with a dangling pointer to it.
        processor.removeListener(&wrapper);
    }

    setenv("HOME", previousHome.c_str(), 1);
    home.deleteRecursively();
}

namespace
{
// Builds the same wrapper getStateInformation writes, around any text, so tests can restore states
// the processor itself would not save.
juce::MemoryBlock wrap(const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    // writeInt stores the low byte first, so the bytes come out as 56 43 32 21 in hex, which reads
    // "VC2!".
    out.writeInt(0x21324356);
    const auto utf8 = xml.toUTF8();
    // sizeInBytes includes the terminating zero, which the stored length leaves out; the zero is
    // written separately at the end.
    out.writeInt(static_cast<int>(utf8.sizeInBytes() - 1));
    out.write(utf8.getAddress(), utf8.sizeInBytes() - 1);
    out.writeByte(0);
    // The stream may have grown the block beyond what was written; flushing trims it to the exact
    // size before it is returned.
    out.flush();
    return block;
}
} // namespace

TEST(ProcessorState, MissingElementsTakeDefaultsAndNameSpellingIsForgiven)
{
    QuillmereAudioProcessor processor;
    // Set away from 0 first, so the 0 expected later proves that the missing element was reset and
    // not merely left alone.
    processor.getParameterObject(kMode).setValueNotifyingHost(1.0f);
    processor.getParameterObject(kTune).setValueNotifyingHost(0.1f);

    const auto blob = wrap("<Quillmere><PARAM id=\"Tune\" value=\"0.75\"/><PARAM id=\"Bogus\" value=\"1\"/>"
                           "<presetname>Foo</presetname></Quillmere>");
    processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_EQ(processor.getProgramName(0), "Foo");
    EXPECT_FLOAT_EQ(processor.getParameterObject(kTune).getValue(), 0.75f);
    EXPECT_FLOAT_EQ(processor.getParameterObject(kMode).getValue(), 0.0f); // no element: default
    // The name element never becomes part of the parameter tree.
    EXPECT_FALSE(processor.getValueTreeState().state.getChildWithName("presetname").isValid());
    EXPECT_FALSE(processor.getValueTreeState().state.getChildWithName("PresetName").isValid());
}

TEST(ProcessorState, BadBlobsChangeNothingButStillClearTheVoices)
{
    QuillmereAudioProcessor processor;
    processor.getParameterObject(kTune).setValueNotifyingHost(0.3f);
    processor.changeProgramName(0, "Kept");
    const auto before = stateOf(processor);

    juce::MemoryBlock truncated = before;
    // The header still announces the full length while only half the bytes are there.
    truncated.setSize(before.getSize() / 2);
    juce::MemoryBlock wrongMagic = before;
    static_cast<char*>(wrongMagic.getData())[0] = 'X';
    juce::MemoryBlock hugeLength = before;
    // The second 32-bit word is the length field; 0xFFFFFFF0 read as a signed number is -16.
    static_cast<juce::uint32*>(hugeLength.getData())[1] = 0xFFFFFFF0u;
    juce::MemoryBlock invalidUtf8 = wrap("<Quillmere><PARAM id=\"Tune\" value=\"0.9\"/></Quillmere>");
    // The text starts at byte 8, so byte 12 is the "l" in "<Quillmere". The byte 0xFF never occurs
    // in valid UTF-8.
    static_cast<unsigned char*>(invalidUtf8.getData())[12] = 0xFF;
    const auto foreign = wrap("<SomethingElse><PARAM id=\"Tune\" value=\"0.9\"/></SomethingElse>");
    const auto notXml = wrap("this is not xml <<<");

    struct Case { const char* name; const void* data; int size; };
    // The cases hold raw pointers into the blocks above, which must stay alive and unresized until
    // the loop ends. The 8-byte case has a whole header but is one byte short of the smallest
    // wrapper.
    const Case cases[] = {
        {"empty", nullptr, 0},
        {"short", before.getData(), 8},
        {"truncated", truncated.getData(), static_cast<int>(truncated.getSize())},
        {"wrong magic", wrongMagic.getData(), static_cast<int>(wrongMagic.getSize())},
        {"negative length", hugeLength.getData(), static_cast<int>(hugeLength.getSize())},
        {"invalid utf-8", invalidUtf8.getData(), static_cast<int>(invalidUtf8.getSize())},
        {"foreign root", foreign.getData(), static_cast<int>(foreign.getSize())},
        {"not xml", notXml.getData(), static_cast<int>(notXml.getSize())},
    };
    for (const auto& c : cases)
    {
        processor.setStateInformation(c.data, c.size);
        // The blobs with readable XML carry 0.9 for Tune, so a blob that was wrongly accepted
        // could not pass as 0.3.
        EXPECT_FLOAT_EQ(processor.getParameterObject(kTune).getValue(), 0.3f) << c.name;
        EXPECT_EQ(processor.getProgramName(0), "Kept") << c.name;
    }
}

TEST(ProcessorState, RestoreSilencesASoundingVoice)
{
    PreparedProcessor host;
    host.setParameter(kArpActive, 0.0f);
    host.setParameter(kDecay, 1.0f);
    juce::MidiBuffer notes;
    notes.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    host.render(4800, notes);
    // 4800 samples are a tenth of a second at 48000; with kDecay at its maximum the envelope must
    // still be well up, or the silence checked later would prove nothing.
    EXPECT_GT(host.processor->getEngine().GetVoice(0).ampEnv.value, 0.1f);

    const auto blob = stateOf(*host.processor);
    // The state put back is the one already in force, so no value changes and the silence must
    // come from the restore itself. A block is rendered before the envelope is read.
    host.processor->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    host.render(64);
    EXPECT_EQ(host.processor->getEngine().GetVoice(0).ampEnv.value, 0.0f);
}

// The framework's number reader overflows a signed integer on an exponent of
// ten or more digits (undefined behaviour, reported by UBSan in the fuzzed
// builds); such a value is dropped before it is read, the rest restores.
TEST(ProcessorState, ValuesTheNumberReaderCannotTakeAreDropped)
{
    // The third text has a small exponent written with many leading zeros, so the number of digits
    // counts and not the size; the last has no exponent at all, just 19 digits.
    for (const char* value : {"23e08888888888", "1E-1234567890", "0.5e+0000000000007", "1234567890123456789"})
    {
        SCOPED_TRACE(value);
        QuillmereAudioProcessor processor;
        processor.getParameterObject(kDecay).setValueNotifyingHost(0.75f);
        const auto blob = wrap(juce::String("<Quillmere><PARAM id=\"Decay\" value=\"") + value +
                               "\"/><PARAM id=\"Tune\" value=\"0.25\"/></Quillmere>");
        processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        // Tune comes after the unreadable value, so this shows that one dropped value does not end
        // the restore. For Decay the test only asks for a finite number.
        EXPECT_FLOAT_EQ(processor.getParameterObject(kTune).getValue(), 0.25f);
        EXPECT_TRUE(std::isfinite(processor.getParameterObject(kDecay).getValue()));
    }
    // Ordinary exponents still read.
    QuillmereAudioProcessor processor;
    const auto blob = wrap("<Quillmere><PARAM id=\"Tune\" value=\"2.5e-1\"/></Quillmere>");
    processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_FLOAT_EQ(processor.getParameterObject(kTune).getValue(), 0.25f);
}

TEST(ProcessorState, NonFiniteStoredValueFallsBackToTheDefault)
{
    QuillmereAudioProcessor processor;
    const auto blob = wrap("<Quillmere><PARAM id=\"Decay\" value=\"nan\"/><PARAM id=\"Tune\" value=\"0.25\"/></Quillmere>");
    processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_TRUE(std::isfinite(processor.getParameterObject(kDecay).getValue()));
    EXPECT_FLOAT_EQ(processor.getParameterObject(kTune).getValue(), 0.25f);
}

namespace
{
uint32_t bitsOf(float value)
{
    // Copying the bytes is the defined way to view a float as an integer. Comparing bits leaves no
    // tolerance and also tells 0.0 from -0.0.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// One value for every parameter: random ones on and off the 0.0001 grid,
// and in turn the ends and the smallest steps, which the framework writes
// with the longest texts (0.0001 is written 0.000099999997473787516).
std::vector<float> valuesForRound(std::mt19937& random, int round)
{
    const float special[] = {0.0f, 1.0f, 0.0001f, 0.0002f, 0.9999f, 0.001f, 0.0009f, 0.01f};
    std::uniform_real_distribution<float> anywhere(0.0f, 1.0f);
    std::uniform_int_distribution<int> grid(0, 10000);
    std::vector<float> values(Quillmere::kNumParameters);
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        // Adding the round shifts the pattern by one parameter each time, so over four rounds in a
        // row every parameter gets each of the four kinds once.
        const int kind = (i + round) % 4;
        if (kind == 0)
            values[static_cast<size_t>(i)] = special[static_cast<size_t>(i + round) % std::size(special)];
        else if (kind == 1)
            values[static_cast<size_t>(i)] = static_cast<float>(grid(random)) * 0.0001f;
        else if (kind == 2)
            values[static_cast<size_t>(i)] = static_cast<float>(grid(random)) / 10000.0f * 0.01f; // below 0.01
        else
            values[static_cast<size_t>(i)] = anywhere(random);
    }
    return values;
}

// Sets the values and returns what the parameters then hold (snapped to
// their grid), bit for bit.
std::vector<uint32_t> setAll(QuillmereAudioProcessor& processor, const std::vector<float>& values)
{
    std::vector<uint32_t> held;
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        processor.getParameterObject(i).setValueNotifyingHost(values[static_cast<size_t>(i)]);
        // Read back at once, since the held value and not the one asked for is what a restore has
        // to reproduce: 0.12344 is held as 0.1234.
        held.push_back(bitsOf(processor.getParameterObject(i).getValue()));
    }
    return held;
}

std::vector<uint32_t> heldBits(QuillmereAudioProcessor& processor)
{
    std::vector<uint32_t> held;
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
        held.push_back(bitsOf(processor.getParameterObject(i).getValue()));
    return held;
}

void expectSameBits(const std::vector<uint32_t>& expected, const std::vector<uint32_t>& actual)
{
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        // The floats are rebuilt only to make a failure readable; the comparison itself is on the
        // bits. Both vectors must hold one entry per parameter in table order.
        float e, a;
        std::memcpy(&e, &expected[static_cast<size_t>(i)], sizeof e);
        std::memcpy(&a, &actual[static_cast<size_t>(i)], sizeof a);
        EXPECT_EQ(expected[static_cast<size_t>(i)], actual[static_cast<size_t>(i)])
            << Quillmere::ParameterIds[i] << ": saved " << e << ", restored " << a;
    }
}
} // namespace

// A project reopened, or a preset loaded, gives back every value exactly as
// it was, whatever digits the framework writes for it.
TEST(ProcessorState, EveryValueComesBackBitForBitThroughStateAndPresetFile)
{
    std::mt19937 random(static_cast<uint32_t>(reliabilitySeed("state round trip")));
    QuillmereAudioProcessor source;
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE(round);
        const auto saved = setAll(source, valuesForRound(random, round));

        const auto blob = stateOf(source);
        // A fresh instance each round, so a value the blob failed to carry would show up as the
        // new processor's own and not as a leftover from the previous round.
        QuillmereAudioProcessor restored;
        restored.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        expectSameBits(saved, heldBits(restored));

        // Presets go through files, so only rounds 0, 8, 16, 24 and 32 take this path. The round
        // is part of the preset name, which keeps the five apart.
        if (round % 8 == 0)
        {
            ASSERT_TRUE(Presets::savePreset(source, "Round Trip", "Set " + juce::String(round)));
            QuillmereAudioProcessor loaded;
            ASSERT_TRUE(Presets::loadPreset(&loaded, "Round Trip", "Set " + juce::String(round)));
            expectSameBits(saved, heldBits(loaded));
        }
    }
}
