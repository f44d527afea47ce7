#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace quillmere::test
{
// A new, empty folder under the temporary directory that belongs to this call
// alone. ctest runs test processes side by side, and two of them may ask for a
// fresh folder at the same moment: mkdtemp picks the name and creates the
// folder in one step, so neither can end up sharing (or deleting) the other's.
inline juce::File makeScratchFolder(const juce::String& prefix)
{
    const auto tmp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    tmp.createDirectory();
    std::string pattern = tmp.getChildFile(prefix + "-XXXXXX").getFullPathName().toStdString();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return juce::File(pattern);
}
} // namespace quillmere::test
