/*
 * Builds the plug-in's paths as strings and replaces files by way of a temporary one. Every path
 * getter ends in getApplicationDataDir, so changing the override moves the whole tree at the next
 * call. Nothing is cached: a path fetched earlier still names the old place.
 */
#include "PluginPaths.h"

#include <mutex>

namespace PluginPaths
{
namespace
{
// Guards the override, because installIntoUserFolder may ask for paths on a host's worker thread.
std::mutex overrideLock;
juce::File applicationDataOverride;

juce::String getApplicationDataDir()
{
    {
        std::lock_guard<std::mutex> guard(overrideLock);
        // An empty File means no override, so the system's folder is used.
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

juce::String getExportDir()
{
    return getPluginResourceDir() + "/" + "Exports";
}

void EnsureDirs()
{
    createFolderIfAbsent(getManufacturerDir());
    createFolderIfAbsent(getPluginResourceDir());
    createFolderIfAbsent(getPresetRootDir());
}

bool replaceFileContent(const juce::File& target, const void* data, size_t size, bool flushToDisk,
                        juce::String* error)
{
    const auto fail = [&](const juce::String& reason) {
        if (error != nullptr)
            *error = "Could not write \"" + target.getFullPathName() + "\": " + reason;
        return false;
    };
    // A short write leaves the stream's status alone; only an error sets it.
    const auto reasonOf = [](const juce::FileOutputStream& out) {
        return out.getStatus().failed() ? out.getStatus().getErrorMessage()
                                        : juce::String("not every byte could be written (is the disk full?)");
    };
    if (target.isDirectory())
        return fail("a folder has that name");

    // Its destructor deletes whatever is left of the temporary file, so the early returns below
    // need no clean-up.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the size is measured and the file is moved;
        // buffered bytes could otherwise still be missing.
        juce::FileOutputStream out(temporary.getFile());
        if (out.failedToOpen())
            return fail(out.getStatus().getErrorMessage());
        // With size 0 nothing is written and data is not read, so the result is an empty file.
        if (size > 0 && !out.write(data, size))
            return fail(reasonOf(out));
        if (flushToDisk)
            out.flush();
        if (out.getStatus().failed())
            return fail(out.getStatus().getErrorMessage());
    }
    // The stream's last write happens as it flushes or closes, and a short one
    // sets no error: the size tells.
    if (temporary.getFile().getSize() != static_cast<juce::int64>(size))
        return fail("the file came out short (is the disk full?)");
    // Until this call the target keeps its old content, whichever check failed before.
    if (!temporary.overwriteTargetFileWithTemporary())
        return fail("the finished file could not be moved into place");
    return true;
}

juce::File setApplicationDataFolderForTesting(const juce::File& folder)
{
    std::lock_guard<std::mutex> guard(overrideLock);
    auto previous = applicationDataOverride;
    applicationDataOverride = folder;
    return previous;
}

// createTempFile only picks an unused name, so the folder itself has to be made in the body.
TemporaryApplicationDataFolder::TemporaryApplicationDataFolder()
    : folder(juce::File::createTempFile("quillmere-appdata"))
{
    (void) folder.createDirectory();
    // Keeping the earlier override lets these objects nest, if they are destroyed in reverse
    // order.
    previous = setApplicationDataFolderForTesting(folder);
}

TemporaryApplicationDataFolder::~TemporaryApplicationDataFolder()
{
    // Restored before the deletion, so that no new lookup leads into a folder being removed.
    setApplicationDataFolderForTesting(previous);
    (void) folder.deleteRecursively();
}
} // namespace PluginPaths
