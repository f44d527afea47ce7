/*
 * Runs the preset, settings and path functions on real files below a temporary application data
 * folder, then checks what is left on disk and what reached a processor. Tests write small state
 * texts as presets, call the library and compare. A recording processor serves where only the
 * handed-over blob counts, the real one where parameters or saving do. The settings width and the
 * switch for the factory library are global and outlive a test, so the first fixture sets both
 * before and after each of its tests. The last fixture keeps the factory library on and lets the
 * processor's constructor fill, or fail to fill, the preset folder.
 */
#include "FactoryLibrary.h"
#include "PluginPaths.h"
#include "PluginProcessor.h"
#include "PluginSettings.h"
#include "Presets.h"
#include "StateXml.h"

#include "Parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace
{
// Records what the library hands to a processor, without any engine.
class RecordingProcessor : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "Recording"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    using AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return programName; }
    void changeProgramName(int, const juce::String& name) override { programName = name; }
    void getStateInformation(juce::MemoryBlock&) override {}
    // Keeps a copy of each blob in call order and reads nothing from it. The number of blobs
    // therefore shows how often a load reached the processor, and programName never follows the
    // loaded state.
    void setStateInformation(const void* data, int size) override
    {
        blobs.emplace_back(data, static_cast<size_t>(size));
    }

    // The file content carried by the last blob (after the 8-byte header,
    // without the trailing zero).
    juce::String lastContent() const
    {
        // Nine bytes are the 8-byte header and the closing zero. Anything shorter carries no
        // content and would make the length below negative.
        if (blobs.empty() || blobs.back().getSize() < 9)
            return {};
        const auto& blob = blobs.back();
        // A text of 100 bytes arrives as a blob of 109: the first 8 are skipped and 109 - 9 = 100
        // are read.
        return juce::String::fromUTF8(static_cast<const char*>(blob.getData()) + 8,
                                      static_cast<int>(blob.getSize()) - 9);
    }

    // The same placeholder that the real processor shows before any preset is loaded.
    juce::String programName{"-----"};
    std::vector<juce::MemoryBlock> blobs;
};

// The smallest state that counts as a preset: a Quillmere root with one parameter and the stored
// name. The name goes in unescaped, so callers must pass text without markup characters.
juce::String stateText(const juce::String& presetName)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Quillmere><PARAM id=\"Decay\" value=\"0.5\"/>"
           "<PresetName>" + presetName + "</PresetName></Quillmere>";
}

// Every file below a folder with its content, to prove that nothing changed.
std::map<juce::String, juce::String> snapshot(const juce::File& folder)
{
    // Keyed by relative path and sorted, so two snapshots compare equal whatever order the folder
    // iterator delivers.
    std::map<juce::String, juce::String> files;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();
        // Folders get an entry too, so a stray empty folder shows up as a change just as a stray
        // file does.
        files[file.getRelativePathFrom(folder)] = file.isDirectory() ? "<dir>" : file.loadFileAsString();
    }
    return files;
}

// The folder mechanics, on preset roots of the tests' own making: the
// factory library neither writes itself there nor stands in.
class LibraryTest : public ::testing::Test
{
protected:
    // Runs after appData is constructed. A width left by an earlier test would otherwise leak into
    // this one, and -1 is the value that a first run is expected to save.
    void SetUp() override
    {
        PluginSettings::settings.pluginWidth = -1;
        FactoryLibrary::setEnabledForTesting(false);
    }
    // All tests may share one process, so the factory library has to be switched on again for the
    // tests at the end, which need it.
    void TearDown() override
    {
        PluginSettings::settings.pluginWidth = -1;
        FactoryLibrary::setEnabledForTesting(true);
    }

    juce::File resourceDir() const { return juce::File(PluginPaths::getPluginResourceDir()); }
    juce::File presetRoot() const { return juce::File(PluginPaths::getPresetRootDir()); }
    juce::File settingsFile() const { return juce::File(PluginPaths::getSettingsFilePath()); }

