#pragma once

#include "EmbeddedResources.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The panel's palette, shared by the editor, its controls and the menus.
inline const juce::Colour ColourPrimary{0xFFD05A27};
inline const juce::Colour ColourTrack{0x758F94A3};
inline const juce::Colour ColourPreset{0x87FFFFFF};
inline const juce::Colour ColourAlmostWhite{0xFFFCFCFC};
inline const juce::Colour ColourMenuBackground{0xFFF0F0F0};
inline const juce::Colour ColourMenuText{0xFF282828};
inline const juce::Colour ColourMenuHighlight{0xFFBEBEBE};

// The framework's dark scheme with the panel's colours, Open Sans SemiBold as
// the default face, and flat buttons with small corners.
//
// The framework resolves a font without an explicit typeface through the
// process's *default* look-and-feel, not this one, so the fonts this class
// hands out carry the embedded typeface themselves; otherwise menus and
// buttons would fall back to system fonts (or draw nothing where none exist).
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Font getPopupMenuFont() override;
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;

private:
    EmbeddedResources::SharedFonts fonts;
};
