// The sound leaving the hosted editor: dragged from the preset name onto a
// window of the test's own that takes files the way a file manager or a DAW
// track does (XDND), and exported from the preset menu through the file
// chooser. The files are checked against the same sound rendered here, next
// to the host, by the plug-in's own render code.

#include "HostedEditorFixture.h"
#include "OneShotRender.h"
#include "../export/UnwritableFolder.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <array>
#include <cctype>
#include <cstring>

using namespace hosted_editor;

namespace
{
// The preset name covers {525, 994, 480, 40} of the artwork.
constexpr juce::Point<int> kPresetNameMiddle{525 + 240, 994 + 20};
// Not the default 48 kHz: the files must follow the host.
constexpr double kHostRate = 44100.0;

// A plain X11 window that accepts files dropped on it, speaking as much
// XDND as a receiver must: XdndAware, Enter (the offered types), Position
// answered by Status (accepting text/uri-list with the copy action), Leave,
// Drop answered by converting the XdndSelection to text/uri-list, reading
// the list from its property, then Finished. Its own connection, so its
// events never mix with anyone else's.
class DropTarget
{
public:
    explicit DropTarget(juce::Rectangle<int> where)
        : display(XOpenDisplay(std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : ":0.0"))
    {
        if (display == nullptr)
            return;
        const auto atom = [this](const char* name) { return XInternAtom(display, name, False); };
        xdndAware = atom("XdndAware");
        xdndEnter = atom("XdndEnter");
        xdndPosition = atom("XdndPosition");
        xdndStatus = atom("XdndStatus");
        xdndLeave = atom("XdndLeave");
        xdndDrop = atom("XdndDrop");
        xdndFinished = atom("XdndFinished");
        xdndSelection = atom("XdndSelection");
        xdndTypeList = atom("XdndTypeList");
        xdndActionCopy = atom("XdndActionCopy");
        uriList = atom("text/uri-list");
        dropProperty = atom("QUILLMERE_TEST_DROP");

        const auto screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), where.getX(), where.getY(),
                                     static_cast<unsigned>(where.getWidth()), static_cast<unsigned>(where.getHeight()), 0,
                                     BlackPixel(display, screen), WhitePixel(display, screen));
        XStoreName(display, window, "Drop target");
        const long version = 5;
        XChangeProperty(display, window, xdndAware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
        XMapRaised(display, window);
        XSync(display, False);
    }

    ~DropTarget()
    {
        if (display != nullptr)
        {
            if (window != 0)
                XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }

    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    bool usable() const { return display != nullptr && window != 0; }

    // Answers whatever has arrived; call it while the host's loop runs.
    void service()
    {
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage)
                onClientMessage(event.xclient);
            else if (event.type == SelectionNotify && event.xselection.requestor == window)
                onSelection(event.xselection);
        }
    }

    bool offeredUriList = false;  // the last Enter offered text/uri-list
    int positionsAccepted = 0;    // Status replies that accepted
    bool dropped = false;
    bool finished = false;        // the list was read and Finished sent
    std::vector<std::string> uris;

