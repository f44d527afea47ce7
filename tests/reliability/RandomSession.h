#pragma once

#include "RandomHost.h"

#include "Presets.h"
#include "PluginPaths.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace juce
{
// One step of the message loop (juce_events defines it on Linux; with modal
// loops off there is no public way to run the loop for a while).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

// The randomised run shared by the real-time and the thread-safety tests:
// an audio thread plays the processor through RandomHost while a host
// automation thread moves every parameter and the calling thread (the
// message thread) restores states, loads presets, edits MIDI learn, renames
// and reads what an editor's timer reads.
namespace Reliability
{
// Told when the audio thread enters and leaves processBlock and its own
// between-block automation.
class AudioThreadObserver
{
public:
    virtual ~AudioThreadObserver() = default;
    virtual void enterProcess() {}
    virtual void leaveProcess() {}
    virtual void enterAutomation() {}
    virtual void leaveAutomation() {}
};

struct SessionOptions
{
    uint64_t seed = 1;
    int blocks = 4000;
    int maxBlock = 8192;
    bool otherThreads = true;
    // Dispatches the message thread's queue between its actions (the
    // parameter state's timer, change messages to an editor).
    bool pumpMessages = false;
    // Bind controllers by MIDI learn (before the run and from the message
    // thread during it), so that controllers move parameters from processBlock.
    bool learn = true;
};

struct SessionResult
{
    int64_t blocks = 0;
    int64_t samples = 0;
    int64_t dirtyBlocks = 0; // non-finite samples or samples left unwritten
    int64_t stateRestores = 0;
    int64_t presetLoads = 0;
    int64_t learnEdits = 0;
    int64_t automationMoves = 0;
    int64_t readOuts = 0;
    int64_t oddReadOuts = 0; // a read-out that no state of the processor can produce
    int64_t playHeadCalls = 0;
    int64_t playHeadCallsWithoutFlush = 0; // processBlock without flush-to-zero
};

// A few states that differ in every parameter, and the same states as
// preset files in the preset root's "Reliability" group.
inline std::vector<juce::MemoryBlock> makeStates(QuillmereAudioProcessor& processor, std::mt19937_64& rng)
{
    std::vector<juce::MemoryBlock> states;
    juce::MemoryBlock original;
    processor.getStateInformation(original);
    const juce::File group(PluginPaths::getPresetRootDir() + "/Reliability");
    (void) group.createDirectory();
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int s = 0; s < 4; ++s)
    {
        for (int i = 0; i < Quillmere::kNumParameters; ++i)
            processor.getParameterObject(i).setValueNotifyingHost(unit(rng));
        processor.changeProgramName(0, "Random " + juce::String(s));
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        group.getChildFile("Random " + juce::String(s) + ".xml")
            .replaceWithData(static_cast<const char*>(state.getData()) + 8, state.getSize() - 9);
        states.push_back(state);
    }
    // And some that are not states at all.
    states.emplace_back("VC2!garbage", 11);
    states.emplace_back();
    processor.setStateInformation(original.getData(), static_cast<int>(original.getSize()));
    return states;
}

inline SessionResult runRandomSession(QuillmereAudioProcessor& processor, const SessionOptions& options,
                                      AudioThreadObserver& observer)
{
    SessionResult result;
    std::mt19937_64 messageRng(options.seed ^ 0x5151);
    const auto states = makeStates(processor, messageRng);

    processor.setPlayConfigDetails(0, 2, 48000.0, options.maxBlock);
    processor.prepareToPlay(48000.0, options.maxBlock);
    RandomHost host(processor, options.seed, options.maxBlock);

    // Bind the learned controllers before the run.
    for (int c = 0; c < (options.learn ? kLearnedControllers : 0); ++c)
    {
        processor.startMidiLearn(static_cast<int>(host.rng() % Quillmere::kNumParameters));
        host.midi.clear();
        host.midi.addEvent(juce::MidiMessage::controllerEvent(1, kFirstLearnedController + c, 64), 0);
        auto buffer = host.view({64, 2});
        processor.processBlock(buffer, host.midi);
    }

    std::atomic<bool> audioDone{false};
    std::thread audio([&] {
        int allKeysAt = -1;
        for (int b = 0; b < options.blocks; ++b)
        {
            if (b % 500 == 100)
            {
                // The arpeggiator with every key held, released a while later.
                observer.enterAutomation();
                processor.getParameterObject(Quillmere::kArpActive).setValueNotifyingHost(1.0f);
                observer.leaveAutomation();
                allKeysAt = b;
            }
            if (host.rng() % 400 == 0)
            {
                const double rate = randomHostRate(host.rng);
                processor.prepareToPlay(rate, options.maxBlock);
                processor.reset();
            }
            else if (host.rng() % 300 == 0)
            {
                processor.reset();
            }

            host.maybeChangeTempo();
            const auto shape = host.randomShape();
            if (b == allKeysAt)
                host.buildAllKeys(shape.numSamples);
            else if (allKeysAt >= 0 && b == allKeysAt + 150)
                host.buildAllKeysUp(shape.numSamples);
            else if (b % 97 == 0)
                host.buildLearnedControllers(shape.numSamples);
            else
                host.buildMidi(shape.numSamples);
            auto buffer = host.view(shape);

            observer.enterAutomation();
            host.automateSome();
            observer.leaveAutomation();

            observer.enterProcess();
            processor.processBlock(buffer, host.midi);
            observer.leaveProcess();

            if (!RandomHost::isClean(buffer))
                ++result.dirtyBlocks;
            ++result.blocks;
            result.samples += shape.numSamples;
        }
        audioDone = true;
    });

    std::atomic<int64_t> automationMoves{0};
    std::thread automation;
    if (options.otherThreads)
    {
        automation = std::thread([&] {
            std::mt19937_64 rng(options.seed ^ 0xA070);
            while (!audioDone.load())
            {
                auto& parameter = processor.getParameterObject(static_cast<int>(rng() % Quillmere::kNumParameters));
                parameter.beginChangeGesture();
                parameter.setValueNotifyingHost(hostValue(rng));
                parameter.endChangeGesture();
                if (rng() % 16 == 0)
                    host.playHead.bpm = hostTempo(rng);
                ++automationMoves;
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
            }
        });
    }

    while (options.otherThreads && !audioDone.load())
    {
        auto& rng = messageRng;
        switch (rng() % 8)
        {
            case 0:
            {
                const auto& state = states[rng() % states.size()];
                processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
                ++result.stateRestores;
                break;
            }
            case 1:
                (void) Presets::loadPreset(&processor, "Reliability", "Random " + juce::String(static_cast<int>(rng() % 4)));
                ++result.presetLoads;
                break;
            case 2:
                if (options.learn)
                    processor.startMidiLearn(static_cast<int>(rng() % Quillmere::kNumParameters));
                ++result.learnEdits;
                break;
            case 3:
                processor.removeMidiMappings(static_cast<int>(rng() % Quillmere::kNumParameters));
                ++result.learnEdits;
                break;
            case 4:
                processor.changeProgramName(0, "Renamed " + juce::String(static_cast<int>(rng() % 100)));
                break;
            case 5:
            {
                juce::MemoryBlock saved;
                processor.getStateInformation(saved);
                break;
            }
            default:
            {
                // What an editor's timer reads.
                auto& engine = processor.getEngine();
                float sum = 0.0f;
                for (int v = 0; v < Quillmere::Engine::kNumVoices; ++v)
                    sum += engine.GetActivityLevel(v);
                sum += engine.GetLfoDisplayValue() + engine.GetArpSpeed() + (engine.GetArpSync() ? 1.0f : 0.0f);
                const auto text = engine.GetDelayReadout(false) + engine.GetDelayReadout(true);
                const auto name = processor.getProgramName(0);
                const auto mappings = processor.getMidiMappings();
                (void) processor.hasMidiMapping(static_cast<int>(rng() % Quillmere::kNumParameters));
                (void) processor.getPendingLearnIndex();
                if (!std::isfinite(sum) || text.empty() || name.length() > 100 || mappings.size() > 51)
                    ++result.oddReadOuts;
                ++result.readOuts;
                break;
            }
        }
        if (options.pumpMessages)
            for (int m = 0; m < 50 && juce::dispatchNextMessageOnSystemQueue(true); ++m) {}
        std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 800));
    }

    audio.join();
    if (automation.joinable())
        automation.join();
    result.automationMoves = automationMoves.load();
    result.playHeadCalls = host.playHead.calls.load();
    result.playHeadCallsWithoutFlush = host.playHead.callsWithoutFlush.load();
    return result;
}
} // namespace Reliability

