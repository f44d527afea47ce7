// Instruction counts, for callgrind: the machine may be busy, but the number
// of instructions per host sample does not depend on it, so this is the
// figure to compare before and after a change.
//
//   valgrind --tool=callgrind --instr-atstart=no bench_instructions <scene> <host rate> [seconds]
//
// Scenes: idle, kick (the Berlin Club Kick preset, mono), poly<mode> (four voices, mode 0-5),
// worst. The engine is built and warmed up (one second, notes struck) outside
// the measurement; then `seconds` of host audio (default 1) are rendered in
// 512-sample blocks with collection on. Prints the host samples rendered, so
// that a script can divide the total by it.

#include "BenchScenes.h"
#include "Engine.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace QuillmereBench;

namespace
{
void RenderSecond(Quillmere::Engine& engine, int hostRate, int notes, std::vector<float>& left,
                  std::vector<float>& right)
{
    constexpr int kBlock = 512;
    for (int start = 0; start < hostRate; start += kBlock)
    {
        const int length = std::min(kBlock, hostRate - start);
        NoteList midi;
        if (start == 0)
            for (int n = 0; n < notes; ++n)
                midi.AddNoteOn(n, kFirstNote + kNoteStep * n, kStrikeVelocity);
        engine.Process(left.data(), right.data(), length, midi);
    }
}
// The PARAM values of a factory preset file (the kick scene plays the
// default preset, Berlin Club Kick, as the processor benchmark does).
std::vector<Setting> PresetSettings(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string xml = text.str();
    std::vector<Setting> settings;
    for (size_t at = xml.find("<PARAM "); at != std::string::npos; at = xml.find("<PARAM ", at + 1))
    {
        const size_t idStart = xml.find("id=\"", at);
        const size_t valueStart = xml.find("value=\"", at);
        if (idStart == std::string::npos || valueStart == std::string::npos)
            break;
        const size_t idEnd = xml.find('"', idStart + 4);
        const std::string id = xml.substr(idStart + 4, idEnd - idStart - 4);
        const int index = Quillmere::FindParameterIndex(id);
        if (index >= 0)
            settings.push_back({index, std::strtof(xml.c_str() + valueStart + 7, nullptr)});
    }
    return settings;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s idle|kick|poly0..poly5|worst <host rate> [seconds]\n", argv[0]);
        return 2;
    }
    const std::string scene = argv[1];
    const int hostRate = std::atoi(argv[2]);
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 1;

    std::vector<Setting> settings;
    int notes = 0;
    if (scene == "idle")
        settings = DirectNotes();
    else if (scene == "kick")
    {
        // Defaults first, then the preset, as a state restore does.
        for (int i = 0; i < Quillmere::kNumParameters; ++i)
            settings.push_back({i, Quillmere::parameterDefaults[i]});
        const auto preset = PresetSettings(std::string(QUILLMERE_PRESET_DIR) + "/Kicks - Hard/Berlin Club Kick.xml");
        if (preset.empty())
        {
            std::fprintf(stderr, "kick preset not found\n");
            return 2;
        }
        settings.insert(settings.end(), preset.begin(), preset.end());
        notes = 1;
    }
    else if (scene.rfind("poly", 0) == 0 && scene.size() == 5 && scene[4] >= '0' && scene[4] <= '5')
    {
        settings = FourVoicesPoly(scene[4] - '0');
        notes = 4;
    }
    else if (scene == "worst")
    {
        settings = WorstCase();
        notes = 4;
    }
    else
    {
        std::fprintf(stderr, "unknown scene %s\n", scene.c_str());
        return 2;
    }

    auto engine = std::make_unique<Quillmere::Engine>();
    if (hostRate <= 0 || seconds <= 0 || !engine->PrepareHostRate(hostRate))
    {
        std::fprintf(stderr, "bad host rate or length\n");
        return 2;
    }
    for (const Setting& s : settings)
        engine->PostParameter(s.index, s.value);
    engine->ApplyPendingChanges();
    engine->SetHostTempo(120.0);

    std::vector<float> left(512), right(512);
    RenderSecond(*engine, hostRate, notes, left, right); // warm-up, outside the count

    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
    for (int s = 0; s < seconds; ++s)
        RenderSecond(*engine, hostRate, notes, left, right);
    CALLGRIND_STOP_INSTRUMENTATION;

    float check = 0.0f;
    for (float x : left)
        check += x;
    std::printf("host_samples %lld checksum %g\n", static_cast<long long>(hostRate) * seconds,
                static_cast<double>(check));
    return 0;
}
