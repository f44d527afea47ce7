// The editor: size rules, control drawing at its pixels, parameter binding,
// read-outs, mouse dispatch, menus, the preset bar and the save dialog.
// Runs headless: menus are handed to a presenter that the tests replace.

#include "Controls.h"
#include "FactoryLibrary.h"
#include "LookAndFeel.h"
#include "PluginEditor.h"
#include "PluginPaths.h"
#include "PluginProcessor.h"
#include "PluginSettings.h"
#include "Presets.h"
#include "WindowSizing.h"

#include "ArpBlock.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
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
using WindowSizing::Display;

void pumpMessages()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

//==============================================================================
// Window sizing rules
//==============================================================================

Display displayOfWidth(int width, int height, int x = 0)
{
    return {{x, 0, width, height}, {x, 0, width, height}};
}

TEST(WindowSizingTest, DefaultWidthFollowsTheDisplay)
{
    struct Case
    {
        std::vector<Display> displays;
        int expected;
    };
    const Case cases[] = {
        {{displayOfWidth(1920, 1080)}, 900},  // 0.4 x 1920 = 768 is below the small-screen default
        {{displayOfWidth(2560, 1440)}, 1024}, // 0.4 x 2560
        {{displayOfWidth(2880, 1800)}, 1530}, // large display: at least the canvas
        {{displayOfWidth(3840, 2160)}, 1536}, // 0.4 x 3840 beats 1530
        {{}, 1100},                           // no display at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowSizing::defaultWidth(c.displays, {10, 10}), c.expected);
}

TEST(WindowSizingTest, DisplayIsTheOneContainingThePointElseTheNearest)
{
    const std::vector<Display> displays = {displayOfWidth(1920, 1080, 0), displayOfWidth(2560, 1440, 1920)};
    EXPECT_EQ(WindowSizing::findDisplay(displays, {2000, 100}), &displays[1]);
    EXPECT_EQ(WindowSizing::findDisplay(displays, {100, 100}), &displays[0]);
    // Below both: the nearer centre wins.
    EXPECT_EQ(WindowSizing::findDisplay(displays, {500, 5000}), &displays[0]);
    EXPECT_EQ(WindowSizing::defaultWidth(displays, {3000, 5000}), 1024);

    // Equal distance: the later display.
    const std::vector<Display> twins = {displayOfWidth(1000, 1000, 0), displayOfWidth(1000, 1000, 2000)};
    EXPECT_EQ(WindowSizing::findDisplay(twins, {1500, 500}), &twins[1]);
    EXPECT_EQ(WindowSizing::findDisplay({}, {0, 0}), nullptr);
}

TEST(WindowSizingTest, LimitsAndFittedSizes)
{
    const std::vector<Display> hd = {displayOfWidth(1920, 1080)};
    const auto limits = WindowSizing::computeLimits(hd, {0, 0}, 1.0f, {});
    EXPECT_EQ(limits.minWidth, 600);
    EXPECT_EQ(limits.maxWidth, 1416);
    EXPECT_EQ(limits.maxHeight, 972);

    struct Case
    {
        int wanted, width, height;
    };
    const Case cases[] = {
        {5000, 1416, 971}, // clamped to the width limit
        {1100, 1100, 754},
        {100, 600, 411}, // raised to the minimum
    };
    for (const auto& c : cases)
    {
        const auto size = WindowSizing::fitToLimits(c.wanted, limits);
        EXPECT_EQ(size.x, c.width) << c.wanted;
        EXPECT_EQ(size.y, c.height) << c.wanted;
    }

    // A host scale factor of 2 halves every limit; a large display raises the minimum.
    const auto scaled = WindowSizing::computeLimits(hd, {0, 0}, 2.0f, {});
    EXPECT_EQ(scaled.minWidth, 300);
    EXPECT_EQ(scaled.maxWidth, 708);
    EXPECT_EQ(WindowSizing::computeLimits({displayOfWidth(3840, 2160)}, {0, 0}, 1.0f, {}).minWidth, 800);

    // A short, wide user area: the height decides, the width follows it.
    const std::vector<Display> wide = {{{0, 0, 3000, 700}, {0, 0, 3000, 700}}};
    const auto wideLimits = WindowSizing::computeLimits(wide, {0, 0}, 1.0f, {});
    EXPECT_EQ(wideLimits.maxHeight, 630);
    EXPECT_EQ(wideLimits.maxWidth, 918);
}

TEST(WindowSizingTest, NoDisplayKeepsThePreviousLimits)
{
    const WindowSizing::Limits previous{123, 456, 789};
    const auto limits = WindowSizing::computeLimits({}, {0, 0}, 1.0f, previous);
    EXPECT_EQ(limits.minWidth, 123);
    EXPECT_EQ(limits.maxWidth, 456);
    EXPECT_EQ(limits.maxHeight, 789);
}

TEST(WindowSizingTest, GripDragUsesTheLargerOffset)
{
    EXPECT_EQ(WindowSizing::dragWidth(1000, {30.0f, 50.0f}), 1050);
    EXPECT_EQ(WindowSizing::dragWidth(1000, {-30.0f, -50.0f}), 970);
    EXPECT_EQ(WindowSizing::dragWidth(1000, {10.4f, 10.6f}), 1011); // rounded, not truncated
    // "Reset UI Size" uses the double-precision ratio and bypasses the limits.
    EXPECT_EQ(WindowSizing::resetSize(900).y, 617);
}

//==============================================================================
// Drawing of the controls
//==============================================================================

// Renders a component onto opaque black so that colours compare directly.
juce::Image render(juce::Component& component)
{
    juce::Image image(juce::Image::RGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::black);
    component.paintEntireComponent(g, false);
    return image;
}

bool isOrange(juce::Colour c) { return c.getRed() > 150 && c.getRed() > c.getGreen() + 80; }
bool isGreyish(juce::Colour c)
{
    return c.getRed() > 25 && std::abs(c.getRed() - c.getGreen()) < 12 && std::abs(c.getRed() - c.getBlue()) < 20;
}

// Anti-aliased edges of strokes and paths land a few steps off the exact colour.
::testing::AssertionResult closeTo(juce::Colour actual, juce::Colour expected, int tolerance = 16)
{
    const bool close = std::abs(actual.getRed() - expected.getRed()) <= tolerance &&
                       std::abs(actual.getGreen() - expected.getGreen()) <= tolerance &&
                       std::abs(actual.getBlue() - expected.getBlue()) <= tolerance;
    if (close)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString(true) << " is not "
                                         << expected.toDisplayString(true);
}

int countPixels(const juce::Image& image, bool (*predicate)(juce::Colour))
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += predicate(image.getPixelAt(x, y)) ? 1 : 0;
    return count;
}

