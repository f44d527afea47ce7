#pragma once

// A hosted plug-in's editor on the screen, and a user driving it the way a
// user does: the pointer, buttons and keys come from the X server (XTEST),
// because the editor lives in the plug-in's own copy of the framework inside
// the bundle and the host cannot reach its components. Needs a display (run
// under xvfb-run).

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

namespace hosted_editor
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// The editor's artwork is a 1530 x 1050 canvas, scaled uniformly to the
// editor's width.
constexpr int kDesignWidth = 1530;

struct WindowBox
{
    Window window = 0;
    juce::Rectangle<int> screen; // in root coordinates
    int depth = 0;
};

// Our own connection to the X server: it only moves the pointer, presses
// buttons and keys and reads the window tree.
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

    void press(unsigned int button)
    {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XSync(display, False);
    }

    void release(unsigned int button)
    {
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XSync(display, False);
    }

    // A key pressed and let go, e.g. XK_Return.
    void type(KeySym key)
    {
        const auto code = XKeysymToKeycode(display, key);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XSync(display, False);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
    }

    // The window's title (WM_NAME), empty when it has none. The framework
    // stores it as UTF8_STRING, which XFetchName does not return.
    std::string nameOf(Window window) const
    {
        XTextProperty property{};
        std::string result;
        if (XGetWMName(display, window, &property) != 0 && property.value != nullptr)
        {
            if (property.format == 8)
                result.assign(reinterpret_cast<const char*>(property.value), property.nitems);
            XFree(property.value);
        }
        return result;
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

    // A visible top-level window titled `name` that was not there before.
    std::optional<WindowBox> newTopLevelWindowNamed(const std::set<Window>& before, const std::string& name) const
    {
        for (auto window : childrenOf(DefaultRootWindow(display)))
            if (before.count(window) == 0 && nameOf(window) == name)
                if (auto b = box(window, 1))
                    return b;
        return std::nullopt;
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
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 3000)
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
        loaded = std::string(GetParam()) == "VST3" ? loadVst3(rate, kBlock) : loadLv2(rate, kBlock);
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
        loaded.instance->setPlayConfigDetails(0, 2, rate, kBlock);
        loaded.instance->prepareToPlay(rate, kBlock);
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

    double rate = kRate; // the host's
    Loaded loaded;
    juce::AudioBuffer<float> buffer{2, kBlock};
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // The plug-in's window, once embedded and shown.
    std::optional<WindowBox> inner;
};
} // namespace hosted_editor