    // Creates the group folder on the way, so writing "Kicks/Deep.xml" also makes the group Kicks,
    // while a path without a slash lands in the preset root itself.
    juce::File writePreset(const juce::String& relativePath, const juce::String& content)
    {
        const auto file = presetRoot().getChildFile(relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText(content);
        return file;
    }

    // Takes the text as it is, broken JSON included. The folders must be made first, since a fresh
    // test starts without them.
    void writeSettings(const juce::String& text)
    {
        PluginPaths::EnsureDirs();
        settingsFile().replaceWithText(text);
    }

    // As a member of the fixture it is constructed before SetUp and destroyed after TearDown, so
    // each test gets a folder of its own.
    PluginPaths::TemporaryApplicationDataFolder appData;
};

// ---------------------------------------------------------------------------
// Folders and settings

TEST_F(LibraryTest, FoldersLiveBelowTheApplicationDataFolder)
{
    const auto base = appData.getFolder().getFullPathName();
    EXPECT_EQ(PluginPaths::getManufacturerDir(), base + "/Pellowick");
    EXPECT_EQ(PluginPaths::getPluginResourceDir(), base + "/Pellowick/Quillmere");
    EXPECT_EQ(PluginPaths::getPresetRootDir(), base + "/Pellowick/Quillmere/Presets");
    EXPECT_EQ(PluginPaths::getSettingsFilePath(), base + "/Pellowick/Quillmere/Settings.json");
}

TEST_F(LibraryTest, FirstRunCreatesTheFoldersAndDefaultSettings)
{
    // Guards the premise: if the fixture had already made the folders, the checks below would
    // prove nothing about Load.
    ASSERT_FALSE(juce::File(PluginPaths::getManufacturerDir()).exists());

    PluginSettings::Load();

    EXPECT_TRUE(juce::File(PluginPaths::getManufacturerDir()).isDirectory());
    EXPECT_TRUE(resourceDir().isDirectory());
    EXPECT_TRUE(presetRoot().isDirectory());
    ASSERT_TRUE(settingsFile().existsAsFile());

    const auto json = juce::JSON::parse(settingsFile().loadFileAsString());
    ASSERT_TRUE(json.isObject());
    // Checks the stored type before the cast, because the cast alone would also turn a text such
    // as "-1" into the number.
    EXPECT_TRUE(json["PluginWidth"].isInt());
    EXPECT_EQ(static_cast<int>(json["PluginWidth"]), -1);
    EXPECT_EQ(PluginSettings::settings.pluginWidth, -1);

    // Written through a temporary file that does not stay behind.
    EXPECT_EQ(resourceDir().getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
}

TEST_F(LibraryTest, SavedWidthIsReadAndTheNextSaveWritesOnlyTheWidth)
{
    writeSettings("{ \"Theme\": \"dark\", \"PluginWidth\": 1380, \"Extra\": [1, 2] }");

    PluginSettings::Load();
    EXPECT_EQ(PluginSettings::settings.pluginWidth, 1380);

    PluginSettings::settings.pluginWidth = 1200;
    PluginSettings::Save();

    const auto json = juce::JSON::parse(settingsFile().loadFileAsString());
    auto* object = json.getDynamicObject();
    ASSERT_NE(object, nullptr);
    // Theme and Extra are gone after the save: the file is written from the settings alone and not
    // merged with what it held before.
    EXPECT_EQ(object->getProperties().size(), 1);
    EXPECT_EQ(static_cast<int>(object->getProperty("PluginWidth")), 1200);
}

// The width is set to 777, which is neither the default nor any width in the list, so finding it
// again proves that Load assigned nothing. Comparing the file proves that Load does not put
// defaults over a file it cannot use.
TEST_F(LibraryTest, UnusableSettingsLeaveTheWidthAndTheFileAlone)
{
    // The list runs through text that is no JSON, JSON that is no object, an absent key, values of
    // the wrong type, a fraction, numbers beyond the range of int, and zero and a negative width
    // other than -1. The entry with the key Other has a good width, yet its bad exponent makes the
    // whole file unusable.
    const char* contents[] = {
        "",
        "not json at all",
        "[1380]",
        "1380",
        "{}",
        "{\"Width\": 1380}",
        "{\"PluginWidth\": \"1380\"}",
        "{\"PluginWidth\": 1380.5}",
        "{\"PluginWidth\": 1e300}",
        "{\"PluginWidth\": -1e300}",
        "{\"PluginWidth\": 99999999999}",
        "{\"PluginWidth\": 23e08888888888}", // an exponent the framework's reader overflows on
        "{\"PluginWidth\": 1380, \"Other\": 1E-9999999999}",
        "{\"PluginWidth\": 0}",
        "{\"PluginWidth\": -7}",
        "{\"PluginWidth\": true}",
        "{\"PluginWidth\": [1380]}",
        "{\"PluginWidth\": {\"w\": 1380}}",
        "{\"PluginWidth\": null}",
    };
    for (const auto* content : contents)
    {
        SCOPED_TRACE(content);
        writeSettings(content);
        PluginSettings::settings.pluginWidth = 777;

        PluginSettings::Load();

        EXPECT_EQ(PluginSettings::settings.pluginWidth, 777);
        EXPECT_EQ(settingsFile().loadFileAsString(), juce::String(content));
    }
}

TEST_F(LibraryTest, WholeNumberWidthsAreAccepted)
{
    // 1380.0 is a floating-point number in JSON but a whole one, so it passes where 1380.5 does
    // not. -1 is the only negative width accepted here, and 32768 shows that the width is not held
    // to 16 bits.
    const std::pair<const char*, int> cases[] = {
        {"{\"PluginWidth\": 1380}", 1380},
        {"{\"PluginWidth\": 1380.0}", 1380},
        {"{\"PluginWidth\": -1}", -1},
        {"{\"PluginWidth\": 32768}", 32768},
    };
    for (const auto& [content, expected] : cases)
    {
        SCOPED_TRACE(content);
        writeSettings(content);
        PluginSettings::settings.pluginWidth = 777;
        PluginSettings::Load();
        EXPECT_EQ(PluginSettings::settings.pluginWidth, expected);
    }
}

TEST_F(LibraryTest, SaveRecreatesARemovedResourceFolder)
{
    PluginSettings::Load();
    // Takes the settings file and the preset root away together, so Save has to make both folders
    // again before it can write.
    ASSERT_TRUE(resourceDir().deleteRecursively());

    PluginSettings::settings.pluginWidth = 900;
    PluginSettings::Save();

    EXPECT_TRUE(presetRoot().isDirectory());
    EXPECT_EQ(static_cast<int>(juce::JSON::parse(settingsFile().loadFileAsString())["PluginWidth"]), 900);
}

TEST_F(LibraryTest, ReplacingFileContentRefusesAFolder)
{
    // The folder is not empty, so a replacement that cleared its target first would lose
    // inside.txt. The call has to return false and leave the content in place.
    const auto folder = appData.getFolder().getChildFile("Busy");
    ASSERT_TRUE(folder.createDirectory());
    folder.getChildFile("inside.txt").replaceWithText("keep");

    EXPECT_FALSE(PluginPaths::replaceFileContent(folder, "x", 1));
    EXPECT_EQ(folder.getChildFile("inside.txt").loadFileAsString(), "keep");
}

// ---------------------------------------------------------------------------
// Names

TEST(PresetNames, AcceptableFileNames)
{
    // These come close to the refused names: dots inside a name, a tilde, and names that merely
    // begin like a device name, such as Console, or carry a number outside the reserved ones, such
    // as COM0.
    const char* valid[] = {"Punchy", "Kick.Deep", "Kicks 1.5", "Kicks - Hard", "Berlin Club Kick",
                           "a..b", "~home", "Console", "COM0", "(1) [x] {y} #z"};
    for (const auto* name : valid)
        EXPECT_TRUE(Presets::isValidName(name)) << name;
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the b and e of "ber" would become part of \x9c.
    EXPECT_TRUE(Presets::isValidName(juce::String::fromUTF8("\xc3\x9c" "ber Kick")));
    // 251 characters are the longest name accepted and 252 are refused below. With ".xml" the
    // longest file name has 251 + 4 = 255 characters.
    EXPECT_TRUE(Presets::isValidName(juce::String::repeatedString("k", 251)));

    // Both kinds of slash, the colon and the other characters that Windows forbids are refused on
    // every platform, and so are blanks at either end, a dot at either end and control characters.
    // Device names are refused in any case, with an extension ("Nul.txt") and with a trailing
    // blank ("aux ").
    const char* invalid[] = {"", ".", "..", "../x", "..\\x", "a/b", "a\\b", "/abs", "C:", "x:y", "a<b", "a>b",
                             "a\"b", "a|b", "a?b", "a*b", " lead", "trail ", "trail.", ".hidden", "tab\there",
                             "line\nbreak", "CON", "con", "Nul.txt", "LPT1", "com9", "aux "};
    for (const auto* name : invalid)
        EXPECT_FALSE(Presets::isValidName(name)) << '"' << name << '"';
    // The delete character lies above the printable ASCII range, so a check for codes below the
    // space would let it through.
    EXPECT_FALSE(Presets::isValidName(juce::String::charToString(0x7f)));
    EXPECT_FALSE(Presets::isValidName(juce::String::repeatedString("k", 252)));
}

// ---------------------------------------------------------------------------
// Listing and the menu

TEST_F(LibraryTest, GroupsAndPresetsAreListedIgnoringCase)
{
    PluginPaths::EnsureDirs();
    for (const auto* group : {"b", "A", "c"})
        presetRoot().getChildFile(group).createDirectory();
    writePreset("b/kick 2.xml", stateText("kick 2"));
    writePreset("b/Kick 1.xml", stateText("Kick 1"));
    writePreset("b/Kick.Deep.xml", stateText("Kick.Deep"));
    writePreset("b/notes.txt", "not a preset");
    // A folder named like a preset: it must not be listed itself, and neither must the file inside
    // it.
    writePreset("b/Folder.xml/inner.xml", stateText("inner"));
    writePreset("Loose.xml", stateText("Loose"));

    EXPECT_EQ(Presets::getPresetGroups(), juce::StringArray({"A", "b", "c"}));
    // Sorting by character code would put "kick 2" last, since capitals come before small letters.
    // "Kick.Deep" also shows that only the ".xml" is cut off, not everything from the first dot.
    EXPECT_EQ(Presets::getPresetsInGroup("b"), juce::StringArray({"Kick 1", "kick 2", "Kick.Deep"}));
    EXPECT_TRUE(Presets::getPresetsInGroup("A").isEmpty());
    EXPECT_TRUE(Presets::getPresetsInGroup("missing").isEmpty());
    // An empty group name means the preset root itself, where only loose files count and the group
    // folders are left out.
    EXPECT_EQ(Presets::getPresetsInGroup(""), juce::StringArray({"Loose"}));
}

TEST_F(LibraryTest, GroupWithADotKeepsItsFullName)
{
    writePreset("Kicks 1.5/Soft.xml", stateText("Soft"));
    RecordingProcessor processor;

    // Treating the folder name like a file name would cut it at the dot and list "Kicks 1", which
    // no longer leads to the folder.
    EXPECT_EQ(Presets::getPresetGroups(), juce::StringArray({"Kicks 1.5"}));
    EXPECT_EQ(Presets::getPresetsInGroup("Kicks 1.5"), juce::StringArray({"Soft"}));
    EXPECT_TRUE(Presets::loadPreset(&processor, "Kicks 1.5", "Soft"));
}

TEST_F(LibraryTest, MissingPresetRootListsNothing)
{
    // No folder has been made and the factory library is off, so an absent preset root has to give
    // empty lists and not an error.
    EXPECT_TRUE(Presets::getPresetGroups().isEmpty());
    EXPECT_TRUE(Presets::getPresetsInGroup("").isEmpty());
}

// Turns a menu into text, one line per item and two more blanks per submenu level, so that a test
// compares a whole menu at once. Disabled and ticked items are marked, so an expected text without
// these words also demands that each item is enabled and unticked.
juce::String describeMenu(const juce::PopupMenu& menu, const juce::String& indent = {})
{
    juce::String text;
    // The iterator stays on one level by default, so submenus are reached through the recursion
    // below, which also gives them their indent.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            text << indent << "---\n";
        else if (item.subMenu != nullptr)
            text << indent << "[" << item.text << "]\n" << describeMenu(*item.subMenu, indent + "  ");
        else
            text << indent << item.itemID << " " << item.text << (item.isEnabled ? "" : " disabled")
                 << (item.isTicked ? " ticked" : "") << "\n";
    }
    return text;
}

TEST_F(LibraryTest, MenuNumbersPresetsByGroupAndPlace)
{
    // Numbers are 100000 plus 1000 per group plus the place, all counted from zero: group 1, place
    // 2 gives 100000 + 1000 + 2 = 101002. The save item takes the last number of its group's
    // thousand, 101999.
    EXPECT_EQ(Presets::getPresetItemId(1, 2), 101002);
    EXPECT_EQ(Presets::getSaveItemId(1), 101999);

    writePreset("Kicks/Deep.xml", stateText("Deep"));
    writePreset("Snares/One.xml", stateText("One"));
    writePreset("Snares/Two.xml", stateText("Two"));
    // Written last but listed between One and Two, so it gets 101001 and Two moves to 101002: the
    // number follows the sorted place, not the order of writing.
    writePreset("Snares/Three.xml", stateText("Three"));
    // A group without presets still gets its submenu, since its save item is the way to put a
    // first preset there.
    presetRoot().getChildFile("Toms").createDirectory();

    const auto built = Presets::buildPresetMenu(nullptr);
    EXPECT_EQ(built.groups, juce::StringArray({"Kicks", "Snares", "Toms"}));
    EXPECT_EQ(describeMenu(built.menu), "1 Delete Preset\n"
                                        "---\n"
                                        "[Kicks]\n"
                                        "  100000 Deep\n"
                                        "  ---\n"
                                        "  100999 Save Preset\n"
                                        "[Snares]\n"
                                        "  101000 One\n"
                                        "  101001 Three\n"
                                        "  101002 Two\n"
                                        "  ---\n"
                                        "  101999 Save Preset\n"
                                        "[Toms]\n"
                                        "  ---\n"
                                        "  102999 Save Preset\n");
}

TEST_F(LibraryTest, MenuWithoutGroupsOffersOnlyDelete)
{
    PluginPaths::EnsureDirs();
    const auto built = Presets::buildPresetMenu(nullptr);
    EXPECT_TRUE(built.groups.isEmpty());
    EXPECT_EQ(describeMenu(built.menu), "1 Delete Preset\n---\n");
}

TEST_F(LibraryTest, MenuResultsReachTheRightCallback)
{
    writePreset("Kicks/Deep.xml", stateText("Deep"));
    writePreset("Snares/One.xml", stateText("One"));
    writePreset("Snares/Two.xml", stateText("Two"));
    // Results are resolved against this list, so it has to hold the groups in the order in which
    // the menu numbered them.
    const juce::StringArray groups{"Kicks", "Snares"};

    struct Case
    {
        int result;
        juce::String expected; // the callbacks' log
        juce::String loaded;   // the PresetName of the loaded file, if any
    };
    // 0 is what a menu returns when it is dismissed, and it calls nothing. 101001 splits into
    // group 1 and place 1, hence Snares/Two. Numbers beyond the lists still reach their callback
    // with an empty text: 105999 asks for group 5 of two, and 101005 for place 5 of two presets,
    // which loads nothing.
    const Case cases[] = {
        {0, "", ""},
        {1, "delete;", ""},
        {100999, "save Kicks;", ""},
        {101999, "save Snares;", ""},
        {105999, "save ;", ""},
        {100000, "chosen Kicks/Deep;", "Deep"},
        {101001, "chosen Snares/Two;", "Two"},
        {101005, "chosen Snares/;", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.result);
        RecordingProcessor processor;
        juce::String log;
        // All three callbacks write into one log, so comparing it proves that the right one ran,
        // that it ran once and that no other did.
        Presets::handlePresetMenuResult(
            c.result, groups, &processor,
            [&](const juce::String& group, const juce::String& name) { log << "chosen " << group << "/" << name << ";"; },
            [&](const juce::String& group) { log << "save " << group << ";"; }, [&] { log << "delete;"; });

        EXPECT_EQ(log, c.expected);
        if (c.loaded.isEmpty())
            EXPECT_TRUE(processor.blobs.empty());
        else
            EXPECT_TRUE(processor.lastContent().contains("<PresetName>" + c.loaded + "</PresetName>"));
    }
}

TEST_F(LibraryTest, ChoosingADeletedPresetStillReportsTheChoice)
{
    const auto file = writePreset("Kicks/Gone.xml", stateText("Gone"));
    const auto built = Presets::buildPresetMenu(nullptr);
    // Deleting between building the menu and handling the result leaves place 0 of Kicks without a
    // preset.
    ASSERT_TRUE(file.deleteFile());

    RecordingProcessor processor;
    juce::String chosen;
    Presets::handlePresetMenuResult(
        Presets::getPresetItemId(0, 0), built.groups, &processor,
        [&](const juce::String& group, const juce::String& name) { chosen = group + "/" + name; }, {}, {});

    // The group is still known from the list, but the name is looked up only now and comes back
    // empty.
    EXPECT_EQ(chosen, "Kicks/");
    EXPECT_TRUE(processor.blobs.empty());
    EXPECT_EQ(processor.programName, "-----");
}

// ---------------------------------------------------------------------------
// Loading

TEST_F(LibraryTest, LoadHandsTheFileToTheProcessorAsAStateBlob)
{
    const auto content = stateText("Deep");
    writePreset("Kicks/Deep.xml", content);
    RecordingProcessor processor;

    EXPECT_TRUE(Presets::loadPreset(&processor, "Kicks", "Deep"));

    ASSERT_EQ(processor.blobs.size(), 1u);
    const auto& blob = processor.blobs[0];
    // Counts the bytes of the text without a closing zero, which is also the length that the
    // header states.
    const auto size = static_cast<size_t>(content.getNumBytesAsUTF8());
    // The blob is laid out as JUCE's copyXmlToBinary does it: 4 bytes of magic, 4 bytes of
    // little-endian length, the text and one zero byte, so 4 + 4 + 1 = 9 more than the text.
    ASSERT_EQ(blob.getSize(), size + 9);
    const auto* bytes = static_cast<const char*>(blob.getData());
    EXPECT_EQ(juce::String(bytes, 4), "VC2!");
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), size);
    EXPECT_EQ(processor.lastContent(), content);
    EXPECT_EQ(bytes[blob.getSize() - 1], 0);
}