juce::Image solidImage(int w, int h, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    g.fillAll(colour);
    return image;
}

TEST(ControlDrawingTest, BigKnobArcsAndPointerAtBothEnds)
{
    RotaryKnobGn knob;
    knob.setBounds(0, 0, 68, 80);
    // m = 34, arc radius 31.5, ring radius 22.5.
    const auto onArc = [](double angle) {
        return juce::Point<int>(static_cast<int>(34.0 + 31.5 * std::sin(angle)),
                                static_cast<int>(34.0 - 31.5 * std::cos(angle)));
    };
    // A point well inside the pointer, 17 units from the centre.
    const auto onPointer = [](double dx, double dy) {
        return juce::Point<int>(static_cast<int>(34.0 + 17.0 * dx), static_cast<int>(34.0 + 17.0 * dy));
    };
    const double pi = juce::MathConstants<double>::pi;

    knob.setValue(0.0, juce::dontSendNotification);
    auto image = render(knob);
    EXPECT_EQ(countPixels(image, isOrange), 0) << "no value arc at 0";
    for (double angle : {-0.5 * pi, 0.0, 0.5 * pi})
    {
        const auto p = onArc(angle);
        EXPECT_TRUE(isGreyish(image.getPixelAt(p.x, p.y))) << "remaining arc at " << angle;
    }
    // Half past seven: down and to the left of the centre.
    auto tip = onPointer(-0.73, 0.68);
    EXPECT_TRUE(closeTo(image.getPixelAt(tip.x, tip.y), juce::Colour(0xFFA09D93)));
    tip = onPointer(0.73, 0.68);
    EXPECT_EQ(image.getPixelAt(tip.x, tip.y), juce::Colours::black);

    knob.setValue(1.0, juce::dontSendNotification);
    image = render(knob);
    for (double angle : {-0.5 * pi, 0.0, 0.5 * pi})
    {
        const auto p = onArc(angle);
        EXPECT_TRUE(closeTo(image.getPixelAt(p.x, p.y), ColourPrimary)) << "value arc at " << angle;
    }
    // Half past four.
    tip = onPointer(0.73, 0.68);
    EXPECT_TRUE(closeTo(image.getPixelAt(tip.x, tip.y), juce::Colour(0xFFA09D93)));
    tip = onPointer(-0.73, 0.68);
    EXPECT_EQ(image.getPixelAt(tip.x, tip.y), juce::Colours::black);
    // Nothing is drawn below the 68 x 68 square.
    for (int x = 0; x < 68; ++x)
        EXPECT_EQ(image.getPixelAt(x, 72), juce::Colours::black);
}

