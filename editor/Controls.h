#pragma once

#include "EmbeddedResources.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The panel's controls. They only draw (from bitmaps or vector strokes) and
// track hover; values, dragging and parameter binding are the framework's
// slider and button machinery, bound by the editor. All sizes are in design
// units: the editor scales the whole panel with one transform, and the 2x
// artwork is drawn at half size so it stays sharp at up to twice the canvas.

// Big knob: grey remaining-range arc, orange value arc, inner ring, pointer.
class RotaryKnobGn : public juce::Slider
{
public:
    RotaryKnobGn();

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    bool isHovered = false;
    double strokeThickness = 3.0;
};

// Small knob: orange pointer under a grey ring.
class RotaryKnobSmall : public juce::Slider
{
public:
    RotaryKnobSmall();

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    bool isHovered = false;
    double strokeThickness = 3.0;
};

// Vertical fader: dark track above the cap, orange below, bitmap cap.
class SliderQuillmere : public juce::Slider
{
public:
    SliderQuillmere();

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    bool isHovered = false;
    juce::Image faderCap;
    double trackWidth = 6.0;
};

// Six-position oscillator mode dial: a bitmap cap turning over its shadow.
class ModeDial : public juce::Slider
{
public:
    ModeDial();

    void paint(juce::Graphics& g) override;

    juce::Image knobCap;
    juce::Image knobShadow;
};

// Two-frame bitmap switch (off above, on below), horizontal or vertical strip.
class ToggleBitmapSwitch : public juce::ToggleButton
{
public:
    ToggleBitmapSwitch();

    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    bool isVertical = false;
    juce::Image horizontalStrip;
    juce::Image verticalStrip;
};

// Red lamp over a bitmap base; bipolar lamps map -1..1 onto dark..lit.
class LightIndicator : public juce::Component
{
public:
    LightIndicator();

    void paint(juce::Graphics& g) override;

    // Shows a new level. The lamp asks for a repaint only when its colour
    // changes: in the scaled editor every repaint also redraws the panel
    // beneath it, which costs far more than the lamp.
    void setLevel(float newLevel);
    float getLevel() const { return level; }

    // The lamp's colour for a level (non-finite levels read as 0).
    juce::Colour colourFor(float value) const;

    juce::Image lampBase;
    bool isBipolar = false;

private:
    float level = 0.0f;
};

// Text that behaves as a link: hand cursor and brighter text on hover.
class LabelButton : public juce::Button
{
public:
    LabelButton();

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    bool isHovered = false;

private:
    EmbeddedResources::SharedFonts fonts;
};

// The preset bar's previous / next arrows.
class TriangleButton : public juce::Button
{
public:
    TriangleButton();

    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    bool pointsLeft = false;
};

// The resize grip in the window's bottom-right corner.
class CornerHandleGn : public juce::Component
{
public:
    CornerHandleGn();

    void mouseMove(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::Colour colour{0x40FFFFFF};
};

// Dark rounded panel with an optional border; base of the dialogs.
class RoundedPanel : public juce::Component
{
public:
    RoundedPanel();

    void paint(juce::Graphics& g) override;

    juce::Colour borderColour;
    double borderThickness = 0.0;
    double cornerRadius = 0.0;
};
