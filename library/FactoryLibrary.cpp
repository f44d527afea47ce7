#include "FactoryLibrary.h"

#include "PluginPaths.h"

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace FactoryLibrary
{
// Defined in the generated FactoryPresetData.cpp, sorted by path.
extern const Preset builtInPresets[];
extern const int numBuiltInPresets;

namespace
{
std::atomic<bool> enabled{true};

std::mutex installedRootsLock;
std::set<juce::String> installedRoots;

void sortNames(juce::StringArray& names)
{
    names.sort(true);
}

bool isBuildTimeHelper()
{
    return juce::File::getSpecialLocation(juce::File::hostApplicationPath).getFileName() == "juce_lv2_helper";
}
} // namespace

int getNumPresets()
{
    return numBuiltInPresets;
}

const Preset& getPreset(int index)
{
    jassert(juce::isPositiveAndBelow(index, numBuiltInPresets));
    return builtInPresets[index];
}

const Preset* find(const juce::String& group, const juce::String& name)
{
    for (int i = 0; i < numBuiltInPresets; ++i)
        if (group == builtInPresets[i].group && name == builtInPresets[i].name)
            return &builtInPresets[i];
    return nullptr;
}

juce::StringArray getGroups()
{
    juce::StringArray groups;
    for (int i = 0; i < numBuiltInPresets; ++i)
        groups.addIfNotAlreadyThere(builtInPresets[i].group);
    sortNames(groups);
    return groups;
}

juce::StringArray getPresets(const juce::String& group)
{
    juce::StringArray names;
    for (int i = 0; i < numBuiltInPresets; ++i)
        if (group == builtInPresets[i].group)
            names.add(builtInPresets[i].name);
    sortNames(names);
    return names;
}

juce::File getFile(const juce::File& root, const Preset& preset)
{
    return root.getChildFile(preset.group).getChildFile(juce::String(preset.name) + ".xml");
}

bool anyPresentIn(const juce::File& root)
{
    if (!root.isDirectory())
        return false;
    for (int i = 0; i < numBuiltInPresets; ++i)
        if (getFile(root, builtInPresets[i]).exists())
            return true;
    return false;
}

int writeTo(const juce::File& root)
{
    if (anyPresentIn(root))
        return 0;

    // The default preset first: another process starting meanwhile finds
    // the library begun and does not write it, but must still start on it.
    std::vector<const Preset*> order;
    if (const auto* first = find(defaultGroup, defaultName))
        order.push_back(first);
    for (int i = 0; i < numBuiltInPresets; ++i)
        if (order.empty() || &builtInPresets[i] != order.front())
            order.push_back(&builtInPresets[i]);

    int written = 0;
    for (const auto* entry : order)
    {
        const auto& preset = *entry;
        const auto file = getFile(root, preset);
        if (file.exists())
            continue;
        if (!file.getParentDirectory().createDirectory()
            || !PluginPaths::replaceFileContent(file, preset.text, static_cast<size_t>(preset.size), false))
            break;
        ++written;
    }
    return written;
}

void installIntoUserFolder()
{
    if (!enabled.load() || isBuildTimeHelper())
        return;

    // Held while writing: an instance made meanwhile on another thread waits
    // and then finds the whole library, default preset included.
    std::lock_guard<std::mutex> guard(installedRootsLock);
    const auto root = PluginPaths::getPresetRootDir();
    if (!installedRoots.insert(root).second)
        return;
    // Folders that cannot be made leave the root missing: writeTo then fails
    // on its first file and the stand-in takes over.
    PluginPaths::EnsureDirs();
    (void) writeTo(juce::File(root));
}

bool isStandingIn(const juce::File& root)
{
    return enabled.load() && !anyPresentIn(root);
}

void setEnabledForTesting(bool shouldBeEnabled)
{
    enabled.store(shouldBeEnabled);
}
} // namespace FactoryLibrary
