// The hosted editor driven the way a user drives it: the pointer and buttons
// come from the X server (XTEST), because the editor lives in the plug-in's
// own copy of the framework inside the bundle and the host cannot reach its
// components. Needs a display (run under xvfb-run).

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// The editor's artwork is a 1530 x 1050 canvas, scaled uniformly to the
// editor's width. The Decay fader covers {442, 242, 80, 289} of it; its
// middle is always on the fader, wherever the cap stands.
constexpr int kDesignWidth = 1530;
constexpr juce::Point<int> kDecayFaderMiddle{442 + 40, 242 + 144};
// The trigger lamp covers {55, 531, 24, 24}: its middle is the lit disc.
constexpr juce::Point<int> kTriggerLampMiddle{55 + 12, 531 + 12};

struct WindowBox
{
    Window window = 0;
    juce::Rectangle<int> screen; // in root coordinates
    int depth = 0;
};

// Our own connection to the X server: it only moves the pointer, presses
// buttons and reads the window tree.
class FakeUser
{
public:
    // The display the framework opens: with no DISPLAY set it tries ":0.0".
    FakeUser() : display(XOpenDisplay(std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : ":0.0")) {}
    ~FakeUser()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    FakeUser(const FakeUser&) = delete;
    FakeUser& operator=(const FakeUser&) = delete;

    bool usable() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return display != nullptr && XTestQueryExtension(display, &event, &error, &major, &minor);
    }

    void moveTo(juce::Point<int> p)
    {
        XTestFakeMotionEvent(display, -1, p.x, p.y, CurrentTime);
        XSync(display, False);
    }

    void click(unsigned int button)
    {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XSync(display, False);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XSync(display, False);
    }

    std::optional<WindowBox> box(Window window, int depth) const
    {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
            return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return WindowBox{window, {x, y, attributes.width, attributes.height}, depth};
    }

    std::vector<Window> childrenOf(Window window) const
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        {
            result.assign(children, children + count);
            XFree(children);
        }
        return result;
    }

    // The largest visible window inside `top` (the deepest of equal ones):
    // the plug-in's own window inside the host's embedding windows.
    std::optional<WindowBox> largestInside(Window top) const
    {
        std::optional<WindowBox> best;
        std::function<void(Window, int)> visit = [&](Window window, int depth) {
            for (auto child : childrenOf(window))
                if (auto b = box(child, depth + 1))
                {
                    const auto area = b->screen.getWidth() * b->screen.getHeight();
                    if (!best || area > best->screen.getWidth() * best->screen.getHeight()
                        || (area == best->screen.getWidth() * best->screen.getHeight() && b->depth > best->depth))
                        best = b;
                    visit(child, depth + 1);
                }
        };
        visit(top, 0);
        return best;
    }

    // The red of one pixel of the screen, as the X server holds it.
    int redAt(juce::Point<int> p) const
    {
        XImage* image = XGetImage(display, DefaultRootWindow(display), p.x, p.y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return -1;
        const auto pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return static_cast<int>((pixel >> 16) & 0xFF); // 24-bit TrueColor, as Xvfb's -screen ...x24
    }

    std::set<Window> topLevelWindows() const
    {
        const auto children = childrenOf(DefaultRootWindow(display));
        return {children.begin(), children.end()};
    }

    // A visible top-level window that was not there before.
    std::optional<WindowBox> newTopLevelWindow(const std::set<Window>& before) const
    {
        for (auto window : childrenOf(DefaultRootWindow(display)))
            if (before.count(window) == 0)
                if (auto b = box(window, 1))
                    return b;
        return std::nullopt;
    }

    Display* display;
};

// Lets the host's message loop (and with it the plug-in's event handling)
// run until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    return true;
}

class HostedEditor : public ::testing::TestWithParam<const char*>
{
protected:
    // Loads the plug-in in the format under test and prepares it: a VST3
    // that was never prepared is not processing and stays silent.
    void loadAndPrepare()
    {
        loaded = std::string(GetParam()) == "VST3" ? loadVst3(kRate, kBlock) : loadLv2(kRate, kBlock);
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
        loaded.instance->setPlayConfigDetails(0, 2, kRate, kBlock);
        loaded.instance->prepareToPlay(kRate, kBlock);
    }

    juce::AudioPluginInstance& plugin() { return *loaded.instance; }

    // One block, silent or with one MIDI message at its start.
    void play(std::optional<juce::MidiMessage> message)
    {
        juce::MidiBuffer midi;
        if (message)
            midi.addEvent(*message, 0);
        buffer.clear();
        loaded.instance->processBlock(buffer, midi);
    }

