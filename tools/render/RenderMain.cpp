// quillmere-render: plays a standard MIDI file (or a built-in groove) through
// the plug-in exactly as a host would and writes the result as a WAV file;
// or renders every preset as a one-shot kit.

#include "CommandLine.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // A kit export builds a fresh processor per preset, each with about
    // 60 MB of zeroed delay lines. Keeping freed blocks in the heap instead
    // of returning them to the system makes the next processor reuse pages
    // that are already mapped: 4x faster construction, and no munmap
    // stalling the other workers.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_ARENA_MAX, 1);

    // The parameter state starts timers: the framework must be up.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    QuillmereRender::Console console;
    console.out = [](const juce::String& line) { std::printf("%s\n", line.toRawUTF8()); };
    console.err = [](const juce::String& line) { std::fprintf(stderr, "%s\n", line.toRawUTF8()); };
    console.progressBar = isatty(fileno(stderr)) != 0;

    const int code = QuillmereRender::runCommandLine(args, console);
    std::fflush(stdout);
    return code;
}
