#include "PluginProcessor.h"

#include "FactoryLibrary.h"
#include "ParameterLayout.h"
#include "PluginEditor.h"
#include "PluginSettings.h"
#include "StateXml.h"
#include "VstPresetFile.h"
#include "Presets.h"
#include "Parameters.h"

#include <algorithm>
#include <cmath>
#include <utility>

// The audio thread stores the host's tempo for the editor's renders.
static_assert(std::atomic<double>::is_always_lock_free);

namespace
{
// The parameter whose learned controller value this thread is handing to the
// parameter object right now (see flushLearnedControllerValues).
thread_local int flushingLearnedParameter = -1;

// True while this thread tells an LV2 host values the engine already has.
thread_local bool announcingToLv2Host = false;

// See QuillmereAudioProcessor::takeNewestLv2Instance.
thread_local QuillmereAudioProcessor* newestLv2Instance = nullptr;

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

// Keeps what a restore can use without changing on the next save: the first
// element for each parameter ID, and no element whose attributes repeat a
// name (the parameter tree would keep the last of them and save another).
// An element whose value the framework could not read as a number without
// overflowing (see exponentsAreReadable) goes too.
void dropAmbiguousElements(juce::XmlElement& root)
{
    juce::StringArray seenIds;
    for (auto* child = root.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        bool drop = false;
        juce::StringArray names;
        for (int a = 0; a < child->getNumAttributes(); ++a)
        {
            if (names.contains(child->getAttributeName(a)))
                drop = true;
            names.add(child->getAttributeName(a));
        }
        if (!exponentsAreReadable(child->getStringAttribute("value")))
            drop = true;
        if (!drop && child->hasTagName("PARAM"))
        {
            const auto id = child->getStringAttribute("id");
            drop = seenIds.contains(id);
            seenIds.add(id);
        }
        if (drop)
            root.removeChildElement(child, true);
        child = next;
    }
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
        learnedValue[static_cast<size_t>(i)].store(0.0f);
        parameterObjects[static_cast<size_t>(i)] = parameters.getParameter(Quillmere::ParameterIds[i]);
        jassert(parameterObjects[static_cast<size_t>(i)] != nullptr);
        jassert(parameterObjects[static_cast<size_t>(i)]->getParameterIndex() == i);
    }

    // The engine starts on the defaults; push the parameter state's values
    // the same way every later change travels.
    pushAllParameters();
    engine.ApplyPendingChanges();
    setLatencySamples(engine.GetLatency());

    // The user's folders and settings, the factory library on a first run
    // (and, for VST3 hosts' preset browsers, as .vstpreset files), then the
    // sound a new instance starts with.
    PluginSettings::Load();
    FactoryLibrary::installIntoUserFolder();
    if (wrapperType == wrapperType_VST3)
        VstPresetFile::installIntoUserFolder();
    Presets::loadDefaultPreset(this);
    engine.ApplyPendingChanges();

    if (wrapperType == wrapperType_LV2)
        newestLv2Instance = this;
}

QuillmereAudioProcessor::~QuillmereAudioProcessor()
{
    if (newestLv2Instance == this)
        newestLv2Instance = nullptr;
    stopTimer();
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
    // The engine already has a learned controller's value: handing it to the
    // parameter changes nothing more.
    if (parameterIndex == flushingLearnedParameter || announcingToLv2Host)
        return;
    // Any other change wins over a learned controller value that the message
    // thread has not handed to the parameter yet.
    learnedValueDirty.fetch_and(~(uint64_t{1} << parameterIndex), std::memory_order_relaxed);
    float value = parameterObjects[static_cast<size_t>(parameterIndex)]->getValue();
    if (!std::isfinite(value))
        value = Quillmere::parameterDefaults[parameterIndex];
    engine.PostParameter(parameterIndex, value);
}