private:
    void onClientMessage(const XClientMessageEvent& message)
    {
        const auto from = static_cast<Window>(message.data.l[0]);
        if (message.message_type == xdndEnter)
        {
            source = from;
            offeredUriList = false;
            std::vector<Atom> types;
            if ((message.data.l[1] & 1) != 0)
                types = typeListOf(from);
            for (int i = 2; i < 5; ++i)
                types.push_back(static_cast<Atom>(message.data.l[i]));
            offeredUriList = std::find(types.begin(), types.end(), uriList) != types.end();
        }
        else if (message.message_type == xdndPosition && from == source)
        {
            send(xdndStatus, {static_cast<long>(window), offeredUriList ? 3L : 2L, 0, 0,
                              offeredUriList ? static_cast<long>(xdndActionCopy) : 0L});
            positionsAccepted += offeredUriList ? 1 : 0;
        }
        else if (message.message_type == xdndLeave && from == source)
        {
            source = 0;
            offeredUriList = false;
        }
        else if (message.message_type == xdndDrop && from == source)
        {
            dropped = true;
            XConvertSelection(display, xdndSelection, uriList, dropProperty, window,
                              static_cast<Time>(message.data.l[2]));
            XFlush(display);
        }
    }

    void onSelection(const XSelectionEvent& selection)
    {
        if (selection.property == None)
            return;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, dropProperty, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &left, &data)
                == Success
            && data != nullptr)
        {
            const std::string text(reinterpret_cast<const char*>(data), count * static_cast<unsigned long>(format / 8));
            XFree(data);
            // text/uri-list: one URI per line, lines end with CR LF.
            size_t at = 0;
            while (at < text.size())
            {
                auto end = text.find("\r\n", at);
                if (end == std::string::npos)
                    end = text.size();
                if (end > at && text[at] != '#')
                    uris.push_back(text.substr(at, end - at));
                at = end + 2;
            }
        }
        send(xdndFinished, {static_cast<long>(window), 1, static_cast<long>(xdndActionCopy), 0, 0});
        finished = true;
    }

    std::vector<Atom> typeListOf(Window from) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        std::vector<Atom> types;
        if (XGetWindowProperty(display, from, xdndTypeList, 0, 1024, False, XA_ATOM, &type, &format, &count, &left,
                               &data)
                == Success
            && data != nullptr)
        {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            types.assign(atoms, atoms + count);
            XFree(data);
        }
        return types;
    }

    void send(Atom messageType, std::array<long, 5> data)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = source;
        event.xclient.message_type = messageType;
        event.xclient.format = 32;
        for (size_t i = 0; i < data.size(); ++i)
            event.xclient.data.l[i] = data[i];
        XSendEvent(display, source, False, NoEventMask, &event);
        XFlush(display);
    }

    Display* display;
    Window window = 0;
    Window source = 0;
    Atom xdndAware{}, xdndEnter{}, xdndPosition{}, xdndStatus{}, xdndLeave{}, xdndDrop{}, xdndFinished{},
        xdndSelection{}, xdndTypeList{}, xdndActionCopy{}, uriList{}, dropProperty{};
};

// file:///a%20b.wav -> /a b.wav; empty when it is no file URI.
std::string pathOfUri(const std::string& uri)
{
    const std::string prefix = "file://";
    if (uri.rfind(prefix, 0) != 0)
        return {};
    std::string path;
    for (size_t i = prefix.size(); i < uri.size(); ++i)
    {
        if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(uri[i + 2])))
        {
            path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else if (uri[i] == ' ' || uri[i] == '%')
            return {}; // not a valid URI: a receiver may refuse it
        else
            path += uri[i];
    }
    return path;
}

// A PCM WAV file read by hand, so that the check does not rest on the
// framework that wrote it.
struct Wav
{
    unsigned channels = 0;
    unsigned rate = 0;
    unsigned bits = 0;
    bool pcm = false; // integer samples (plain or extensible format)
    std::vector<std::vector<float>> samples; // per channel, 24-bit ones scaled to +-1
};