TEST_F(LibraryTest, OnlyARealStateCountsAsLoaded)
{
    struct Case
    {
        const char* what;
        juce::String content;
        bool loaded;
    };
    // What decides is whether the text parses and has a Quillmere root. Line breaks, indentation
    // and a declaration without an encoding do no harm, while well-formed XML with another root
    // does not count.
    const Case cases[] = {
        {"state", stateText("Deep"), true},
        {"indented state", "<?xml version=\"1.0\"?>\n<Quillmere>\n  <PresetName>Deep</PresetName>\n</Quillmere>\n", true},
        {"not XML", "this is not a preset", false},
        {"broken XML", "<Quillmere><PARAM id=\"Decay\"", false},
        {"foreign root", "<?xml version=\"1.0\"?> <Other><PresetName>X</PresetName></Other>", false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        writePreset("Kicks/Test.xml", c.content);
        RecordingProcessor processor;

        // The result tells whether the content was a state of this plugin. A false therefore does
        // not mean that the processor was left alone.
        EXPECT_EQ(Presets::loadPreset(&processor, "Kicks", "Test"), c.loaded);
        // The processor gets the file either way, as a host's state would be.
        EXPECT_EQ(processor.blobs.size(), 1u);
    }
}

TEST_F(LibraryTest, MissingFoldersAndHugeFilesAreNotHandedOver)
{
    writePreset("Kicks/Small.xml", stateText("Small"));
    // A folder that carries a preset's file name has to be refused like a file that does not
    // exist.
    presetRoot().getChildFile("Kicks/Folder.xml").createDirectory();

    // One byte over the 16 MB limit.
    const auto huge = presetRoot().getChildFile("Kicks/Huge.xml");
    {
        // The stream lives in a block of its own so that it is flushed and closed before the size
        // is checked and the file is loaded.
        juce::FileOutputStream out(huge);
        ASSERT_TRUE(out.openedOk());
        const auto text = stateText("Huge");
        out << text;
        // Pads the state to 16 * 1024 * 1024 + 1 = 16777217 bytes. The blanks after the root
        // element keep it well-formed XML, so its size is the only reason left to refuse it.
        juce::MemoryBlock padding(16 * 1024 * 1024 + 1 - static_cast<size_t>(text.getNumBytesAsUTF8()), true);
        memset(padding.getData(), ' ', padding.getSize());
        out.write(padding.getData(), padding.getSize());
    }
    ASSERT_EQ(huge.getSize(), 16 * 1024 * 1024 + 1);

    RecordingProcessor processor;
    EXPECT_FALSE(Presets::loadPreset(&processor, "Kicks", "Missing"));
    EXPECT_FALSE(Presets::loadPreset(&processor, "Kicks", "Folder"));
    EXPECT_FALSE(Presets::loadPreset(&processor, "Kicks", "Huge"));
    EXPECT_FALSE(Presets::loadPreset(&processor, "Nowhere", "Small"));
    EXPECT_FALSE(Presets::loadPreset(nullptr, "Kicks", "Small"));
    EXPECT_TRUE(processor.blobs.empty());
}

TEST_F(LibraryTest, LoadedPresetShowsItsStoredName)
{
    writePreset("Kicks/Alpha.xml", stateText("Alpha"));
    // File name and stored name differ on purpose, to show which of them the processor takes over.
    writePreset("Kicks/Renamed.xml", stateText("Stored Name"));
    QuillmereAudioProcessor processor;

    ASSERT_TRUE(Presets::loadPreset(&processor, "Kicks", "Renamed"));
    EXPECT_EQ(processor.getProgramName(0), "Stored Name");
    // Loading does not record the group. Setting it is left to the caller, which is why stepPreset
    // below is given the group as an argument.
    EXPECT_TRUE(processor.currentPresetGroup.isEmpty());

    // The stored name is not in the list, so the arrows go to the first preset.
    EXPECT_TRUE(Presets::stepPreset(&processor, "Kicks", +1));
    EXPECT_EQ(processor.getProgramName(0), "Alpha");
}

// ---------------------------------------------------------------------------
// Saving and deleting

TEST_F(LibraryTest, SaveWritesTheStateTextAndReplacesSilently)
{
    PluginPaths::EnsureDirs();
    QuillmereAudioProcessor processor;
    auto& parameter = processor.getParameterObject(0);
    parameter.setValueNotifyingHost(0.25f);

    // The group folder does not exist yet, so saving has to create it.
    ASSERT_TRUE(Presets::savePreset(processor, "Kicks - Hard", "Punchy"));

    const auto file = presetRoot().getChildFile("Kicks - Hard").getChildFile("Punchy.xml");
    ASSERT_TRUE(file.existsAsFile());
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Quillmere"));
    EXPECT_TRUE(text.contains("<PresetName>Punchy</PresetName>"));
    EXPECT_FALSE(text.containsAnyOf("\r\n"));
    // A state blob ends in a zero byte. The file must hold the bare text, or a later load would
    // carry a zero inside its content.
    for (size_t i = 0; i < bytes.getSize(); ++i)
        ASSERT_NE(bytes[i], 0) << "zero byte at " << i;
    // Saving also makes the new name the current one.
    EXPECT_EQ(processor.getProgramName(0), "Punchy");

    parameter.setValueNotifyingHost(0.75f);
    ASSERT_TRUE(Presets::savePreset(processor, "Kicks - Hard", "Punchy"));
    EXPECT_NE(file.loadFileAsString(), text);
    // Only the preset itself: no temporary file stays behind.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, "*"), 1);

    // Moves the parameter away from both saved values, so only the load can bring it back to 0.75.
    // That value also proves that the second save replaced the first.
    parameter.setValueNotifyingHost(0.1f);
    ASSERT_TRUE(Presets::loadPreset(&processor, "Kicks - Hard", "Punchy"));
    EXPECT_NEAR(parameter.getValue(), 0.75f, 1e-4f);
}

TEST_F(LibraryTest, UnsafeNamesNeitherWriteNorLoadNorDelete)
{
    // Files that a path escaping the group or the preset root would reach.
    writePreset("Kicks/Keep.xml", stateText("Keep"));
    writePreset("Outside.xml", stateText("Outside"));
    resourceDir().getChildFile("Escaped.xml").replaceWithText(stateText("Escaped"));
    // Writes the default settings before the snapshot is taken, so that they are not counted as a
    // change later.
    PluginSettings::Load();
    const auto before = snapshot(appData.getFolder());
    // Constructed after the snapshot, so the comparisons below also require that the constructor
    // itself writes nothing while the factory library is off.
    QuillmereAudioProcessor processor;

    // The first thirteen pairs have an unusable name in a good group, the rest a good name in an
    // unusable group. Several would hit a real file if the path were simply joined: ".." with
    // "Escaped" leads from the preset root to Escaped.xml in the resource folder, and "Kicks/.."
    // with "Outside" leads back to Outside.xml in the root.
    const std::pair<juce::String, juce::String> cases[] = {
        {"Kicks", "../Outside"},    {"Kicks", "..\\Outside"}, {"Kicks", "a/b"},       {"Kicks", "a\\b"},
        {"Kicks", ".."},            {"Kicks", "."},           {"Kicks", ""},          {"Kicks", " Keep"},
        {"Kicks", "Keep."},         {"Kicks", "x:y"},         {"Kicks", "bad|name"},  {"Kicks", "CON"},
        {"Kicks", "nl\nname"},      {"..", "Escaped"},        {"../..", "Escaped"},   {"Kicks/..", "Outside"},
        {"Kicks\\..", "Outside"},   {".", "Outside"},         {"bad?group", "Keep"},  {"Kicks ", "Keep"},
    };
    for (const auto& [group, name] : cases)
    {
        SCOPED_TRACE(("group \"" + group + "\" name \"" + name + "\"").toStdString());

        // Set anew for each pair, since the delete step further down leaves the bad name in the
        // processor. A refused save must not rename the current preset.
        processor.changeProgramName(0, "Before");
        processor.currentPresetGroup = "Kicks";
        EXPECT_FALSE(Presets::savePreset(processor, group, name));
        EXPECT_EQ(processor.getProgramName(0), "Before");

        RecordingProcessor recorder;
        EXPECT_FALSE(Presets::loadPreset(&recorder, group, name));
        EXPECT_TRUE(recorder.blobs.empty());

        processor.currentPresetGroup = group;
        processor.changeProgramName(0, name);
        EXPECT_FALSE(Presets::deletePreset(processor.currentPresetGroup, processor.getProgramName(0)));

        // One comparison covers the save, the load and the delete: none of them may have created,
        // changed or removed anything.
        EXPECT_EQ(snapshot(appData.getFolder()), before);
    }
}

TEST_F(LibraryTest, DeleteRightAfterConstructionLooksInThePresetRoot)
{
    writePreset("Kicks - Hard/Berlin Club Kick.xml", stateText("Berlin Club Kick"));
    // The same file name exists in the root and in the group, so the test can tell which copy the
    // delete reaches.
    const auto rootCopy = writePreset("Berlin Club Kick.xml", stateText("Berlin Club Kick"));
    QuillmereAudioProcessor processor;
    ASSERT_TRUE(Presets::loadDefaultPreset(&processor));
    ASSERT_EQ(processor.getProgramName(0), "Berlin Club Kick");
    // Loading the default leaves the group empty, and an empty group stands for the preset root.
    // The delete below therefore takes the root copy and spares the one in "Kicks - Hard".
    ASSERT_TRUE(processor.currentPresetGroup.isEmpty());

    EXPECT_TRUE(Presets::deletePreset(processor.currentPresetGroup, processor.getProgramName(0)));
    EXPECT_FALSE(rootCopy.exists());
    EXPECT_TRUE(presetRoot().getChildFile("Kicks - Hard/Berlin Club Kick.xml").existsAsFile());
    EXPECT_EQ(processor.getProgramName(0), "Berlin Club Kick");

    // Nothing left to delete there.
    EXPECT_FALSE(Presets::deletePreset(processor.currentPresetGroup, processor.getProgramName(0)));
}

TEST_F(LibraryTest, DeleteRemovesTheCurrentPresetOfItsGroup)
{
    const auto file = writePreset("Snares/Tight.xml", stateText("Tight"));
    QuillmereAudioProcessor processor;
    // Group and name are set by hand, without a load: deleting goes by these two texts alone.
    processor.currentPresetGroup = "Snares";
    processor.changeProgramName(0, "Tight");

    EXPECT_TRUE(Presets::deletePreset(processor.currentPresetGroup, processor.getProgramName(0)));
    EXPECT_FALSE(file.exists());
    // Group and name stay as they were, so the processor goes on showing a preset whose file is
    // gone.
    EXPECT_EQ(processor.currentPresetGroup, "Snares");
    EXPECT_EQ(processor.getProgramName(0), "Tight");
}

// ---------------------------------------------------------------------------
// The default preset and the arrows

TEST_F(LibraryTest, DefaultPresetFallsBackToTheFirstPresetOfTheFirstGroup)
{
    // The default preset is present but unusable, so the fallback has to start from a failed load
    // and not just from an absent file.
    writePreset("Kicks - Hard/Berlin Club Kick.xml", "corrupt, not XML");
    writePreset("B Group/Zeta.xml", stateText("Zeta"));
    writePreset("B Group/Alpha.xml", stateText("Alpha"));
    // First when case is ignored. By character code "B Group" would come first, and its Alpha
    // would be loaded instead.
    writePreset("a group/Only.xml", stateText("Only"));

    RecordingProcessor processor;
    EXPECT_TRUE(Presets::loadDefaultPreset(&processor));
    // One blob is the corrupt default, handed over and then refused, the other the fallback.
    ASSERT_EQ(processor.blobs.size(), 2u);
    EXPECT_TRUE(processor.lastContent().contains("<PresetName>Only</PresetName>"));
}

TEST_F(LibraryTest, DefaultPresetWithoutAnyPresetsChangesNothing)
{
    PluginPaths::EnsureDirs();
    QuillmereAudioProcessor processor;
    const auto value = processor.getParameterObject(0).getValue();

    EXPECT_FALSE(Presets::loadDefaultPreset(&processor));
    EXPECT_EQ(processor.getProgramName(0), "-----");
    EXPECT_EQ(processor.getParameterObject(0).getValue(), value);
}

TEST(PresetSteps, PreviousAndNextWrapAndStartAtTheFirst)
{
    const juce::StringArray abc{"a", "b", "c"};
    struct Case
    {
        juce::StringArray names;
        const char* current;
        int direction;
        const char* expected;
    };
    // With c at index 2, a step of +1 wraps to a, and from a a step of -1 wraps to c. A name that
    // is not in the list leads to the first entry in both directions, so "x" with -1 gives a and
    // not c. The match is case-sensitive: "A" counts as unknown and gives a, where a match would
    // have given b. An empty list gives an empty name.
    const Case cases[] = {
        {abc, "c", +1, "a"},  {abc, "c", -1, "b"},     {abc, "a", -1, "c"}, {abc, "a", +1, "b"},
        {abc, "b", -1, "a"},  {abc, "-----", +1, "a"}, {abc, "x", -1, "a"}, {abc, "A", +1, "a"},
        {{"solo"}, "solo", +1, "solo"}, {{"solo"}, "solo", -1, "solo"},
        {{}, "a", +1, ""},    {{}, "a", -1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Presets::getSteppedPresetName(c.names, c.current, c.direction), c.expected)
            << c.current << " " << c.direction;
}

TEST_F(LibraryTest, ArrowsLoadWithinTheCurrentGroup)
{
    writePreset("Kicks/a.xml", stateText("a"));
    writePreset("Kicks/b.xml", stateText("b"));
    writePreset("Kicks/c.xml", stateText("c"));
    writePreset("Loose.xml", stateText("Loose"));

    RecordingProcessor processor;
    // The step starts from the program name, here the last of the group, so +1 has to wrap to a.
    processor.programName = "c";
    EXPECT_TRUE(Presets::stepPreset(&processor, "Kicks", +1));
    EXPECT_TRUE(processor.lastContent().contains("<PresetName>a</PresetName>"));

    // An empty group steps through the preset root.
    EXPECT_TRUE(Presets::stepPreset(&processor, "", -1));
    EXPECT_TRUE(processor.lastContent().contains("<PresetName>Loose</PresetName>"));

    // Cleared so that the check after the failing step sees only what that step handed over.
    processor.blobs.clear();
    EXPECT_FALSE(Presets::stepPreset(&processor, "Empty", +1));
    EXPECT_TRUE(processor.blobs.empty());
}

// ---------------------------------------------------------------------------
// The factory library: written into an empty preset folder, standing in for
// one that cannot be written

// Each test starts from a preset root of its own, as on a new account.
class FactoryLibraryTest : public ::testing::Test
{
protected:
    juce::File presetRoot() const { return juce::File(PluginPaths::getPresetRootDir()); }

    // The processor holds the built-in preset's parameters and name.
    static void expectLoaded(QuillmereAudioProcessor& processor, const FactoryLibrary::Preset& preset)
    {
        // Reads the expected values straight from the built-in text, so the check does not depend
        // on the loading code under test.
        const auto xml = juce::parseXML(juce::String::fromUTF8(preset.text, preset.size));
        // A failed ASSERT leaves only this helper, which has to return void for it, and the
        // calling test goes on.
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(processor.getProgramName(0), preset.name);
        for (int i = 0; i < Quillmere::kNumParameters; ++i)
        {
            const auto* element = xml->getChildByAttribute("id", Quillmere::ParameterIds[i]);
            ASSERT_NE(element, nullptr) << Quillmere::ParameterIds[i];
            // The processor reports normalized values from 0 to 1, and the state stores them in
            // the same form, so the two compare without conversion.
            EXPECT_NEAR(processor.getParameterObject(i).getValue(), element->getDoubleAttribute("value"), 1e-6)
                << Quillmere::ParameterIds[i];
        }
    }

    static const FactoryLibrary::Preset& defaultPreset()
    {
        const auto* preset = FactoryLibrary::find("Kicks - Hard", "Berlin Club Kick");
        // ASSERT cannot be used in a function that returns a value. The test is marked as failed
        // here, and the first preset keeps the returned reference valid.
        EXPECT_NE(preset, nullptr);
        return preset != nullptr ? *preset : FactoryLibrary::getPreset(0);
    }

    PluginPaths::TemporaryApplicationDataFolder appData;
};

TEST_F(FactoryLibraryTest, BuiltInCopyIsTheWholeLibrary)
{
    // The loop and the other tests index by this count. Both numbers have to change when a preset
    // or a group is added to the library or taken out.
    ASSERT_EQ(FactoryLibrary::getNumPresets(), 69);
    EXPECT_EQ(FactoryLibrary::getGroups().size(), 10);
    for (int i = 0; i < FactoryLibrary::getNumPresets(); ++i)
    {
        const auto& preset = FactoryLibrary::getPreset(i);
        SCOPED_TRACE(juce::String(preset.group) + "/" + preset.name);
        EXPECT_TRUE(Presets::isValidName(preset.group) && Presets::isValidName(preset.name));
        // Compares addresses, not contents: if two presets shared group and name, find could
        // return only one of them and the other would fail here.
        EXPECT_EQ(FactoryLibrary::find(preset.group, preset.name), &preset);
        const auto xml = parseStateXml(preset.text, preset.size);
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(xml->getTagName(), "Quillmere");
        EXPECT_EQ(xml->getChildElementAllSubText("PresetName", {}), preset.name);
    }
    EXPECT_EQ(FactoryLibrary::find("Kicks - Hard", "Nope"), nullptr);
}

TEST_F(FactoryLibraryTest, FirstInstanceWritesTheLibraryOnceAndStartsOnTheDefault)
{
    // The constructor on the next line is what has to make the folder, so it must not be there
    // yet.
    ASSERT_FALSE(presetRoot().exists());
    auto first = std::make_unique<QuillmereAudioProcessor>();

    for (int i = 0; i < FactoryLibrary::getNumPresets(); ++i)
    {
        const auto& preset = FactoryLibrary::getPreset(i);
        juce::MemoryBlock bytes;
        ASSERT_TRUE(FactoryLibrary::getFile(presetRoot(), preset).loadFileAsData(bytes)) << preset.name;
        // Compares byte for byte, so a changed line ending or an added byte order mark would fail.
        EXPECT_EQ(bytes, juce::MemoryBlock(preset.text, static_cast<size_t>(preset.size))) << preset.name;
    }
    // With 69 presets in 10 groups this is 79 entries. Together with the loop above, which finds
    // each preset, the exact count rules out anything extra.
    EXPECT_EQ(presetRoot().findChildFiles(juce::File::findFilesAndDirectories, true, "*").size(),
              FactoryLibrary::getNumPresets() + FactoryLibrary::getGroups().size())
        << "the presets and their group folders, no temporary files";
    expectLoaded(*first, defaultPreset());
    EXPECT_EQ(first->getParameterObject(Quillmere::FindParameterIndex("ArpActive")).getValue(), 0.0f);

    // The user changes one and deletes another: neither a later instance nor
    // a later process (which finds factory presets there) writes them again.
    const auto edited = presetRoot().getChildFile("Snares/Fat Analog Snare.xml");
    const auto deleted = presetRoot().getChildFile("Claps/Classic Clap.xml");
    ASSERT_TRUE(edited.replaceWithText(stateText("Mine")));
    ASSERT_TRUE(deleted.deleteFile());
    first.reset();
    QuillmereAudioProcessor second;
    // A direct call finds other factory presets still in place, writes nothing and returns 0.
    EXPECT_EQ(FactoryLibrary::writeTo(presetRoot()), 0);
    EXPECT_EQ(edited.loadFileAsString(), stateText("Mine"));
    EXPECT_FALSE(deleted.exists());
    // The built-in copy does not fill single gaps: as long as the folder is in use, a deleted
    // preset is neither listed nor loadable.
    EXPECT_FALSE(Presets::getPresetsInGroup("Claps").contains("Classic Clap"));
    EXPECT_FALSE(Presets::loadPreset(&second, "Claps", "Classic Clap"));
}

TEST_F(FactoryLibraryTest, UnwritableFolderListsAndLoadsFromTheBuiltInCopy)
{
    // A file where the preset root should be: no folder and no preset can be
    // made there (whoever runs the test).
    PluginPaths::EnsureDirs();
    // EnsureDirs made the parent folders and the preset root. Only the root is removed, so that a
    // file can take its place.
    ASSERT_TRUE(presetRoot().deleteRecursively());
    ASSERT_TRUE(presetRoot().replaceWithText("not a folder"));

    QuillmereAudioProcessor processor;
    // The constructor must neither remove the file to make room for the folder nor give up on the
    // default preset.
    EXPECT_TRUE(presetRoot().existsAsFile());
    expectLoaded(processor, defaultPreset());

    EXPECT_EQ(Presets::getPresetGroups(), FactoryLibrary::getGroups());
    EXPECT_EQ(Presets::getPresetsInGroup("Snares"), FactoryLibrary::getPresets("Snares"));
    const auto menu = Presets::buildPresetMenu(nullptr);
    EXPECT_EQ(menu.groups, FactoryLibrary::getGroups());

    // The menu's choice loads the built-in preset.
    const int snares = menu.groups.indexOf("Snares");
    const int place = Presets::getPresetsInGroup("Snares").indexOf("Fat Analog Snare");
    // indexOf returns -1 for an unknown name, which would still give a menu number, only one for
    // something else.
    ASSERT_GE(snares, 0);
    ASSERT_GE(place, 0);
    juce::String chosen;
    Presets::handlePresetMenuResult(
        Presets::getPresetItemId(snares, place), menu.groups, &processor,
        [&](const juce::String& group, const juce::String& name) { chosen = group + "/" + name; }, {}, {});
    EXPECT_EQ(chosen, "Snares/Fat Analog Snare");
    expectLoaded(processor, *FactoryLibrary::find("Snares", "Fat Analog Snare"));

    // Saving reports that nothing was written.
    EXPECT_FALSE(Presets::savePreset(processor, "Snares", "Mine"));
    EXPECT_TRUE(presetRoot().existsAsFile());
}

TEST_F(FactoryLibraryTest, FolderWithTheUsersOwnPresetsOnlyGetsTheLibraryBesideThem)
{
    // The root exists and is not empty but holds no factory preset, so the constructor still has
    // to write the library and leave this file as it is.
    const auto own = presetRoot().getChildFile("Mine/Own.xml");
    ASSERT_TRUE(own.getParentDirectory().createDirectory());
    ASSERT_TRUE(own.replaceWithText(stateText("Own")));

    QuillmereAudioProcessor processor;
    EXPECT_EQ(own.loadFileAsString(), stateText("Own"));
    EXPECT_TRUE(FactoryLibrary::anyPresentIn(presetRoot()));
    auto expectedGroups = FactoryLibrary::getGroups();
    expectedGroups.add("Mine");
    // Sorted without regard to case, as the listing does it, so that Mine is expected at its place
    // among the factory groups.
    expectedGroups.sort(true);
    EXPECT_EQ(Presets::getPresetGroups(), expectedGroups);
    expectLoaded(processor, defaultPreset());
}
} // namespace
