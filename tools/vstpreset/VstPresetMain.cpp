// quillmere-vstpreset: writes the factory presets as VST3 preset files,
// DIR/<group>/<name>.vstpreset, for the installer to put where VST3 hosts
// look (~/.vst3/presets/Pellowick/Quillmere on Linux).

#include "VstPresetFile.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    const juce::String usage = "usage: quillmere-vstpreset DIR\n"
                               "  writes every factory preset as DIR/<group>/<name>.vstpreset (replacing those files)\n";
    if (argc != 2 || juce::String(argv[1]).startsWith("-"))
    {
        const bool help = argc == 2 && (juce::String(argv[1]) == "--help" || juce::String(argv[1]) == "-h");
        std::fputs(usage.toRawUTF8(), help ? stdout : stderr);
        return help ? 0 : 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    juce::String error;
    const int written = VstPresetFile::writeFactoryPresets(folder, true, error);
    if (error.isNotEmpty())
    {
        std::fprintf(stderr, "quillmere-vstpreset: %s\n", error.toRawUTF8());
        return 1;
    }
    std::printf("%d presets in %s\n", written, folder.getFullPathName().toRawUTF8());
    return 0;
}