TEST(ControlDrawingTest, FaderTrackAndCapAtBothEnds)
{
    SliderQuillmere fader;
    fader.setBounds(0, 0, 80, 289);
    const juce::Colour capColour(0xFF00FF00);
    fader.faderCap = solidImage(160, 90, capColour);

    struct Case
    {
        double value;
        int capTop;
        bool trackOrange;
    };
    for (const Case c : {Case{1.0, 12, true}, Case{0.0, 238, false}})
    {
        fader.setValue(c.value, juce::dontSendNotification);
        const auto image = render(fader);

        // The cap: 80 x 45 units, found in a column beside the track.
        int top = -1, bottom = -1;
        for (int y = 0; y < 289; ++y)
            if (image.getPixelAt(5, y) == capColour)
            {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        EXPECT_EQ(top, c.capTop) << c.value;
        EXPECT_EQ(bottom, c.capTop + 44) << c.value;
        EXPECT_EQ(image.getPixelAt(78, c.capTop), capColour);

        // The track from 20 to 261 (inside its rounded ends) is one colour
        // wherever the cap leaves it visible.
        for (int y = 23; y < 258; ++y)
        {
            if (y >= c.capTop && y < c.capTop + 45)
                continue;
            const auto expected = c.trackOrange ? ColourPrimary : juce::Colour(0xFF101010);
            EXPECT_EQ(image.getPixelAt(33, y), expected) << "y " << y;
        }
        if (c.trackOrange)
        {
            EXPECT_EQ(image.getPixelAt(33, 265), juce::Colours::black) << "nothing below the track";
        }
    }
}

TEST(ControlDrawingTest, ModeDialTurnsInSixPositions)
{
    ModeDial dial;
    dial.setBounds(0, 0, 141, 141);
    dial.knobShadow = {};
    // A cap whose only mark is a red square 52 units above its centre (62, 62).
    dial.knobCap = juce::Image(juce::Image::ARGB, 248, 248, true);
    {
        juce::Graphics g(dial.knobCap);
        g.setColour(juce::Colours::red);
        g.fillRect(120, 16, 8, 8);
    }

    struct Case
    {
        double value;
        int position;
    };
    for (const Case c : {Case{0.0, 0}, Case{0.2, 1}, Case{0.5, 2}, Case{1.0, 5}})
    {
        dial.setValue(c.value, juce::dontSendNotification);
        const auto image = render(dial);
        double sx = 0, sy = 0;
        int n = 0;
        for (int y = 0; y < 141; ++y)
            for (int x = 0; x < 141; ++x)
                if (image.getPixelAt(x, y).getRed() > 128)
                {
                    sx += x + 0.5;
                    sy += y + 0.5;
                    ++n;
                }
        ASSERT_GT(n, 0) << c.value;
        const double angle = 2.5 - 0.6 * c.position;
        EXPECT_NEAR(sx / n, 62.0 + 52.0 * std::sin(angle), 1.0) << c.value;
        EXPECT_NEAR(sy / n, 62.0 - 52.0 * std::cos(angle), 1.0) << c.value;
    }
}

TEST(ControlDrawingTest, LampLevels)
{
    LightIndicator lamp;
    lamp.setBounds(0, 0, 24, 24);
    const juce::Colour lit(0xFFDA2F2F), dark(0xFF370808);
    struct Case
    {
        bool bipolar;
        float level;
        juce::Colour expected;
    };
    const Case cases[] = {
        {true, -1.0f, dark},
        {true, 0.0f, lit.interpolatedWith(dark, 0.5f)},
        {true, 1.0f, lit},
        {false, 0.0f, dark},
        {false, 2.0f, lit},   // above 1 stays fully lit
        {false, -3.0f, dark}, // below 0 stays dark
        {false, std::nanf(""), dark},
    };
    for (const auto& c : cases)
    {
        lamp.isBipolar = c.bipolar;
        lamp.setLevel(c.level);
        const auto image = render(lamp);
        EXPECT_EQ(image.getPixelAt(12, 12), c.expected) << c.bipolar << " " << c.level;
        EXPECT_EQ(image.getPixelAt(12, 2), juce::Colour(0xFF151515)) << "rim";
    }
}

TEST(ControlDrawingTest, SwitchFramesAndTheClippedVerticalPicture)
{
    // Strips of two frames: off blue above, on green below; the last unit
    // (two pixel rows) of each frame red.
    const auto makeStrip = [](int w, int h) {
        juce::Image strip(juce::Image::ARGB, w, h, true);
        juce::Graphics g(strip);
        g.setColour(juce::Colours::blue);
        g.fillRect(0, 0, w, h / 2);
        g.setColour(juce::Colours::lime);
        g.fillRect(0, h / 2, w, h / 2);
        g.setColour(juce::Colours::red);
        g.fillRect(0, h / 2 - 2, w, 2);
        g.fillRect(0, h - 2, w, 2);
        return strip;
    };

    ToggleBitmapSwitch vertical;
    vertical.isVertical = true;
    vertical.verticalStrip = makeStrip(88, 244);
    vertical.horizontalStrip = {};
    vertical.setBounds(0, 0, 50, 60);

    for (bool on : {false, true})
    {
        vertical.setToggleState(on, juce::dontSendNotification);
        const auto image = render(vertical);
        const auto frame = on ? juce::Colours::lime : juce::Colours::blue;
        EXPECT_EQ(image.getPixelAt(20, 0), frame);
        EXPECT_EQ(image.getPixelAt(43, 30), frame);
        EXPECT_EQ(image.getPixelAt(44, 30), juce::Colours::black) << "44 units wide";
        // The 61st unit (red) falls outside the 60-unit bounds.
        EXPECT_LT(image.getPixelAt(20, 59).getRed(), 128);
        EXPECT_EQ(image.getPixelAt(20, 57), frame);
    }

    ToggleBitmapSwitch horizontal;
    horizontal.horizontalStrip = makeStrip(168, 200);
    horizontal.setBounds(0, 0, 84, 50);
    horizontal.setToggleState(true, juce::dontSendNotification);
    const auto image = render(horizontal);
    EXPECT_EQ(image.getPixelAt(40, 10), juce::Colours::lime);
    EXPECT_EQ(image.getPixelAt(40, 49), juce::Colours::red) << "the whole 84 x 50 frame is shown";
}

TEST(ControlDrawingTest, ButtonBackgroundHalfAlphaWhenAParentIsDisabled)
{
    CustomLookAndFeel lookAndFeel;
    juce::Component parent;
    juce::TextButton button("Save");
    parent.addAndMakeVisible(button);
    parent.setLookAndFeel(&lookAndFeel);
    button.setBounds(0, 0, 100, 25);

    const auto alphaAtCentre = [&] {
        juce::Image image(juce::Image::ARGB, 100, 25, true);
        juce::Graphics g(image);
        lookAndFeel.drawButtonBackground(g, button, ColourPrimary, false, false);
        return image.getPixelAt(50, 12).getAlpha();
    };
    EXPECT_EQ(alphaAtCentre(), 255);
    parent.setEnabled(false);
    EXPECT_NEAR(alphaAtCentre(), 128, 1);
    parent.setLookAndFeel(nullptr);
}

//==============================================================================
// The editor
//==============================================================================

struct CapturedMenu
{
    std::vector<std::pair<int, juce::String>> items;
    std::function<void(int)> onResult;

    bool has(const juce::String& text) const
    {
        for (const auto& item : items)
            if (item.second == text)
                return true;
        return false;
    }
};

void collectItems(const juce::PopupMenu& menu, std::vector<std::pair<int, juce::String>>& items)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu != nullptr)
            collectItems(*item.subMenu, items);
        else if (!item.isSeparator)
            items.emplace_back(item.itemID, item.text);
    }
}

