#pragma once

#include "OneShotRender.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <thread>

// One note of a sound rendered on a thread of its own and encoded as a WAV
// file's bytes; with a target, also written there (through a temporary file
// beside it, so that a failure leaves no half-written file). The editor
// starts one as soon as a drag from the preset name may begin, and one for
// each export from the menu.
class SoundExportJob
{
public:
    // `onFinished` (optional) runs on the job's thread when the job is over,
    // whether it wrote, failed or was cancelled.
    SoundExportJob(const OneShotRender::Request& request, const juce::File& target,
                   std::function<void()> onFinished = {});
    // Cancels the render and waits for the thread.
    ~SoundExportJob();

    void cancel() { cancelRequested.store(true, std::memory_order_relaxed); }
    bool isFinished() const { return finished.load(std::memory_order_acquire); }
    // Part of the longest render (10 s of sound) done so far.
    double getProgress() const { return progress.load(std::memory_order_relaxed); }
    // Owner's thread only.
    void waitUntilFinished();

    // Once finished:
    const OneShotRender::Result& getResult() const { return result; }
    const juce::MemoryBlock& getWavBytes() const { return wav; }
    bool wasCancelled() const { return result.cancelled; }
    // Empty when all went well (or nothing was to be written).
    const juce::String& getError() const { return error; }
    double getRenderMilliseconds() const { return renderMilliseconds; }

private:
    void run();

    const OneShotRender::Request request;
    const juce::File target;
    const std::function<void()> onFinished;

    std::atomic<bool> cancelRequested{false};
    std::atomic<double> progress{0.0};
    std::atomic<bool> finished{false};

    // Written by the job's thread before `finished` is set.
    OneShotRender::Result result;
    juce::MemoryBlock wav;
    juce::String error;
    double renderMilliseconds = 0.0;

    // Last: started when everything above exists.
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE(SoundExportJob)
};
