#include "PluginProcessor.h"

#include "ParameterLayout.h"
#include "PluginEditor.h"
#include "PluginSettings.h"
#include "Presets.h"
#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace
{
// Walks a juce::MidiBuffer for the engine's block loop without copying it.
class MidiBufferSource final : public Quillmere::MidiEventSource
{
public:
    explicit MidiBufferSource(const juce::MidiBuffer& buffer) : it(buffer.cbegin()), end(buffer.cend()) {}

    bool Next(Quillmere::MidiEvent& event) override
    {
        if (it == end)
            return false;
        const auto metadata = *it;
        ++it;
        event.position = metadata.samplePosition;
        event.size = metadata.numBytes;
        for (int i = 0; i < 3; ++i)
            event.data[i] = i < metadata.numBytes ? metadata.data[i] : 0;
        return true;
    }

private:
    juce::MidiBufferIterator it;
    juce::MidiBufferIterator end;
};

// The state blob's XML, or nothing: the magic, a positive length (cut to the
// data present) and valid UTF-8 are required before anything is parsed.
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return {};
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != 0x21324356)
        return {};
    const auto length = static_cast<int32_t>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (length <= 0)
        return {};
    const int textLength = juce::jmin(sizeInBytes - 8, static_cast<int>(length));
    if (!juce::CharPointer_UTF8::isValidString(bytes + 8, textLength))
        return {};
    return juce::parseXML(juce::String::fromUTF8(bytes + 8, textLength));
}
} // namespace

QuillmereAudioProcessor::QuillmereAudioProcessor()
    : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "Quillmere", createParameterLayout(*this))
{
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        learnedController[static_cast<size_t>(i)].store(-1);
        learnedOrder[static_cast<size_t>(i)].store(0);
        parameterObjects[static_cast<size_t>(i)] = parameters.getParameter(Quillmere::ParameterIds[i]);
        jassert(parameterObjects[static_cast<size_t>(i)] != nullptr);
        jassert(parameterObjects[static_cast<size_t>(i)]->getParameterIndex() == i);
    }

    // The engine starts on the defaults; push the parameter state's values
    // the same way every later change travels.
    pushAllParameters();
    engine.ApplyPendingChanges();
    setLatencySamples(engine.GetLatency());

    // The user's folders and settings, then the sound a new instance starts with.
    PluginSettings::Load();
    Presets::loadDefaultPreset(this);
    engine.ApplyPendingChanges();
}

QuillmereAudioProcessor::~QuillmereAudioProcessor()
{
    for (auto* parameter : parameterObjects)
        if (parameter != nullptr)
            parameter->removeListener(this);
}

void QuillmereAudioProcessor::pushAllParameters()
{
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
        parameterValueChanged(i, parameterObjects[static_cast<size_t>(i)]->getValue());
}

void QuillmereAudioProcessor::parameterValueChanged(int parameterIndex, float)
{
    if (parameterIndex < 0 || parameterIndex >= Quillmere::kNumParameters)
        return;
    // The host may hand over a raw value (unsnapped, out of range, NaN): the
    // parameter's stored value is clamped and snapped; a non-finite one falls
    // back to the default.
    float value = parameterObjects[static_cast<size_t>(parameterIndex)]->getValue();
    if (!std::isfinite(value))
        value = Quillmere::parameterDefaults[parameterIndex];
    engine.PostParameter(parameterIndex, value);
}

void QuillmereAudioProcessor::prepareToPlay(double sampleRate, int)
{
    if (engine.PrepareHostRate(sampleRate) && engine.GetLatency() != getLatencySamples())
        setLatencySamples(engine.GetLatency());
}

void QuillmereAudioProcessor::reset()
{
    engine.Reset();
}

bool QuillmereAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    return layouts.inputBuses.isEmpty() || layouts.getMainInputChannelSet().isDisabled();
}

void QuillmereAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            engine.SetHostTempo(position->getBpm().orFallback(120.0));

    const int channels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    float* left = channels > 0 ? buffer.getWritePointer(0) : nullptr;
    float* right = channels > 1 ? buffer.getWritePointer(1) : nullptr;

    MidiBufferSource source(midi);
    engine.Process(left, right, numSamples, source, this);

    for (int channel = 2; channel < channels; ++channel)
        buffer.clear(channel, 0, numSamples);
    midi.clear();
}

void QuillmereAudioProcessor::processMidiMessage(const juce::MidiMessage& message)
{
    engine.ProcessMidiMessage(message.getRawData(), message.getRawDataSize(), this);
}

void QuillmereAudioProcessor::startMidiLearn(int parameterIndex)
{
    if (parameterIndex >= 0 && parameterIndex < Quillmere::kNumParameters)
        pendingLearnIndex.store(parameterIndex, std::memory_order_relaxed);
}