void QuillmereAudioProcessor::prepareToPlay(double sampleRate, int)
{
    // An LV2 host is told the values from the timer. (The LV2 wrapper
    // prepares the instance as it makes it, off the audio thread, with its
    // message thread running.)
    if (wrapperType == wrapperType_LV2 && !isTimerRunning())
        startTimerHz(30);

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
        {
            const double bpm = position->getBpm().orFallback(120.0);
            engine.SetHostTempo(bpm);
            lastHostTempo.store(bpm, std::memory_order_relaxed);
        }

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

OneShotRender::Request QuillmereAudioProcessor::makeOneShotRequest() const
{
    OneShotRender::Request request;
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
        request.values[static_cast<size_t>(i)] = parameterObjects[static_cast<size_t>(i)]->getValue();
    const double rate = getSampleRate();
    request.sampleRate = rate > 0.0 ? rate : OneShotRender::kDefaultRate;
    request.tempo = lastHostTempo.load(std::memory_order_relaxed);
    return request;
}

void QuillmereAudioProcessor::processMidiMessage(const juce::MidiMessage& message)
{
    engine.ProcessMidiMessage(message.getRawData(), message.getRawDataSize(), this);
}

void QuillmereAudioProcessor::startMidiLearn(int parameterIndex)
{
    if (parameterIndex < 0 || parameterIndex >= Quillmere::kNumParameters)
        return;
    pendingLearnIndex.store(parameterIndex, std::memory_order_relaxed);
    // Bindings exist only after a learn, so the follow-up timer starts here.
    if (!isTimerRunning())
        startTimerHz(30);
}

void QuillmereAudioProcessor::timerCallback()
{
    flushLearnedControllerValues();
    if (lv2HostWantsValues.exchange(false, std::memory_order_acquire))
        announceValuesToLv2Host();
}

void QuillmereAudioProcessor::announceValuesToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;
    // Every listener hears it, the wrapper among them, which sends the value
    // at the start of its next run. The engine already has these values, and
    // a learned controller's value that the audio thread has just posted must
    // not be overwritten by the older one the parameter still holds.
    const juce::ScopedValueSetter<bool> announcing(announcingToLv2Host, true);
    for (auto* parameter : parameterObjects)
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

QuillmereAudioProcessor* QuillmereAudioProcessor::takeNewestLv2Instance()
{
    return std::exchange(newestLv2Instance, nullptr);
}

void QuillmereAudioProcessor::flushLearnedControllerValues()
{
    uint64_t dirty = learnedValueDirty.exchange(0, std::memory_order_acquire);
    while (dirty != 0)
    {
        const int index = __builtin_ctzll(dirty);
        dirty &= dirty - 1;
        flushingLearnedParameter = index;
        parameterObjects[static_cast<size_t>(index)]->setValueNotifyingHost(
            learnedValue[static_cast<size_t>(index)].load(std::memory_order_relaxed));
        flushingLearnedParameter = -1;
    }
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
    // Channel-mode messages (120-127) are never learnable.
    if (controller < 0 || controller >= Quillmere::Engine::kFirstChannelModeController)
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
    {
        const int index = matches[static_cast<size_t>(m)].second;
        auto* parameter = parameterObjects[static_cast<size_t>(index)];
        // The value the parameter will hold: on its 0.0001 grid.
        const float snapped = parameter->convertTo0to1(parameter->convertFrom0to1(x));
        engine.PostParameter(index, snapped);
        learnedValue[static_cast<size_t>(index)].store(snapped, std::memory_order_relaxed);
        learnedValueDirty.fetch_or(uint64_t{1} << index, std::memory_order_release);
    }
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
    if (auto xml = readStateBlob(data, sizeInBytes))
    {
        // The first name element names the preset; none of them may reach the
        // parameter tree, or the next save would carry an empty one.
        juce::String name;
        bool named = false;
        for (auto* child = xml->getFirstChildElement(); child != nullptr;)
        {
            auto* next = child->getNextElement();
            if (child->getTagName().equalsIgnoreCase("PresetName"))
            {
                if (!named)
                    name = child->getAllSubText();
                named = true;
                xml->removeChildElement(child, true);
            }
            child = next;
        }
        if (named)
            changeProgramName(0, name);

        if (xml->getTagName().equalsIgnoreCase(parameters.state.getType().toString()))
        {
            xml->setTagName(parameters.state.getType().toString());
            dropAmbiguousElements(*xml);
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

    // The framework tells an LV2 host only of the values that changed, and a
    // host may never have heard the others (Ardour drops what a new instance
    // says in the run that measures its latency).
    announceValuesToLv2Host();
}

// The factory function every plug-in format calls.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuillmereAudioProcessor();
}