std::optional<Wav> readWav(const juce::File& file)
{
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block) || block.getSize() < 12)
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    const auto u16 = [&](size_t at) { return static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8); };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return std::nullopt;
    Wav wav;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= block.getSize();)
    {
        const auto size = static_cast<size_t>(u32(at + 4));
        const auto body = at + 8;
        if (body + size > block.getSize())
            return std::nullopt;
        if (std::memcmp(bytes + at, "fmt ", 4) == 0 && size >= 16)
        {
            const auto tag = u16(body);
            wav.channels = u16(body + 2);
            wav.rate = u32(body + 4);
            wav.bits = u16(body + 14);
            // WAVE_FORMAT_EXTENSIBLE names its format in the sub-format GUID's first two bytes.
            wav.pcm = tag == 1 || (tag == 0xFFFE && size >= 40 && u16(body + 24) == 1);
            haveFormat = true;
        }
        else if (std::memcmp(bytes + at, "data", 4) == 0 && haveFormat && wav.pcm && wav.bits == 24 && wav.channels > 0)
        {
            const auto frames = size / (3 * wav.channels);
            wav.samples.assign(wav.channels, std::vector<float>(frames));
            for (size_t f = 0; f < frames; ++f)
                for (unsigned c = 0; c < wav.channels; ++c)
                {
                    const auto p = body + (f * wav.channels + c) * 3;
                    auto value = static_cast<int32_t>(bytes[p] | bytes[p + 1] << 8 | bytes[p + 2] << 16);
                    if ((value & 0x800000) != 0)
                        value -= 0x1000000;
                    wav.samples[c][f] = static_cast<float>(value) / 8388608.0f;
                }
            return wav;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

juce::File settingsFile()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile(".config/Pellowick/Quillmere/Settings.json");
}

// Settings.json with the export folder set, the rest kept: the plug-in reads
// it as an instance is made.
void rememberExportFolder(const juce::File& folder)
{
    auto json = juce::JSON::parse(settingsFile().loadFileAsString());
    if (json.getDynamicObject() == nullptr)
        json = juce::var(new juce::DynamicObject());
    json.getDynamicObject()->setProperty("ExportFolder", folder.getFullPathName());
    settingsFile().getParentDirectory().createDirectory();
    settingsFile().replaceWithText(juce::JSON::toString(json));
}

class HostedExport : public HostedEditor
{
protected:
    void SetUp() override
    {
        rate = kHostRate;
        folder = juce::File::createTempFile("quillmere-export");
        folder.createDirectory();
        // The framework hands its file chooser to zenity or kdialog when
        // `which` finds one; these tests drive the framework's own chooser,
        // so they hide both (the plug-in asks once, at its first chooser).
        if (const char* path = std::getenv("PATH"))
            savedPath = path;
        setenv("PATH", "", 1);
    }

    void TearDown() override
    {
        setenv("PATH", savedPath.c_str(), 1);
        folder.deleteRecursively();
    }

    // The sound the hosted plug-in has now, rendered here: its parameter
    // values as the host reads them, the host's rate, and the tempo the
    // plug-in falls back on when the host's play head gives none.
    OneShotRender::Result renderHere()
    {
        OneShotRender::Request request;
        const auto ours = ourParameters(plugin());
        for (int i = 0; i < Quillmere::kNumParameters; ++i)
            request.values[static_cast<size_t>(i)] = ours[static_cast<size_t>(i)]->getValue();
        request.sampleRate = rate;
        request.tempo = 120.0;
        return OneShotRender::Render(request);
    }

    // The file holds the note as rendered here: 24-bit stereo at the host's
    // rate, every sample within one step of 24 bits.
    void expectTheSound(const juce::File& file, const OneShotRender::Result& expected)
    {
        const auto wav = readWav(file);
        ASSERT_TRUE(wav) << file.getFullPathName() << " is no 24-bit PCM WAV file";
        EXPECT_EQ(wav->rate, static_cast<unsigned>(rate));
        EXPECT_EQ(wav->bits, 24u);
        ASSERT_EQ(wav->channels, 2u);
        ASSERT_EQ(static_cast<int64_t>(wav->samples[0].size()), expected.numSamples());
        const float step = 1.0f / 8388608.0f;
        float worst = 0.0f;
        for (size_t i = 0; i < wav->samples[0].size(); ++i)
        {
            worst = std::max(worst, std::abs(wav->samples[0][i] - expected.left[i]));
            worst = std::max(worst, std::abs(wav->samples[1][i] - expected.right[i]));
        }
        EXPECT_LE(worst, step) << "largest difference " << worst / step << " steps of 24 bits";
    }

    // A click on the preset name opens the preset menu; its last item is
    // "Export Sound as WAV...". Then the chooser, which starts in the folder
    // Settings.json names, with the preset's name in it: Return saves there.
    void exportThroughTheMenu(FakeUser& user)
    {
        // What a window manager does when the host's window is clicked: it
        // gets the keyboard focus and passes it on to the plug-in's window.
        // With nobody doing it, the plug-in's framework believes itself in
        // the background and closes a menu that opens on a click at once
        // (seen with the LV2's nested embedding).
        XSetInputFocus(user.display, reinterpret_cast<Window>(editor->getPeer()->getNativeHandle()), RevertToParent,
                       CurrentTime);
        XSync(user.display, False);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        const auto before = user.topLevelWindows();
        user.moveTo(onScreen(kPresetNameMiddle));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        user.click(1);
        std::optional<WindowBox> menu;
        ASSERT_TRUE(pumpUntil([&] {
            menu = user.newTopLevelWindow(before);
            return menu.has_value();
        })) << "no menu opened on a click on the preset name";
        juce::MessageManager::getInstance()->runDispatchLoopUntil(400);
        menu = user.newTopLevelWindow(before);
        ASSERT_TRUE(menu) << "the menu closed by itself";
        // The last row, clear of the menu's border.
        user.moveTo({menu->screen.getCentreX(), menu->screen.getBottom() - 12});
        juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
        user.click(1);

        std::optional<WindowBox> chooser;
        ASSERT_TRUE(pumpUntil([&] {
            chooser = user.newTopLevelWindowNamed(before, "Export Sound as WAV");
            return chooser.has_value();
        })) << "no file chooser after the menu's last item";
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        user.moveTo(chooser->screen.getCentre());
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        user.type(XK_Return);
        ASSERT_TRUE(pumpUntil([&] { return !user.newTopLevelWindowNamed(before, "Export Sound as WAV"); }))
            << "the chooser stays open";
    }

    juce::File folder; // where the menu exports go
    std::string savedPath;
};
} // namespace