void QuillmereAudioProcessor::removeMidiMappings(int parameterIndex)
{
    if (parameterIndex >= 0 && parameterIndex < Quillmere::kNumParameters)
        learnedController[static_cast<size_t>(parameterIndex)].store(-1, std::memory_order_relaxed);
}

bool QuillmereAudioProcessor::hasMidiMapping(int parameterIndex) const
{
    return parameterIndex >= 0 && parameterIndex < Quillmere::kNumParameters
           && learnedController[static_cast<size_t>(parameterIndex)].load(std::memory_order_relaxed) >= 0;
}

std::vector<QuillmereAudioProcessor::MidiMapping> QuillmereAudioProcessor::getMidiMappings() const
{
    std::vector<std::pair<uint32_t, MidiMapping>> ordered;
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        const int controller = learnedController[static_cast<size_t>(i)].load(std::memory_order_relaxed);
        if (controller >= 0)
            ordered.push_back({learnedOrder[static_cast<size_t>(i)].load(std::memory_order_relaxed), {controller, i}});
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<MidiMapping> mappings;
    for (const auto& entry : ordered)
        mappings.push_back(entry.second);
    return mappings;
}

void QuillmereAudioProcessor::HandleControlChange(int controller, int value)
{
    if (controller < 0 || controller > 127)
        return;

    const int learning = pendingLearnIndex.exchange(-1, std::memory_order_relaxed);
    if (learning >= 0)
    {
        auto& binding = learnedController[static_cast<size_t>(learning)];
        // A new binding goes to the end of the table; a re-bind keeps its place.
        if (binding.load(std::memory_order_relaxed) < 0)
            learnedOrder[static_cast<size_t>(learning)].store(nextLearnOrder.fetch_add(1, std::memory_order_relaxed),
                                                              std::memory_order_relaxed);
        binding.store(controller, std::memory_order_relaxed);
    }

    // Every parameter bound to this controller, in the order the bindings were made.
    std::array<std::pair<uint32_t, int>, Quillmere::kNumParameters> matches;
    int count = 0;
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
        if (learnedController[static_cast<size_t>(i)].load(std::memory_order_relaxed) == controller)
            matches[static_cast<size_t>(count++)] = {learnedOrder[static_cast<size_t>(i)].load(std::memory_order_relaxed), i};
    if (count == 0)
        return;
    std::sort(matches.begin(), matches.begin() + count);

    const float x = static_cast<float>(juce::jlimit(0, 127, value)) / 127.0f;
    for (int m = 0; m < count; ++m)
        parameterObjects[static_cast<size_t>(matches[static_cast<size_t>(m)].second)]->setValueNotifyingHost(x);
}

juce::AudioProcessorEditor* QuillmereAudioProcessor::createEditor()
{
    return new QuillmereAudioProcessorEditor(*this);
}

const juce::String QuillmereAudioProcessor::getProgramName(int)
{
    std::lock_guard<std::mutex> guard(presetNameLock);
    return currentPresetName;
}

void QuillmereAudioProcessor::changeProgramName(int, const juce::String& name)
{
    {
        std::lock_guard<std::mutex> guard(presetNameLock);
        currentPresetName = name;
    }
    // The editor shows the name; it is told on the message thread only.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
        sendSynchronousChangeMessage();
    else
        sendChangeMessage();
}

void QuillmereAudioProcessor::getStateInformation(juce::MemoryBlock& dest)
{
    const auto state = parameters.copyState();
    std::unique_ptr<juce::XmlElement> xml(state.createXml());
    if (xml == nullptr)
        return;
    xml->createNewChildElement("PresetName")->addTextElement(getProgramName(0));
    copyXmlToBinary(*xml, dest);
}

void QuillmereAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (auto xml = readStateXml(data, sizeInBytes))
    {
        for (auto* child : xml->getChildIterator())
        {
            if (child->getTagName().equalsIgnoreCase("PresetName"))
            {
                const auto name = child->getAllSubText();
                xml->removeChildElement(child, true);
                changeProgramName(0, name);
                break;
            }
        }

        if (xml->getTagName().equalsIgnoreCase(parameters.state.getType().toString()))
        {
            xml->setTagName(parameters.state.getType().toString());
            auto tree = juce::ValueTree::fromXml(*xml);
            if (tree.isValid())
                parameters.replaceState(tree);
        }
    }

    // A value that is not a number never stays in the state.
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        auto* parameter = parameterObjects[static_cast<size_t>(i)];
        if (!std::isfinite(parameter->getValue()))
            parameter->setValueNotifyingHost(Quillmere::parameterDefaults[i]);
    }

    pushAllParameters();
    engine.RequestVoiceClear();
}

// The factory function every plug-in format calls.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuillmereAudioProcessor();
}
