// The editor's side of dragging and exporting a sound, headless: its
// presenters stand in for the menu, the file chooser, the message box and
// the drag to other programs, and the tests drive the mouse events.

#include "OneShotRender.h"
#include "Parameters.h"
#include "PluginEditor.h"
#include "PluginPaths.h"
#include "PluginProcessor.h"
#include "PluginSettings.h"
#include "SoundFile.h"
#include "UnwritableFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <thread>
#include <vector>

namespace juce
{
// The framework's own pump for one queued message (Linux); declared here
// because the modal-loop helpers are compiled out.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace Quillmere;

bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Menu
{
    std::vector<std::pair<int, juce::String>> items; // top level, in order
    std::function<void(int)> onResult;
};

class EditorExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PluginSettings::settings = {};
        processor = std::make_unique<QuillmereAudioProcessor>(); // starts on Berlin Club Kick
        processor->setPlayConfigDetails(0, 2, 44100.0, 512);
        editor = std::make_unique<QuillmereAudioProcessorEditor>(*processor);
        editor->menuPresenter = [this](juce::PopupMenu& menu, std::function<void(int)> onResult) {
            Menu captured;
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
                if (!it.getItem().isSeparator)
                    captured.items.emplace_back(it.getItem().itemID, it.getItem().text);
            captured.onResult = std::move(onResult);
            menus.push_back(std::move(captured));
        };
        editor->fileChooserPresenter = [this](const juce::File& suggested, std::function<void(const juce::File&)> chosen) {
            suggestions.push_back(suggested);
            onChosen = std::move(chosen);
        };
        editor->messagePresenter = [this](const juce::String& title, const juce::String& message) {
            messages.push_back(title + ": " + message);
        };
        editor->fileDragger = [this](const juce::File& file, juce::Component& source) {
            EXPECT_EQ(&source, &editor->getPresetNameLabel());
            dragged.push_back(file);
            return true;
        };
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        PluginSettings::settings = {};
    }

    juce::MouseEvent event(juce::Point<float> position, juce::Point<float> downPosition)
    {
        auto* label = &editor->getPresetNameLabel();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f,
                                0.0f, 0.0f, label, label, now, downPosition, now, 1, position != downPosition);
    }

    // A press on the preset name, moves to each point in turn (in the
    // label's own units), then the release at the last.
    void pressMoveRelease(const std::vector<juce::Point<float>>& moves)
    {
        const juce::Point<float> start{240.0f, 20.0f};
        editor->mouseDown(event(start, start));
        auto at = start;
        for (const auto& move : moves)
        {
            at = start + move;
            editor->mouseDrag(event(at, start));
        }
        editor->mouseUp(event(at, start));
    }

    void chooseExport()
    {
        pressMoveRelease({});
        ASSERT_FALSE(menus.empty());
        ASSERT_EQ(menus.back().items.back().second, "Export Sound as WAV...") << "the menu's last item";
        menus.back().onResult(menus.back().items.back().first);
    }

    // What the editor should write for the processor's sound as it is now.
    juce::MemoryBlock expectedWav()
    {
        const auto shot = OneShotRender::Render(processor->makeOneShotRequest());
        return SoundFile::encodeWav(shot.left.data(), shot.right.data(), static_cast<int>(shot.numSamples()),
                                    shot.sampleRate);
    }

    juce::MemoryBlock contentOf(const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData(block);
        return block;
    }

    PluginPaths::TemporaryApplicationDataFolder appData;
    juce::File scratch = appData.getFolder().getChildFile("scratch");
    std::unique_ptr<QuillmereAudioProcessor> processor;
    std::unique_ptr<QuillmereAudioProcessorEditor> editor;
    std::vector<Menu> menus;
    std::vector<juce::File> suggestions;
    std::function<void(const juce::File&)> onChosen;
    std::vector<juce::String> messages;
    std::vector<juce::File> dragged;
};
} // namespace