class EditorTest : public ::testing::Test
{
protected:
    // The preset bar's tests build their own preset folders; the factory
    // library has tests of its own.
    void SetUp() override
    {
        PluginSettings::settings.pluginWidth = -1;
        FactoryLibrary::setEnabledForTesting(false);
        processor = std::make_unique<QuillmereAudioProcessor>();
        editor = std::make_unique<QuillmereAudioProcessorEditor>(*processor);
        editor->menuPresenter = [this](juce::PopupMenu& menu, std::function<void(int)> onResult) {
            CapturedMenu captured;
            collectItems(menu, captured.items);
            captured.onResult = std::move(onResult);
            menus.push_back(std::move(captured));
        };
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        PluginSettings::settings.pluginWidth = -1;
        FactoryLibrary::setEnabledForTesting(true);
    }

    juce::MouseEvent event(juce::Component* component, juce::Point<float> position,
                           juce::ModifierKeys mods = {}, juce::Point<float> downPosition = {})
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f,
                                0.0f, 0.0f, component, component, now, downPosition, now, 1, false);
    }

    void press(juce::Component* component, juce::Point<float> position = {}, juce::ModifierKeys mods = {})
    {
        editor->mouseDown(event(component, position, mods, position));
    }

    void release(juce::Component* component, juce::Point<float> position = {})
    {
        editor->mouseUp(event(component, position, {}, position));
    }

    // A press and a release where it began.
    void click(juce::Component* component)
    {
        press(component);
        release(component);
    }

    void hover(int parameter)
    {
        editor->mouseEnter(event(editor->getControlFor(parameter), {}));
    }

    void setParameter(int index, float value) { processor->getParameterObject(index).setValueNotifyingHost(value); }

    juce::String readout()
    {
        editor->refreshReadouts();
        return editor->getReadoutLabel().getText();
    }

    juce::File presetFolder(const juce::String& group) const
    {
        return juce::File(PluginPaths::getPresetRootDir()).getChildFile(group);
    }

    std::unique_ptr<QuillmereAudioProcessor> processor;
    std::unique_ptr<QuillmereAudioProcessorEditor> editor;
    std::vector<CapturedMenu> menus;
    PluginPaths::TemporaryApplicationDataFolder applicationData;
};

TEST_F(EditorTest, EveryParameterHasExactlyOneControlAndTheyMoveTogether)
{
    const auto& map = editor->getControlParameterMap();
    ASSERT_EQ(map.size(), static_cast<size_t>(kNumParameters));
    std::vector<int> seen(kNumParameters, 0);
    for (const auto& [component, index] : map)
    {
        ASSERT_GE(index, 0);
        ASSERT_LT(index, kNumParameters);
        ++seen[static_cast<size_t>(index)];
        EXPECT_EQ(component->getParentComponent(), editor.get()) << ParameterIds[index];
        EXPECT_TRUE(component->isVisible()) << ParameterIds[index];
    }
    for (int i = 0; i < kNumParameters; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], 1) << ParameterIds[i];

    for (int i = 0; i < kNumParameters; ++i)
    {
        auto* component = editor->getControlFor(i);
        auto& parameter = processor->getParameterObject(i);
        if (auto* slider = dynamic_cast<juce::Slider*>(component))
        {
            slider->setValue(0.25, juce::sendNotificationSync);
            EXPECT_NEAR(parameter.getValue(), 0.25f, 1e-4f) << ParameterIds[i];
            parameter.setValueNotifyingHost(0.75f);
            EXPECT_NEAR(slider->getValue(), 0.75, 1e-4) << ParameterIds[i];
        }
        else if (auto* button = dynamic_cast<juce::ToggleButton*>(component))
        {
            parameter.setValueNotifyingHost(0.0f);
            button->setToggleState(true, juce::sendNotificationSync);
            EXPECT_EQ(parameter.getValue(), 1.0f) << ParameterIds[i];
            parameter.setValueNotifyingHost(0.2f);
            EXPECT_FALSE(button->getToggleState()) << ParameterIds[i];
            parameter.setValueNotifyingHost(0.5f);
            EXPECT_TRUE(button->getToggleState()) << ParameterIds[i] << " reads on from 0.5";
        }
        else
            ADD_FAILURE() << ParameterIds[i] << " is bound to neither a slider nor a switch";
    }
}

TEST_F(EditorTest, ReadoutFollowsTheHoveredControl)
{
    EXPECT_EQ(readout(), " ") << "nothing hovered yet";

    setParameter(kTune, 0.3f);
    hover(kTune);
    const auto tune = readout();
    EXPECT_EQ(tune, "TUNE: " + juce::String(FormatParameter(processor->getParameterObject(kTune).getValue(), kTune)));

    editor->mouseExit(event(editor->getControlFor(kTune), {}));
    EXPECT_EQ(editor->getHoveredParameter(), QuillmereAudioProcessorEditor::noParameter);
    EXPECT_EQ(readout(), "");

    // Leaving a control that is no longer the hovered one changes nothing.
    hover(kDecay);
    editor->mouseExit(event(editor->getControlFor(kTune), {}));
    EXPECT_EQ(editor->getHoveredParameter(), static_cast<int>(kDecay));
    // Events from components that are not controls change nothing either.
    editor->mouseEnter(event(&editor->getPresetNameLabel(), {}));
    EXPECT_EQ(editor->getHoveredParameter(), static_cast<int>(kDecay));
}

