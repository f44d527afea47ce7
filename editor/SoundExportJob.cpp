/*
 * Renders a sound and encodes it as WAV on a worker thread started by the constructor. A non-empty
 * target also gets the bytes on disk; otherwise they stay in wav. Results are complete once
 * finished is set, and destruction cancels and joins.
 */
#include "SoundExportJob.h"

#include "PluginPaths.h"
#include "SoundFile.h"

// The thread starts during member initialisation, so worker must be declared after every member
// run() touches.
SoundExportJob::SoundExportJob(const OneShotRender::Request& renderRequest, const juce::File& targetFile,
                               std::function<void()> finishedCallback)
    : request(renderRequest), target(targetFile), onFinished(std::move(finishedCallback)), worker([this] { run(); })
{
}

SoundExportJob::~SoundExportJob()
{
    cancel();
    waitUntilFinished();
}

void SoundExportJob::waitUntilFinished()
{
    // After a join the thread is no longer joinable, so the destructor's repeat call does nothing.
    if (worker.joinable())
        worker.join();
}

void SoundExportJob::run()
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    result = OneShotRender::Render(
        request, [this](double done) { progress.store(done, std::memory_order_relaxed); }, &cancelRequested);
    renderMilliseconds = juce::Time::getMillisecondCounterHiRes() - started;

    if (!result.cancelled)
    {
        wav = SoundFile::encodeWav(result.left.data(), result.right.data(), static_cast<int>(result.numSamples()),
                                   result.sampleRate);
        if (wav.isEmpty())
            error = "Could not encode a WAV file at " + juce::String(result.sampleRate) + " Hz.";
        else if (target != juce::File())
        {
            // What the user chose to keep goes to the disk before it replaces anything.
            if (!target.getParentDirectory().isDirectory())
                error = "Could not write \"" + target.getFullPathName() + "\": the folder does not exist.";
            else
                PluginPaths::replaceFileContent(target, wav.getData(), wav.getSize(), true, &error);
        }
    }

    // Release order publishes result, wav and error to a thread that reads finished with acquire.
    finished.store(true, std::memory_order_release);
    // Runs on the worker thread, so the callback must not wait for or destroy this job.
    if (onFinished)
        onFinished();
}
