#include "FuzzTargets.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <stdexcept>
#include <vector>

// Replays every seed and every input a fuzzer ever broke on (the files under
// fuzz/corpus/<target>/ and fuzz/regressions/<target>/) through the same
// target bodies the fuzzers run; a broken invariant aborts the test.
namespace
{
struct Target
{
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

const Target targets[] = {
    {"state_blob", QuillmereFuzz::StateBlob},
    {"preset_file", QuillmereFuzz::PresetFile},
    {"settings_file", QuillmereFuzz::SettingsFile},
    {"engine_midi", QuillmereFuzz::EngineMidi},
    {"processor_blocks", QuillmereFuzz::ProcessorBlocks},
};

class FuzzInputs : public ::testing::TestWithParam<Target>
{
};
} // namespace

TEST_P(FuzzInputs, SeedsAndFoundCrashesPassTheTarget)
{
    QuillmereFuzz::SetFailureHandler([](const char* what) { throw std::runtime_error(what); });
    const auto& target = GetParam();
    int replayed = 0;
    for (const char* kind : {"corpus", "regressions"})
    {
        const juce::File folder(juce::String(QUILLMERE_FUZZ_DIR) + "/" + kind + "/" + target.name);
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, false))
        {
            SCOPED_TRACE(file.getFullPathName().toStdString());
            juce::MemoryBlock data;
            ASSERT_TRUE(file.loadFileAsData(data));
            // A hang is a finding too; a hung thread cannot be stopped, so
            // the program ends with the failure after a generous wait.
            std::packaged_task<std::string()> task([&] {
                try
                {
                    return target.run(static_cast<const uint8_t*>(data.getData()), data.getSize()) == 0
                               ? std::string()
                               : std::string("target returned non-zero");
                }
                catch (const std::runtime_error& broken)
                {
                    return std::string(broken.what());
                }
            });
            auto outcome = task.get_future();
            std::thread runner(std::move(task));
            if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            {
                std::printf("HANG: %s did not finish within 30 s\n", file.getFullPathName().toRawUTF8());
                std::fflush(stdout);
                std::_Exit(3);
            }
            runner.join();
            const auto broken = outcome.get();
            EXPECT_TRUE(broken.empty()) << broken;
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0) << "no seed corpus for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(targets),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });
