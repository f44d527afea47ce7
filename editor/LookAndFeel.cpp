/*
 * Sets the panel's colours as look-and-feel defaults and replaces the button background and two
 * font choices. The constructor fills the colour table once; the framework then calls the drawing
 * and font methods when a button or menu using this object needs them. The shared fonts are a
 * member, so the embedded faces stay loaded while this object lives.
 */
#include "LookAndFeel.h"

CustomLookAndFeel::CustomLookAndFeel()
{
    setColour(juce::Slider::backgroundColourId, juce::Colour(0xB2000000));
    setColour(juce::Slider::trackColourId, ColourTrack);
    setColour(juce::Slider::thumbColourId, ColourPrimary);
    setColour(juce::PopupMenu::backgroundColourId, ColourMenuBackground);
    setColour(juce::PopupMenu::textColourId, ColourMenuText);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, ColourMenuHighlight);
    setColour(juce::TextButton::buttonColourId, ColourPrimary);
    setColour(juce::TextButton::textColourOffId, ColourAlmostWhite);
    setColour(juce::TextEditor::outlineColourId, ColourPrimary);
    setColour(juce::TextEditor::focusedOutlineColourId, ColourPrimary);
    setColour(juce::TextEditor::textColourId, ColourMenuText);
    setColour(juce::TextEditor::backgroundColourId, ColourAlmostWhite);

    // Without the embedded face the framework's own default stays in place.
    if (auto face = fonts->getSemibold())
        setDefaultSansSerifTypeface(face);
}

void CustomLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                             const juce::Colour& backgroundColour,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // isEnabled() is false also when any parent is disabled.
    auto base = backgroundColour.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);

    // A press wins over hover: contrast 0.2 against 0.05.
    if (shouldDrawButtonAsDown || shouldDrawButtonAsHighlighted)
        base = base.contrasting(shouldDrawButtonAsDown ? 0.2f : 0.05f);

    g.setColour(base);
    // A 100 x 25 button is filled as 99 x 24 from (0.5, 0.5), half a unit inside each edge; a
    // zero-sized one gives 0, not -1.
    const float w = juce::jmax(0.0f, static_cast<float>(button.getWidth()) - 1.0f);
    const float h = juce::jmax(0.0f, static_cast<float>(button.getHeight()) - 1.0f);
    g.fillRoundedRectangle(0.5f, 0.5f, w, h, 2.0f);
}

juce::Font CustomLookAndFeel::getPopupMenuFont()
{
    // Keeps the base class's height and swaps the typeface.
    return fonts->semibold(LookAndFeel_V4::getPopupMenuFont().getHeight());
}

juce::Font CustomLookAndFeel::getTextButtonFont(juce::TextButton& button, int buttonHeight)
{
    return fonts->semibold(LookAndFeel_V4::getTextButtonFont(button, buttonHeight).getHeight());
}
