#include "PluginPaths.h"

#include <mutex>

namespace PluginPaths
{
namespace
{
std::mutex overrideLock;
juce::File applicationDataOverride;

juce::String getApplicationDataDir()
{
    {
        std::lock_guard<std::mutex> guard(overrideLock);
        if (applicationDataOverride != juce::File())
            return applicationDataOverride.getFullPathName();
    }
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getFullPathName();
}

void createFolderIfAbsent(const juce::String& path)
{
    const juce::File folder(path);
    if (!folder.exists())
        (void) folder.createDirectory();
}
} // namespace

juce::String getManufacturerDir()
{
    return getApplicationDataDir() + "/" + "Pellowick";
}

juce::String getPluginResourceDir()
{
    return getManufacturerDir() + "/" + "Quillmere";
}

juce::String getPresetRootDir()
{
    return getPluginResourceDir() + "/" + "Presets";
}

juce::String getSettingsFilePath()
{
    return getPluginResourceDir() + "/" + "Settings.json";
}

void EnsureDirs()
{
    createFolderIfAbsent(getManufacturerDir());
    createFolderIfAbsent(getPluginResourceDir());
    createFolderIfAbsent(getPresetRootDir());
}

bool replaceFileContent(const juce::File& target, const void* data, size_t size, bool flushToDisk)
{
    if (target.isDirectory())
        return false;

    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temporary.getFile());
        if (out.failedToOpen())
            return false;
        if (size > 0 && !out.write(data, size))
            return false;
        if (flushToDisk)
            out.flush();
        if (out.getStatus().failed())
            return false;
    }
    if (!flushToDisk && temporary.getFile().getSize() != static_cast<juce::int64>(size))
        return false;
    return temporary.overwriteTargetFileWithTemporary();
}

juce::File setApplicationDataFolderForTesting(const juce::File& folder)
{
    std::lock_guard<std::mutex> guard(overrideLock);
    auto previous = applicationDataOverride;
    applicationDataOverride = folder;
    return previous;
}

TemporaryApplicationDataFolder::TemporaryApplicationDataFolder()
    : folder(juce::File::createTempFile("quillmere-appdata"))
{
    (void) folder.createDirectory();
    previous = setApplicationDataFolderForTesting(folder);
}

TemporaryApplicationDataFolder::~TemporaryApplicationDataFolder()
{
    setApplicationDataFolderForTesting(previous);
    (void) folder.deleteRecursively();
}
} // namespace PluginPaths
