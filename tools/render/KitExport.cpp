#include "KitExport.h"

#include "PluginProcessor.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace QuillmereRender
{
namespace
{
// Construction reads the user's settings and preset folders and writes the
// process-wide settings record: one construction at a time. Renders and
// destruction run in parallel.
std::mutex constructionLock;

juce::String csvField(const juce::String& text)
{
    if (!text.containsAnyOf(",\"\n\r"))
        return text;
    return "\"" + text.replace("\"", "\"\"") + "\"";
}

juce::String formatDb(float db)
{
    return std::isfinite(db) ? juce::String(db, 2) : juce::String("-inf");
}

void renderEntry(const KitSettings& settings, KitEntry& entry)
{
    std::unique_ptr<QuillmereAudioProcessor> processor;
    {
        std::lock_guard<std::mutex> guard(constructionLock);
        processor = std::make_unique<QuillmereAudioProcessor>();
    }
    prepareProcessor(*processor, settings.render);

    juce::String error;
    if (loadPreset(*processor, settings.root, entry.group, entry.name, error))
    {
        applyOverrides(*processor, settings.overrides);
        auto result = render(*processor, oneShot(settings.render.tempo), settings.render);
        entry.samples = result.audio.getNumSamples();
        entry.peakDb = measureLevels(result.audio).peakDb;
        entry.hitTailCap = result.hitTailCap;

        const auto target = settings.folder.getChildFile(entry.relativePath);
        const auto groupFolder = target.getParentDirectory();
        // Two workers of one group may make its folder at the same moment; the
        // one whose mkdir loses the race finds the folder there.
        if (!groupFolder.createDirectory() && !groupFolder.isDirectory())
            error = "cannot create the folder '" + groupFolder.getFullPathName() + "'";
        else
        {
            PendingFile file(target);
            if (writeWav(file, result.audio, settings.render.rate, settings.format, error))
                file.commit(error);
        }
    }
    entry.error = error;
}
} // namespace

bool KitReport::ok() const
{
    for (const auto& entry : entries)
        if (entry.error.isNotEmpty())
            return false;
    return true;
}

bool listKitEntries(const KitSettings& settings, std::vector<KitEntry>& entries, juce::String& error)
{
    const auto groups = settings.root.getGroups();
    if (settings.group.isNotEmpty() && !groups.contains(settings.group))
    {
        error = "no preset group \"" + settings.group + "\" in '" + settings.root.folder.getFullPathName()
                + "'; groups: " + (groups.isEmpty() ? juce::String("(none)") : listChoices(groups));
        return false;
    }
    entries.clear();
    for (const auto& group : groups)
    {
        if (settings.group.isNotEmpty() && group != settings.group)
            continue;
        for (const auto& name : settings.root.getPresets(group))
        {
            KitEntry entry;
            entry.group = group;
            entry.name = name;
            entry.relativePath = group + "/" + name + ".wav";
            entries.push_back(entry);
        }
    }
    if (entries.empty())
    {
        error = "no presets to export in '"
                + (settings.group.isNotEmpty() ? settings.root.folder.getChildFile(settings.group)
                                               : settings.root.folder).getFullPathName()
                + "'";
        return false;
    }
    return true;
}

juce::String manifestCsv(const std::vector<KitEntry>& entries, double rate)
{
    juce::String text = "group,name,file,samples,seconds,peak_dbfs\n";
    for (const auto& entry : entries)
    {
        if (entry.error.isNotEmpty())
            continue;
        text << csvField(entry.group) << "," << csvField(entry.name) << "," << csvField(entry.relativePath) << ","
             << juce::String(entry.samples) << "," << juce::String(static_cast<double>(entry.samples) / rate, 6) << ","
             << formatDb(entry.peakDb) << "\n";
    }
    return text;
}

bool exportKit(const KitSettings& settings, KitReport& report, juce::String& error,
               const std::function<void(int done, int total)>& progress)
{
    if (!listKitEntries(settings, report.entries, error))
        return false;
    if (!settings.folder.isDirectory() && !settings.folder.createDirectory())
    {
        error = "cannot create the kit folder '" + settings.folder.getFullPathName() + "'";
        return false;
    }
    const auto manifest = settings.folder.getChildFile("manifest.csv");
    if (!checkWritable(manifest, error))
        return false;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const int total = static_cast<int>(report.entries.size());
    int jobs = settings.jobs > 0 ? settings.jobs : static_cast<int>(std::thread::hardware_concurrency());
    jobs = juce::jlimit(1, total, jobs);
    report.jobs = jobs;

    // Workers take the next preset in list order; each entry is written by
    // one worker only, and the manifest is built from the list afterwards,
    // so the finishing order never shows in the output.
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex progressLock;
    auto work = [&] {
        for (int i = next++; i < total; i = next++)
        {
            renderEntry(settings, report.entries[static_cast<size_t>(i)]);
            const int finished = ++done;
            if (progress)
            {
                std::lock_guard<std::mutex> guard(progressLock);
                progress(finished, total);
            }
        }
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < jobs; ++j)
        workers.emplace_back(work);
    work();
    for (auto& worker : workers)
        worker.join();

    PendingFile file(manifest);
    const auto text = manifestCsv(report.entries, settings.render.rate);
    if (!file.getTemporary().replaceWithText(text, false, false, "\n") || !file.commit(error))
    {
        if (error.isEmpty())
            error = "cannot write '" + manifest.getFullPathName() + "'";
        return false;
    }
    report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return true;
}
} // namespace QuillmereRender