// The preset menu's last item asks for a file named after the preset in
// the folder used last (else the user's music or home folder); the chosen
// file (".wav" added) gets exactly the rendered note at the host's rate, and
// its folder is remembered in Settings.json. A cancelled chooser writes and
// remembers nothing.
TEST_F(EditorExport, TheMenuExportsTheSoundWhereTheChooserSays)
{
    ASSERT_EQ(processor->getProgramName(0), "Berlin Club Kick");
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const auto music = juce::File::getSpecialLocation(juce::File::userMusicDirectory);

    ASSERT_NO_FATAL_FAILURE(chooseExport());
    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_EQ(suggestions.back().getFileName(), "Berlin Club Kick.wav");
    EXPECT_EQ(suggestions.back().getParentDirectory(), music.isDirectory() ? music : home);
    onChosen({});
    EXPECT_FALSE(editor->isExporting());
    EXPECT_EQ(PluginSettings::settings.exportFolder, "");

    const auto folder = scratch.getChildFile("Samples");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_NO_FATAL_FAILURE(chooseExport());
    onChosen(folder.getChildFile("kick"));
    ASSERT_TRUE(pumpUntil([&] { return !editor->isExporting(); }));
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(namesIn(folder), juce::StringArray("kick.wav"));
    EXPECT_EQ(contentOf(folder.getChildFile("kick.wav")), expectedWav());

    const auto saved = juce::JSON::parse(juce::File(PluginPaths::getSettingsFilePath()).loadFileAsString());
    EXPECT_EQ(saved["ExportFolder"].toString(), folder.getFullPathName());

    // The next export starts there, named after the preset of the moment.
    processor->changeProgramName(0, "Second Sound");
    ASSERT_NO_FATAL_FAILURE(chooseExport());
    EXPECT_EQ(suggestions.back(), folder.getChildFile("Second Sound.wav"));
    EXPECT_TRUE(dragged.empty()) << "a click is no drag";
}

// A render that runs longer than 100 ms shows its progress over the panel
// (refreshed with the window's frames) until it ends; Cancel stops it and
// leaves no file. A sound whose echoes never fade renders the full 10 s,
// here at 768 kHz so that it takes a while.
TEST_F(EditorExport, ALongRenderShowsProgressAndCanBeCancelled)
{
    for (const auto& [index, value] : std::vector<std::pair<int, float>>{
             {kDelayMix, 1.0f}, {kDelayFb, 1.0f}, {kDelaySync, 0.0f}, {kDelayLeft, 0.3f}, {kDelayHigh, 1.0f}})
        processor->getParameterObject(index).setValueNotifyingHost(value);
    processor->setPlayConfigDetails(0, 2, OneShotRender::kMaxRate, 512);

    const auto folder = scratch.getChildFile("Long");
    ASSERT_TRUE(folder.createDirectory());
    const auto started = juce::Time::getMillisecondCounterHiRes();
    editor->startExport(folder.getChildFile("endless.wav"));
    editor->refreshReadouts();
    EXPECT_FALSE(editor->getOverlay().isVisible()) << "nothing shows for a render that may end at once";

    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(110));
    ASSERT_TRUE(editor->isExporting()) << "rendered 10 s at 768 kHz in "
                                       << juce::Time::getMillisecondCounterHiRes() - started << " ms";
    editor->refreshReadouts();
    auto& panel = editor->getExportProgressPanel();
    EXPECT_TRUE(editor->getOverlay().isVisible());
    EXPECT_EQ(editor->getOverlay().content, &panel);
    EXPECT_EQ(panel.fileName, "endless.wav");
    EXPECT_GT(panel.progress, 0.0);
    EXPECT_LT(panel.progress, 1.0);

    // A press beside the panel does not end it.
    editor->getOverlay().mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f,
                                                    0.0f, 0.0f, 0.0f, 0.0f, &editor->getOverlay(),
                                                    &editor->getOverlay(), juce::Time::getCurrentTime(), {},
                                                    juce::Time::getCurrentTime(), 1, false));
    EXPECT_TRUE(editor->getOverlay().isVisible());

    panel.cancelButton.onClick();
    ASSERT_TRUE(pumpUntil([&] { return !editor->isExporting(); }));
    EXPECT_FALSE(editor->getOverlay().isVisible());
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(namesIn(folder).isEmpty()) << namesIn(folder).joinIntoString(", ");
}

