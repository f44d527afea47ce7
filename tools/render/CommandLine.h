#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// quillmere-render's command line, callable in-process (the tests run it
// this way and read what it prints).
namespace QuillmereRender
{
struct Console
{
    std::function<void(const juce::String&)> out; // one line, no newline
    std::function<void(const juce::String&)> err;
    // A progress bar on stderr, for renders longer than a second. Only
    // when stderr is a terminal.
    bool progressBar = false;
};

// Returns the process exit code: 0 done, 1 the work failed, 2 bad usage or input.
int runCommandLine(const juce::StringArray& args, const Console& console);

juce::String usageText();
} // namespace QuillmereRender