    // Plays a block, then puts the editor on the desktop and waits for the
    // plug-in's window to be embedded and shown; `settleMs` lets it finish
    // its layout before `inner` is read.
    void openEditor(FakeUser& user, int settleMs)
    {
        play(std::nullopt);
        editor.reset(loaded.instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->addToDesktop(0);
        editor->setTopLeftPosition(40, 30);
        editor->setVisible(true);
        ASSERT_NE(editor->getPeer(), nullptr);
        const auto hostWindow = reinterpret_cast<Window>(editor->getPeer()->getNativeHandle());
        ASSERT_TRUE(pumpUntil([&] {
            inner = user.largestInside(hostWindow);
            return inner && inner->screen.getWidth() >= 200;
        })) << "the plug-in's window never appeared";
        juce::MessageManager::getInstance()->runDispatchLoopUntil(settleMs);
        inner = user.largestInside(hostWindow);
        ASSERT_TRUE(inner);
    }

    // A point of the editor's artwork, on the screen.
    juce::Point<int> onScreen(juce::Point<int> design) const
    {
        const double scale = inner->screen.getWidth() / static_cast<double>(kDesignWidth);
        return inner->screen.getPosition()
               + juce::Point<int>(juce::roundToInt(design.x * scale), juce::roundToInt(design.y * scale));
    }

    void closeEditor()
    {
        // JUCE's X embedding may still hold an asynchronous call for the wrapper.
        editor->removeFromDesktop();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        editor.reset();
        loaded.instance->releaseResources();
    }

    Loaded loaded;
    juce::AudioBuffer<float> buffer{2, kBlock};
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // The plug-in's window, once embedded and shown.
    std::optional<WindowBox> inner;
};
} // namespace

// Right-click on the Decay fader, "Midi Learn" from its menu, then a
// controller: the controller is learned and drives the parameter the host
// sees (the plug-in hands the value to its parameter on the message thread).
TEST_P(HostedEditor, EditorOpensAndClosesAndLearnsAController)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run to open the editor)";
    FakeUser user;
    ASSERT_TRUE(user.usable()) << "no XTEST extension on this display";

    ASSERT_NO_FATAL_FAILURE(loadAndPrepare());
    auto* decay = ourParameters(plugin())[Quillmere::kDecay];
    ASSERT_NE(decay, nullptr);
    decay->setValueNotifyingHost(1.0f);
    ASSERT_NO_FATAL_FAILURE(openEditor(user, 200));
    const auto onFader = onScreen(kDecayFaderMiddle);

    // Right-click on the fader: its menu opens at the pointer.
    const auto before = user.topLevelWindows();
    user.moveTo(onFader);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    user.click(3);
    std::optional<WindowBox> menu;
    ASSERT_TRUE(pumpUntil([&] {
        menu = user.newTopLevelWindow(before);
        return menu.has_value();
    })) << "no menu opened on a right-click at " << onFader.toString() << " (plug-in window at "
        << inner->screen.toString() << ")";
    // Its only item (nothing is learned yet) fills it: "Midi Learn".
    juce::MessageManager::getInstance()->runDispatchLoopUntil(400);
    menu = user.newTopLevelWindow(before);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(menu->screen.expanded(40).contains(onFader)) << "a window opened away from the pointer at "
                                                              << menu->screen.toString();
    user.moveTo(menu->screen.getCentre());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    user.click(1);
    ASSERT_TRUE(pumpUntil([&] { return !user.newTopLevelWindow(before).has_value(); })) << "the menu stays open";
    // Away from the controls, so nothing shows a hover.
    user.moveTo(inner->screen.getPosition() + juce::Point<int>(2, 2));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);

    // The host keeps playing blocks while its message loop runs: an LV2 host
    // learns of the parameter's change from the block after the plug-in made it.
    const auto decayBecomes = [&](float value) {
        return pumpUntil([&] {
            play(std::nullopt);
            return std::abs(decay->getValue() - value) < 1.0e-6f;
        });
    };
    play(juce::MidiMessage::controllerEvent(1, 21, 64));
    EXPECT_TRUE(decayBecomes(0.5039f)) << "Decay is " << decay->getValue(); // 64 / 127 on the 0.0001 grid
    play(juce::MidiMessage::controllerEvent(1, 21, 0));
    EXPECT_TRUE(decayBecomes(0.0f)) << "Decay is " << decay->getValue();

    closeEditor();
}

// The hosted editor's lamps follow the audio with nobody driving the editor
// but the window's own frames: a note in a block lights the trigger lamp on
// screen, in the window the host embeds.
TEST_P(HostedEditor, EditorOpensAndClosesAndItsTriggerLampLightsForANote)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run to open the editor)";
    FakeUser user;
    ASSERT_NE(user.display, nullptr);

    ASSERT_NO_FATAL_FAILURE(loadAndPrepare());
    ASSERT_NO_FATAL_FAILURE(openEditor(user, 300));
    const auto onLamp = onScreen(kTriggerLampMiddle);

    // Dark while nothing plays (the dark lamp's red is 0x37, the lit one's 0xDA).
    const int dark = user.redAt(onLamp);
    EXPECT_GE(dark, 0);
    EXPECT_LT(dark, 0x70) << "the trigger lamp is lit before any note";

    // A loud note in one block: the level holds until the next block, so the
    // lamp stays lit for the window's frames to find.
    play(juce::MidiMessage::noteOn(1, 60, 1.0f));
    int lit = dark;
    EXPECT_TRUE(pumpUntil([&] {
        lit = user.redAt(onLamp);
        return lit >= 0xA0;
    })) << "the trigger lamp did not light: red " << lit << ", dark " << dark;

    closeEditor();
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedEditor, ::testing::Values("VST3", "LV2"));
