// Writing a rendered sound: the WAV bytes, the names, the file list a drag
// hands over, the settings that remember the export folder, and what a
// failed write leaves behind (nothing).

#include "PluginPaths.h"
#include "PluginSettings.h"
#include "SoundFile.h"
#include "UnwritableFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <string>
#include <sys/resource.h>

namespace
{
class SoundFileTest : public ::testing::Test
{
protected:
    void SetUp() override { PluginSettings::settings = {}; }
    void TearDown() override { PluginSettings::settings = {}; }

    PluginPaths::TemporaryApplicationDataFolder appData;
    juce::File folder = appData.getFolder().getChildFile("out");
};
} // namespace

// 24-bit PCM, two channels, the rate given, every sample within half a step
// of 24 bits (full scale clipped), and no metadata chunk: the same sound
// always gives the same bytes.
TEST_F(SoundFileTest, WavIs24BitStereoAtTheRateAndHoldsTheSamples)
{
    const int n = 1000;
    std::vector<float> left(n), right(n);
    for (int i = 0; i < n; ++i)
    {
        left[static_cast<size_t>(i)] = static_cast<float>(std::sin(i * 0.05)) * 0.9f;
        right[static_cast<size_t>(i)] = static_cast<float>(i) / n * 2.2f - 1.1f; // beyond full scale at both ends
    }
    const auto bytes = SoundFile::encodeWav(left.data(), right.data(), n, 44100.0);
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(bytes, SoundFile::encodeWav(left.data(), right.data(), n, 44100.0));
    // The samples last, after nothing but the format's own chunks.
    const auto* begin = static_cast<const char*>(bytes.getData());
    const auto* samples = begin + bytes.getSize() - n * 2 * 3;
    EXPECT_EQ(std::string(samples - 8, 4), "data");
    for (const std::string chunk : {"bext", "LIST", "iXML", "smpl", "cue "})
        EXPECT_EQ(std::search(begin, samples, chunk.begin(), chunk.end()), samples) << chunk;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::MemoryInputStream(bytes, false), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_FALSE(reader->usesFloatingPointData);
    EXPECT_EQ(reader->lengthInSamples, n);
    EXPECT_EQ(reader->metadataValues.size(), 0) << reader->metadataValues.getDescription();

    juce::AudioBuffer<float> read(2, n);
    reader->read(&read, 0, n, 0, true, true);
    const float step = 1.0f / 8388608.0f;
    for (int i = 0; i < n; ++i)
    {
        const auto size_i = static_cast<size_t>(i);
        EXPECT_NEAR(read.getSample(0, i), left[size_i], step) << i;
        EXPECT_NEAR(read.getSample(1, i), juce::jlimit(-1.0f, 1.0f, right[size_i]), step) << i;
    }
}

// Names follow the preset; a taken name gets the next free number; the
// list a drag hands over holds a valid URI whatever the name holds.
TEST_F(SoundFileTest, NamesNumbersAndUris)
{
    EXPECT_EQ(SoundFile::baseNameFor("Berlin Club Kick"), "Berlin Club Kick");
    EXPECT_EQ(SoundFile::baseNameFor("a/b:c?"), "abc");
    EXPECT_EQ(SoundFile::baseNameFor(" ..hidden"), "hidden");
    EXPECT_EQ(SoundFile::baseNameFor("///"), "Quillmere");
    EXPECT_EQ(SoundFile::baseNameFor(""), "Quillmere");

    ASSERT_TRUE(folder.createDirectory());
    EXPECT_EQ(SoundFile::firstFreeFile(folder, "Berlin Club Kick").getFileName(), "Berlin Club Kick.wav");
    folder.getChildFile("Berlin Club Kick.wav").create();
    EXPECT_EQ(SoundFile::firstFreeFile(folder, "Berlin Club Kick").getFileName(), "Berlin Club Kick 2.wav");
    folder.getChildFile("Berlin Club Kick 2.wav").createDirectory(); // anything at the name takes it
    folder.getChildFile("Berlin Club Kick 4.wav").create();
    EXPECT_EQ(SoundFile::firstFreeFile(folder, "Berlin Club Kick").getFileName(), "Berlin Club Kick 3.wav");

    EXPECT_EQ(SoundFile::withWavExtension(folder.getChildFile("kick")).getFileName(), "kick.wav");
    EXPECT_EQ(SoundFile::withWavExtension(folder.getChildFile("kick.WAV")).getFileName(), "kick.WAV");
    EXPECT_EQ(SoundFile::withWavExtension(folder.getChildFile("kick.mp3")).getFileName(), "kick.mp3.wav");

    EXPECT_EQ(SoundFile::fileUri(juce::File("/tmp/Exports/Berlin Club Kick 2.wav")),
              "file:///tmp/Exports/Berlin%20Club%20Kick%202.wav");
    EXPECT_EQ(SoundFile::fileUri(juce::File(juce::CharPointer_UTF8("/tmp/Caf\xc3\xa9 100%#1.wav"))),
              "file:///tmp/Caf%C3%A9%20100%25%231.wav");
    const auto odd = juce::File(juce::CharPointer_UTF8("/tmp/a b%c/\xc3\xa9+&.wav"));
    EXPECT_EQ(juce::URL(SoundFile::fileUri(odd)).getLocalFile(), odd) << "the framework reads it back";
}