// A folder that refuses the file, or is gone, gives a message that says
// which file and why, and leaves nothing behind.
TEST_F(EditorExport, AFailedExportSaysWhyAndLeavesNoFile)
{
    {
        UnwritableFolder locked(scratch.getChildFile("Locked"));
        ASSERT_TRUE(locked.refusesFiles());
        editor->startExport(locked.folder.getChildFile("kick.wav"));
        ASSERT_TRUE(pumpUntil([&] { return !editor->isExporting(); }));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].startsWith("Export Failed: ")) << messages[0];
        EXPECT_TRUE(messages[0].contains(locked.folder.getChildFile("kick.wav").getFullPathName())) << messages[0];
        EXPECT_TRUE(messages[0].containsIgnoreCase("permission denied")) << messages[0];
        EXPECT_TRUE(namesIn(locked.folder).isEmpty()) << namesIn(locked.folder).joinIntoString(", ");
    }

    editor->startExport(scratch.getChildFile("Gone/kick.wav"));
    ASSERT_TRUE(pumpUntil([&] { return !editor->isExporting(); }));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[1].contains("does not exist")) << messages[1];
    EXPECT_FALSE(scratch.getChildFile("Gone").exists());
}

// A press on the preset name that moves five pixels becomes a drag: the
// note is written into the plug-in's export folder, named after the preset
// (a second drag gets "2"), and that file leaves the window. A smaller move
// is a click (the menu, no file). An export folder that refuses the file
// gives the message and no drag.
TEST_F(EditorExport, DraggingTheNameTakesTheSoundOutAsANewFile)
{
    editor->setSize(1530, 1050); // label units are window pixels
    const juce::File exports(PluginPaths::getExportDir());

    pressMoveRelease({{2.0f, -2.0f}, {3.0f, -3.0f}});
    EXPECT_EQ(menus.size(), 1u) << "moved less than 5 pixels: a click";
    EXPECT_TRUE(dragged.empty());
    EXPECT_FALSE(exports.exists());

    pressMoveRelease({{2.0f, -2.0f}, {4.0f, -4.0f}, {30.0f, -60.0f}, {300.0f, -900.0f}});
    ASSERT_EQ(dragged.size(), 1u) << "one drag however far the pointer goes";
    EXPECT_EQ(menus.size(), 1u) << "a drag opens no menu";
    EXPECT_EQ(dragged[0], exports.getChildFile("Berlin Club Kick.wav"));
    EXPECT_EQ(contentOf(dragged[0]), expectedWav());
    std::cout << "drag start waited " << editor->getLastDragStartMilliseconds() << " ms\n";

    pressMoveRelease({{0.0f, -6.0f}});
    ASSERT_EQ(dragged.size(), 2u);
    EXPECT_EQ(dragged[1].getFileName(), "Berlin Club Kick 2.wav");
    EXPECT_EQ(contentOf(dragged[1]), contentOf(dragged[0]));
    EXPECT_EQ(namesIn(exports), juce::StringArray("Berlin Club Kick 2.wav", "Berlin Club Kick.wav"));

    {
        UnwritableFolder locked(exports);
        pressMoveRelease({{0.0f, -10.0f}});
    }
    EXPECT_EQ(dragged.size(), 2u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].containsIgnoreCase("permission denied")) << messages[0];
    EXPECT_EQ(namesIn(exports).size(), 2);
}