TEST_F(EditorTest, ReadoutValueTexts)
{
    struct Case
    {
        int hovered;
        std::vector<std::pair<int, float>> settings;
        juce::String expected;
    };
    const Case cases[] = {
        {kLfoSpeed, {{kLfoSpeed, 1.0f}, {kLfo10x, 1.0f}}, "LFO SPEED: 500.0 Hz"},
        {kLfoSpeed, {{kLfoSpeed, 0.0f}, {kLfo10x, 0.0f}}, "LFO SPEED: 0.10 Hz"},
        {kLfoSpeed, {{kLfoSpeed, 1.0f}, {kLfo10x, 0.5f}}, "LFO SPEED: 50.0 Hz"}, // 10x needs above 0.5
        {kArpSpeed, {{kArpSpeed, 0.5f}, {kArpSync, 1.0f}}, "ARP SPEED: 1/4D"},
        {kArpSpeed, {{kArpSpeed, 0.5f}, {kArpSync, 0.0f}}, "ARP SPEED: 283 ms"},
    };
    for (const auto& c : cases)
    {
        for (const auto& [index, value] : c.settings)
            setParameter(index, value);
        // The arpeggiator publishes its speed when the audio side applies it.
        processor->getEngine().ApplyPendingChanges();
        hover(c.hovered);
        EXPECT_EQ(readout(), c.expected);
    }

    // The delay knobs show the delay's own read-out of each side.
    setParameter(kDelaySync, 0.0f);
    setParameter(kDelayLeft, 0.2f);
    setParameter(kDelayRight, 0.9f);
    processor->getEngine().ApplyPendingChanges();
    hover(kDelayLeft);
    const auto left = readout();
    hover(kDelayRight);
    const auto right = readout();
    EXPECT_EQ(left, "DELAY LEFT: " + juce::String(processor->getEngine().GetDelayReadout(false)));
    EXPECT_EQ(right, "DELAY RIGHT: " + juce::String(processor->getEngine().GetDelayReadout(true)));
    EXPECT_NE(left.fromFirstOccurrenceOf(": ", false, false), right.fromFirstOccurrenceOf(": ", false, false));
}

TEST_F(EditorTest, AboutAreasOpenThePanelAndShowTheHand)
{
    struct Case
    {
        int width;
        juce::Point<float> position;
        bool inArea;
    };
    const Case cases[] = {
        {765, {440.0f, 60.0f}, false}, // right of the logo (225), left of the word mark (575)
        {765, {100.0f, 60.0f}, true},
        {765, {224.0f, 70.0f}, true},
        {765, {225.0f, 70.0f}, false},
        {765, {600.0f, 57.0f}, true},
        {765, {600.0f, 58.0f}, false}, // below the word mark (57.5)
        {765, {745.0f, 10.0f}, false},
        {3060, {2500.0f, 200.0f}, true},
        {3060, {2500.0f, 231.0f}, false},
        {3060, {2980.0f, 100.0f}, false},
        {3060, {2299.0f, 100.0f}, false},
        {1530, {449.0f, 140.0f}, true},
        {1530, {449.0f, 141.0f}, false},
    };
    for (const auto& c : cases)
    {
        editor->setSize(c.width, static_cast<int>(c.width / WindowSizing::aspectRatio));
        editor->getOverlay().setVisible(false);

        editor->mouseMove(event(editor.get(), c.position));
        EXPECT_EQ(editor->getMouseCursor() == juce::MouseCursor::PointingHandCursor, c.inArea)
            << c.width << " " << c.position.toString();

        press(editor.get(), c.position);
        EXPECT_EQ(editor->getOverlay().isVisible(), c.inArea) << c.width << " " << c.position.toString();
        if (c.inArea)
        {
            EXPECT_EQ(editor->getOverlay().content, &editor->getAboutPanel());
        }
    }
    EXPECT_TRUE(menus.empty());

    // A press on the dimmed area closes the panel; one on the panel does not.
    editor->getOverlay().setVisible(true);
    editor->getOverlay().mouseDown(event(&editor->getAboutPanel(), {}));
    EXPECT_TRUE(editor->getOverlay().isVisible());
    editor->getOverlay().mouseDown(event(&editor->getOverlay(), {}));
    EXPECT_FALSE(editor->getOverlay().isVisible());
}

TEST_F(EditorTest, RightAndControlClicksOpenTheRightMenu)
{
    auto* decay = editor->getControlFor(kDecay);
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    const juce::ModifierKeys control(juce::ModifierKeys::ctrlModifier);

    press(editor.get(), {700.0f, 700.0f}, right);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_TRUE(menus.back().has("Reset UI Size"));

    press(editor.get(), {100.0f, 60.0f}, control); // even over the logo: the menu, not the About panel
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_TRUE(menus.back().has("Reset UI Size"));
    EXPECT_FALSE(editor->getOverlay().isVisible());

    press(decay, {}, right);
    ASSERT_EQ(menus.size(), 3u);
    EXPECT_TRUE(menus.back().has("Midi Learn"));
    EXPECT_FALSE(menus.back().has("Remove Midi Mapping")) << "offered only when a binding exists";

    press(decay, {}, control);
    ASSERT_EQ(menus.size(), 4u);
    EXPECT_TRUE(menus.back().has("Midi Learn"));

    // Not parameter controls: no menu.
    press(&editor->getPresetNameLabel(), {}, right);
    press(&editor->getCornerHandle(), {}, control);
    EXPECT_EQ(menus.size(), 4u);
    EXPECT_FALSE(editor->getOverlay().isVisible());

    // A plain click on the preset name opens the preset menu.
    click(&editor->getPresetNameLabel());
    ASSERT_EQ(menus.size(), 5u);
    EXPECT_TRUE(menus.back().has("Delete Preset"));
}