// The folder chosen last is kept beside the width, read back, and left out
// of the file until there is one; anything but a non-empty string is ignored.
TEST_F(SoundFileTest, SettingsRememberTheExportFolder)
{
    const juce::File settingsFile(PluginPaths::getSettingsFilePath());
    PluginSettings::Load();
    EXPECT_FALSE(settingsFile.loadFileAsString().contains("ExportFolder"));

    PluginSettings::settings.exportFolder = "/home/someone/Samples";
    PluginSettings::settings.pluginWidth = 1200;
    PluginSettings::Save();
    PluginSettings::settings = {};
    PluginSettings::Load();
    EXPECT_EQ(PluginSettings::settings.exportFolder, "/home/someone/Samples");
    EXPECT_EQ(PluginSettings::settings.pluginWidth, 1200);

    const char* ignored[] = {"{\"ExportFolder\": 3}", "{\"ExportFolder\": \"\"}", "{\"ExportFolder\": [\"/x\"]}",
                             "{\"PluginWidth\": 900}"};
    for (const auto* content : ignored)
    {
        SCOPED_TRACE(content);
        settingsFile.replaceWithText(content);
        PluginSettings::settings.exportFolder = "/kept";
        PluginSettings::Load();
        EXPECT_EQ(PluginSettings::settings.exportFolder, "/kept");
    }
    // The folder alone, without a usable width, is still read.
    settingsFile.replaceWithText("{\"ExportFolder\": \"/only/this\"}");
    PluginSettings::settings.pluginWidth = 777;
    PluginSettings::Load();
    EXPECT_EQ(PluginSettings::settings.exportFolder, "/only/this");
    EXPECT_EQ(PluginSettings::settings.pluginWidth, 777);
}

// A write that fails says why, and leaves neither the target nor a
// temporary beside it: no permission, a disk that fills up (the file size
// limit refuses bytes the way a full disk does), a folder in the way. An
// existing file survives a failed replacement.
TEST_F(SoundFileTest, FailedWritesSayWhyAndLeaveNothing)
{
    const std::vector<char> bytes(300000, 'x');
    juce::String error;

    {
        UnwritableFolder locked(folder);
        ASSERT_TRUE(locked.refusesFiles());
        EXPECT_FALSE(PluginPaths::replaceFileContent(folder.getChildFile("a.wav"), bytes.data(), bytes.size(), true,
                                                     &error));
        EXPECT_TRUE(error.contains("a.wav")) << error;
        EXPECT_TRUE(error.containsIgnoreCase("permission denied")) << error;
    }
    EXPECT_TRUE(namesIn(folder).isEmpty()) << namesIn(folder).joinIntoString(", ");

    ASSERT_TRUE(folder.getChildFile("kept.wav").replaceWithText("old"));
    for (const bool flush : {true, false})
    {
        SCOPED_TRACE(flush ? "flushed" : "not flushed");
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = previous;
        small.rlim_cur = 100000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        error.clear();
        const bool written
            = PluginPaths::replaceFileContent(folder.getChildFile("kept.wav"), bytes.data(), bytes.size(), flush, &error);
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);

        EXPECT_FALSE(written);
        EXPECT_TRUE(error.startsWith("Could not write")) << error;
        EXPECT_EQ(namesIn(folder), juce::StringArray("kept.wav"));
        EXPECT_EQ(folder.getChildFile("kept.wav").loadFileAsString(), "old");
    }

    ASSERT_TRUE(folder.getChildFile("taken.wav").createDirectory());
    error.clear();
    EXPECT_FALSE(PluginPaths::replaceFileContent(folder.getChildFile("taken.wav"), bytes.data(), bytes.size(), true,
                                                 &error));
    EXPECT_TRUE(error.contains("folder")) << error;
    EXPECT_EQ(namesIn(folder), juce::StringArray("kept.wav", "taken.wav"));
}