// A press on the preset name and a drag out of the window onto a window
// that takes files: the drop hands over one file URI, the file is in the
// plug-in's export folder named after the preset, and it holds the current
// sound (parameters the host changed included: the decay, and the
// arpeggiator switched on, so a bar of the kick's pattern) at the host's
// rate. Then the preset menu's export writes the same bytes where the
// chooser says.
TEST_P(HostedExport, EditorOpensAndClosesAndTheSoundLeavesByDragAndByExport)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run to open the editor)";
    FakeUser user;
    ASSERT_TRUE(user.usable()) << "no XTEST extension on this display";
    DropTarget target({1300, 300, 400, 400});
    ASSERT_TRUE(target.usable());

    rememberExportFolder(folder);
    ASSERT_NO_FATAL_FAILURE(loadAndPrepare());
    auto* decay = ourParameters(plugin())[Quillmere::kDecay];
    ASSERT_NE(decay, nullptr);
    decay->setValueNotifyingHost(0.62f);
    ourParameters(plugin())[Quillmere::kArpActive]->setValueNotifyingHost(1.0f);
    ASSERT_NO_FATAL_FAILURE(openEditor(user, 300));
    play(std::nullopt);
    const auto expected = renderHere();
    ASSERT_FALSE(expected.reachedLimit);
    ASSERT_GT(expected.numSamples(), static_cast<int64_t>(2.0 * rate)) << "a bar at 120 BPM and the last step's tail";

    const auto exportFolder = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                  .getChildFile(".config/Pellowick/Quillmere/Exports");
    const auto alreadyThere = namesIn(exportFolder);

    // Press, move a few pixels (the drag starts), then over to the target.
    const auto start = onScreen(kPresetNameMiddle);
    user.moveTo(start);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    user.press(1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    for (const int dy : {3, 8, 15})
    {
        user.moveTo(start - juce::Point<int>(0, dy));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    }
    const auto selection = XInternAtom(user.display, "XdndSelection", False);
    EXPECT_TRUE(pumpUntil([&] { return XGetSelectionOwner(user.display, selection) != None; }))
        << "no drag began (nobody owns the XdndSelection)";

    const juce::Point<int> onTarget{1500, 500};
    for (int step = 1; step <= 12; ++step)
    {
        user.moveTo(start + (onTarget - start) * step / 12);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        target.service();
    }
    EXPECT_TRUE(pumpUntil([&] {
        user.moveTo(onTarget + juce::Point<int>(target.positionsAccepted % 2, 0));
        target.service();
        return target.positionsAccepted >= 2;
    })) << "the target was never asked whether it takes the drop";
    EXPECT_TRUE(target.offeredUriList) << "the drag offers no text/uri-list";
    user.release(1);
    EXPECT_TRUE(pumpUntil([&] {
        target.service();
        return target.finished;
    })) << (target.dropped ? "the dropped list never arrived" : "nothing was dropped");

    ASSERT_EQ(target.uris.size(), 1u);
    const auto path = pathOfUri(target.uris[0]);
    ASSERT_FALSE(path.empty()) << "not a valid file URI: " << target.uris[0];
    const juce::File dropped(path);
    EXPECT_EQ(dropped.getParentDirectory(), exportFolder);
    EXPECT_FALSE(alreadyThere.contains(dropped.getFileName())) << "a drag never replaces an earlier file";
    EXPECT_TRUE(dropped.getFileName().startsWith("Berlin Club Kick")) << dropped.getFileName();
    ASSERT_NO_FATAL_FAILURE(expectTheSound(dropped, expected));

    ASSERT_NO_FATAL_FAILURE(exportThroughTheMenu(user));
    const auto exported = folder.getChildFile("Berlin Club Kick.wav");
    ASSERT_TRUE(pumpUntil([&] { return exported.existsAsFile(); }, 10000)) << namesIn(folder).joinIntoString(", ");
    juce::MemoryBlock draggedBytes, exportedBytes;
    dropped.loadFileAsData(draggedBytes);
    exported.loadFileAsData(exportedBytes);
    EXPECT_EQ(exportedBytes, draggedBytes) << "the menu writes what the drag took";
    EXPECT_EQ(namesIn(folder), juce::StringArray("Berlin Club Kick.wav")) << "no temporary is left";

    closeEditor();
}