TEST_F(EditorTest, MidiLearnMenuLearnsAndRemoves)
{
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    press(editor->getControlFor(kDecay), {}, right);
    ASSERT_EQ(menus.size(), 1u);
    menus.back().onResult(0); // dismissed
    EXPECT_EQ(processor->getPendingLearnIndex(), -1);
    menus.back().onResult(1);
    EXPECT_EQ(processor->getPendingLearnIndex(), static_cast<int>(kDecay));

    processor->processMidiMessage(juce::MidiMessage::controllerEvent(1, 21, 64));
    ASSERT_TRUE(processor->hasMidiMapping(kDecay));
    processor->flushLearnedControllerValues(); // what the processor's timer does
    EXPECT_NEAR(processor->getParameterObject(kDecay).getValue(), 64.0f / 127.0f, 1e-4f);

    press(editor->getControlFor(kDecay), {}, right);
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_TRUE(menus.back().has("Remove Midi Mapping"));
    menus.back().onResult(2);
    EXPECT_FALSE(processor->hasMidiMapping(kDecay));
}

TEST_F(EditorTest, MenuResultsAfterTheEditorIsGoneDoNothing)
{
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    editor->displaySource = [] { return std::vector<Display>{displayOfWidth(1920, 1080)}; };
    press(editor.get(), {700.0f, 700.0f}, right);
    press(editor->getControlFor(kTune), {}, right);
    auto* group = "G";
    ASSERT_TRUE(Presets::savePreset(*processor, group, "a"));
    processor->changeProgramName(0, "before");
    click(&editor->getPresetNameLabel());
    ASSERT_EQ(menus.size(), 3u);

    editor->setScaleFactor(0.0f); // posts the deferred resize
    editor.reset();

    menus[0].onResult(1);
    menus[1].onResult(1);
    menus[2].onResult(Presets::getPresetItemId(0, 0));
    pumpMessages();

    EXPECT_EQ(PluginSettings::settings.pluginWidth, -1);
    EXPECT_EQ(processor->getPendingLearnIndex(), -1);
    EXPECT_EQ(processor->getProgramName(0), "before");
}