// An export into a folder that refuses the file: a message box says so, and
// the folder stays empty.
TEST_P(HostedExport, EditorOpensAndClosesAndTellsOfAFailedExport)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run to open the editor)";
    FakeUser user;
    ASSERT_TRUE(user.usable()) << "no XTEST extension on this display";

    rememberExportFolder(folder.getChildFile("Locked"));
    ASSERT_NO_FATAL_FAILURE(loadAndPrepare());
    ASSERT_NO_FATAL_FAILURE(openEditor(user, 300));
    UnwritableFolder locked(folder.getChildFile("Locked"));
    ASSERT_TRUE(locked.refusesFiles());

    const auto before = user.topLevelWindows();
    ASSERT_NO_FATAL_FAILURE(exportThroughTheMenu(user));
    std::optional<WindowBox> message;
    ASSERT_TRUE(pumpUntil(
        [&] {
            message = user.newTopLevelWindowNamed(before, "Export Failed");
            return message.has_value();
        },
        10000))
        << "no message box";
    EXPECT_TRUE(namesIn(locked.folder).isEmpty()) << namesIn(locked.folder).joinIntoString(", ");

    // Its OK button takes Return.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    user.moveTo(message->screen.getCentre());
    user.type(XK_Return);
    EXPECT_TRUE(pumpUntil([&] { return !user.newTopLevelWindowNamed(before, "Export Failed"); }))
        << "the message stays open";

    closeEditor();
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedExport, ::testing::Values("VST3", "LV2"));