TEST_F(EditorTest, ResetUiSizeUsesTheDefaultWidthBeyondTheLimits)
{
    editor->displaySource = [] { return std::vector<Display>{displayOfWidth(1920, 1080)}; };
    editor->setSizeLimits(0.5f); // minimum 1200 on this display
    ASSERT_EQ(editor->getLimits().minWidth, 1200);

    press(editor.get(), {700.0f, 700.0f}, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
    ASSERT_EQ(menus.size(), 1u);
    menus.back().onResult(0);
    EXPECT_EQ(PluginSettings::settings.pluginWidth, -1);
    menus.back().onResult(1);
    EXPECT_EQ(editor->getWidth(), 900);
    EXPECT_EQ(editor->getHeight(), 617);
    EXPECT_EQ(PluginSettings::settings.pluginWidth, 900);
    const auto saved = juce::JSON::parse(juce::File(PluginPaths::getSettingsFilePath()));
    EXPECT_EQ(static_cast<int>(saved.getProperty("PluginWidth", 0)), 900);
}

TEST_F(EditorTest, GripDragResizesAndOnlyAGripReleaseSavesTheWidth)
{
    // Headless: no display, so the limits stay at 800 .. 4000 x 3000 and the
    // window opens at 1100.
    ASSERT_EQ(editor->getWidth(), 1100);
    auto* grip = &editor->getCornerHandle();
    const juce::Point<float> start(10.0f, 10.0f);

    // A knob drag and release: nothing saved.
    auto* knob = editor->getControlFor(kVelocity);
    editor->mouseDown(event(knob, start, {}, start));
    editor->mouseDrag(event(knob, start + juce::Point<float>(30.0f, 50.0f), {}, start));
    editor->mouseUp(event(knob, start, {}, start));
    EXPECT_EQ(editor->getWidth(), 1100);
    EXPECT_EQ(PluginSettings::settings.pluginWidth, -1);
    EXPECT_FALSE(juce::File(PluginPaths::getSettingsFilePath()).existsAsFile() &&
                 juce::File(PluginPaths::getSettingsFilePath()).loadFileAsString().contains("1100"));

    editor->mouseDown(event(grip, start, {}, start));
    editor->mouseDrag(event(grip, start + juce::Point<float>(30.0f, 50.0f), {}, start));
    EXPECT_EQ(editor->getWidth(), 1150);
    EXPECT_EQ(editor->getHeight(), static_cast<int>(1150 / WindowSizing::aspectRatio));
    editor->mouseDrag(event(grip, start + juce::Point<float>(-500.0f, -400.0f), {}, start));
    EXPECT_EQ(editor->getWidth(), 800) << "never below the minimum";
    editor->mouseDrag(event(grip, start + juce::Point<float>(-50.0f, -20.0f), {}, start));
    EXPECT_EQ(editor->getWidth(), 1080);
    editor->mouseUp(event(grip, start, {}, start));
    EXPECT_EQ(PluginSettings::settings.pluginWidth, 1080);
    EXPECT_TRUE(juce::File(PluginPaths::getSettingsFilePath()).loadFileAsString().contains("1080"));

    // The grip sits in the corner in window pixels.
    EXPECT_EQ(grip->getBounds(), juce::Rectangle<int>(1080 - 34, editor->getHeight() - 34, 34, 34));
    editor->setSize(3060, 2100);
    EXPECT_EQ(grip->getBounds(), juce::Rectangle<int>(3060 - 68, 2100 - 68, 68, 68));
}

TEST_F(EditorTest, DeferredResizeRestoresTheSavedWidth)
{
    PluginSettings::settings.pluginWidth = 1200;
    editor->setSize(900, 617);
    editor->setScaleFactor(0.0f);
    EXPECT_EQ(editor->getWidth(), 900) << "applied later, on the message thread";
    pumpMessages();
    EXPECT_EQ(editor->getWidth(), 1200);
    EXPECT_EQ(editor->getHeight(), 823);

    PluginSettings::settings.pluginWidth = 9000; // clamped, the stored value kept
    editor->setScaleFactor(0.0f);
    pumpMessages();
    EXPECT_EQ(editor->getWidth(), 4000);
    EXPECT_EQ(PluginSettings::settings.pluginWidth, 9000);
}

TEST_F(EditorTest, PreviousAndNextStepThroughTheGroup)
{
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(Presets::savePreset(*processor, "G", name));
    processor->currentPresetGroup = "G";

    struct Step
    {
        const char* current;
        int direction;
        const char* expected;
    };
    const Step steps[] = {
        {"c", 1, "a"},  {"c", -1, "b"}, {"a", -1, "c"}, {"b", 1, "c"},
        {"zzz", 1, "a"}, {"zzz", -1, "a"}, // not in the group: the first preset
        {"A", 1, "a"},                     // exact comparison
    };
    for (const auto& step : steps)
    {
        processor->changeProgramName(0, step.current);
        auto& button = step.direction > 0 ? editor->getNextPresetButton() : editor->getPreviousPresetButton();
        button.onClick();
        EXPECT_EQ(processor->getProgramName(0), step.expected) << step.current << " " << step.direction;
        EXPECT_EQ(editor->getPresetNameLabel().getText(), juce::String(step.expected).toUpperCase());
    }

    // An empty group loads nothing and changes nothing.
    processor->currentPresetGroup = "Empty";
    presetFolder("Empty").createDirectory();
    processor->changeProgramName(0, "b");
    editor->getNextPresetButton().onClick();
    EXPECT_EQ(processor->getProgramName(0), "b");
}

TEST_F(EditorTest, PresetMenuChoosesSavesAndDeletes)
{
    ASSERT_TRUE(Presets::savePreset(*processor, "Kicks", "Deep"));
    processor->currentPresetGroup = "";
    processor->changeProgramName(0, "elsewhere");

    click(&editor->getPresetNameLabel());
    ASSERT_EQ(menus.size(), 1u);
    menus.back().onResult(Presets::getPresetItemId(0, 0));
    EXPECT_EQ(processor->currentPresetGroup, "Kicks");
    EXPECT_EQ(editor->getPresetNameLabel().getText(), "DEEP");

    // "Save Preset" of the group opens the dialog.
    click(&editor->getPresetNameLabel());
    menus.back().onResult(Presets::getSaveItemId(0));
    EXPECT_TRUE(editor->getOverlay().isVisible());
    EXPECT_EQ(editor->getOverlay().content, &editor->getInputDialog());
    EXPECT_EQ(editor->getInputDialog().title, "Save Preset");
    editor->getInputDialog().buttons[1]->onClick();

    // "Delete Preset" removes the current file; name, group and sound stay.
    click(&editor->getPresetNameLabel());
    menus.back().onResult(Presets::deletePresetItemId);
    EXPECT_FALSE(presetFolder("Kicks").getChildFile("Deep.xml").exists());
    EXPECT_EQ(processor->getProgramName(0), "Deep");
    EXPECT_EQ(processor->currentPresetGroup, "Kicks");
}

TEST_F(EditorTest, SaveDialogOutcomes)
{
    presetFolder("G").createDirectory();
    struct Case
    {
        const char* description;
        const char* typed;
        int button; // -1: a press on the dimmed area
        bool written;
    };
    const Case cases[] = {
        {"save", "Punchy", 0, true},
        {"cancel", "Nope", 1, false},
        {"dimmed area", "Nope", -1, false},
        {"rejected name", "a/b", 0, false},
        {"rejected empty name", "", 0, false},
    };
    for (const auto& c : cases)
    {
        processor->changeProgramName(0, "start");
        processor->currentPresetGroup = "Other";
        editor->savePreset("G");
        auto& dialog = editor->getInputDialog();
        ASSERT_TRUE(editor->getOverlay().isVisible()) << c.description;
        ASSERT_EQ(dialog.buttons.size(), 2);
        EXPECT_EQ(dialog.buttons[0]->getButtonText(), "Save");
        EXPECT_EQ(dialog.buttons[1]->getButtonText(), "Cancel");
        EXPECT_TRUE(dialog.textField.isEmpty()) << "each dialog starts empty";
        dialog.textField.setText(c.typed);

        if (c.button < 0)
            editor->getOverlay().mouseDown(event(&editor->getOverlay(), {}));
        else
            dialog.buttons[c.button]->onClick();

        EXPECT_FALSE(editor->getOverlay().isVisible()) << c.description;
        const auto files = presetFolder("G").findChildFiles(juce::File::findFiles, true);
        if (c.written)
        {
            const auto file = presetFolder("G").getChildFile(juce::String(c.typed) + ".xml");
            ASSERT_TRUE(file.existsAsFile()) << c.description;
            EXPECT_TRUE(file.loadFileAsString().contains("<PresetName>" + juce::String(c.typed) + "</PresetName>"));
            EXPECT_EQ(processor->getProgramName(0), c.typed);
            EXPECT_EQ(processor->currentPresetGroup, "G");
            EXPECT_EQ(editor->getPresetNameLabel().getText(), juce::String(c.typed).toUpperCase());
            file.deleteFile();
        }
        else
        {
            EXPECT_TRUE(files.isEmpty()) << c.description;
            EXPECT_FALSE(juce::File(PluginPaths::getPresetRootDir()).getChildFile("G/a").exists());
            EXPECT_EQ(processor->getProgramName(0), "start") << c.description;
            EXPECT_EQ(processor->currentPresetGroup, "Other") << c.description;
            EXPECT_EQ(editor->getPresetNameLabel().getText(), "START") << c.description;
        }
    }
}

TEST_F(EditorTest, PresetLabelFollowsTheProgramNameAndHighlightsOnHover)
{
    processor->changeProgramName(0, "Snare Tight");
    EXPECT_EQ(editor->getPresetNameLabel().getText(), "SNARE TIGHT");

    auto& label = editor->getPresetNameLabel();
    editor->mouseEnter(event(&label, {}));
    EXPECT_EQ(label.findColour(juce::Label::textColourId), juce::Colour(0xCAFFFFFF));
    editor->mouseExit(event(&label, {}));
    EXPECT_EQ(label.findColour(juce::Label::textColourId), ColourPreset);

    // A rename from another thread reaches the label later, on the message thread.
    std::thread worker([this] { processor->changeProgramName(0, "From Host"); });
    worker.join();
    pumpMessages();
    EXPECT_EQ(label.getText(), "FROM HOST");
}

// Records the areas of the editor that its children ask to repaint; the
// framework hands every invalidation of a component with a cached image to
// that image, with or without a window.
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.add({0, 0, 1 << 20, 1 << 20});
        return false;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.add(area);
        return false;
    }
    void releaseResources() override {}
    juce::RectangleList<int> areas;
};

class EditorIdleTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        processor->prepareToPlay(48000.0, 512);
        editor->setVisible(true);
        recorder = new RepaintRecorder;
        editor->setCachedComponentImage(recorder); // the editor owns it
        editor->refreshReadouts();                  // settle on the current read-outs
        recorder->areas.clear();
    }

    void play(const juce::MidiBuffer& midi, int blocks = 1)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            juce::MidiBuffer events(b == 0 ? midi : juce::MidiBuffer());
            processor->processBlock(buffer, events);
        }
    }

    juce::Rectangle<int> areaOf(juce::Component& lamp) { return editor->getLocalArea(&lamp, lamp.getLocalBounds()); }

    bool repainted(juce::Component& lamp) { return recorder->areas.intersects(areaOf(lamp)); }

    RepaintRecorder* recorder = nullptr;
};

TEST_F(EditorIdleTest, TicksWithUnchangedReadoutsRepaintNothing)
{
    for (int tick = 0; tick < 10; ++tick)
        editor->refreshReadouts();
    EXPECT_TRUE(recorder->areas.isEmpty()) << recorder->areas.getBounds().toString();

    // Audio blocks with no notes do not change what the lamps show either.
    play({}, 20);
    editor->refreshReadouts();
    editor->refreshReadouts();
    EXPECT_FALSE(repainted(editor->getTriggerLight()));
}

TEST_F(EditorIdleTest, ANoteLightsTheTriggerLampAndItsFadeRepaintsOnlyTheLamp)
{
    auto& lamp = editor->getTriggerLight();
    const auto darkColour = lamp.colourFor(lamp.getLevel());
    juce::MidiBuffer note;
    note.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    play(note);
    editor->refreshReadouts();
    ASSERT_TRUE(repainted(lamp));
    const auto litColour = lamp.colourFor(lamp.getLevel());
    EXPECT_GT(litColour.getRed(), darkColour.getRed());
    // Only lamps (the LFO lamp moves too while audio runs): the rest of the
    // panel is left alone.
    for (const auto& area : recorder->areas)
        EXPECT_TRUE(areaOf(lamp).contains(area) || areaOf(editor->getLfoLight()).contains(area)) << area.toString();

    // The lamp fades: later ticks repaint it again, darker each time, until
    // it is dark and the ticks go quiet.
    auto previous = litColour;
    int fadeSteps = 0;
    for (int tick = 0; tick < 400 && lamp.colourFor(lamp.getLevel()) != darkColour; ++tick)
    {
        recorder->areas.clear();
        play({}, 2);
        editor->refreshReadouts();
        const auto now = lamp.colourFor(lamp.getLevel());
        EXPECT_EQ(repainted(lamp), now != previous) << tick;
        EXPECT_LE(now.getRed(), previous.getRed()) << tick;
        fadeSteps += now != previous ? 1 : 0;
        previous = now;
    }
    EXPECT_EQ(previous, darkColour);
    EXPECT_GT(fadeSteps, 3); // a fade, not a switch
    recorder->areas.clear();
    play({}, 4);
    editor->refreshReadouts();
    EXPECT_FALSE(repainted(lamp));
}

TEST_F(EditorTest, SnapshotsAtThreeWidthsFillTheWindow)
{
    for (int width : {765, 1530, 3060})
    {
        editor->setSize(width, static_cast<int>(width / WindowSizing::aspectRatio));
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ(image.getWidth(), width);
        // The overlay is hidden and the panel drawn: the centre of the preset
        // name box is not the plain window fill.
        EXPECT_NE(image.getPixelAt(width / 2, 10), juce::Colour(0xFF242221)) << width;
    }
}
} // namespace
