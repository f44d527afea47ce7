/*
 * Paints the editor's custom controls with JUCE, in design units, from vector shapes and from
 * bitmaps, several of which are stored at twice their drawn size. The slider-based controls share
 * one setup and read their position back as a proportion whenever they paint, so no drawing
 * geometry is kept between paints. Mouse enter and exit handlers record a hover flag, which the
 * next paint turns into a brighter colour. The lamp works from a stored level instead, and asks
 * for a repaint only when the colour derived from that level changes.
 */
#include "Controls.h"

#include "LookAndFeel.h"

#include <cmath>

namespace
{
constexpr double kPi = juce::MathConstants<double>::pi;

const juce::Colour kOrangeHoveredKnob{0xFFDA8058};
const juce::Colour kOrangeHoveredFader{0xFFD7754B};
const juce::Colour kRing{0xFFA09D93};
const juce::Colour kRingHovered{0xFFB5B3AB};
// Colours are written alpha first. The 0x75 here lets the background show through the unfilled
// part of the arc, so anything drawn beneath it stays visible.
const juce::Colour kRemainingArc{0x75666666};
const juce::Colour kRemainingArcHovered{0x75737373};
const juce::Colour kFaderEmpty{0xFF101010};
const juce::Colour kFaderEmptyHovered{0xFF1B1B1B};
const juce::Colour kLampLit{0xFFDA2F2F};
const juce::Colour kLampDark{0xFF370808};
const juce::Colour kLampRim{0xFF151515};

void setUpSlider(juce::Slider& slider)
{
    // With this style a vertical drag changes the value by the distance moved, not by the
    // pointer's angle or its place on the track. The fader uses it too; its straight look comes
    // only from its own paint().
    slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange(0.0, 1.0);
}

// Position within the slider's range, from 0 to 1: a value of 2 in a range of 0 to 5 gives 0.4.
// The range must not be empty, since its length is the divisor.
double proportionOf(const juce::Slider& slider)
{
    const double range = slider.getMaximum() - slider.getMinimum();
    return (slider.getValue() - slider.getMinimum()) / range;
}

// Butt ends stop exactly at the end angle. The two arcs of a knob meet at the same angle, and
// longer caps would make one run over the other.
juce::PathStrokeType stroke(double thickness)
{
    return juce::PathStrokeType(static_cast<float>(thickness), juce::PathStrokeType::mitered,
                                juce::PathStrokeType::butt);
}

// Angles are in radians, clockwise from twelve o'clock, and the thickness is centred on the
// radius. The negated test turns away reversed and NaN angles as well as equal ones.
void strokeArc(juce::Graphics& g, double centre, double radius, float from, float to, double thickness)
{
    // An arc of no length would leave a stray dot of the stroke.
    if (!(to > from))
        return;
    juce::Path arc;
    const auto c = static_cast<float>(centre);
    const auto r = static_cast<float>(radius);
    arc.addCentredArc(c, c, r, r, 0.0f, from, to, true);
    g.strokePath(arc, stroke(thickness));
}

void strokeCircle(juce::Graphics& g, double centre, double radius, double thickness)
{
    juce::Path circle;
    circle.addEllipse(static_cast<float>(centre - radius), static_cast<float>(centre - radius),
                      static_cast<float>(2.0 * radius), static_cast<float>(2.0 * radius));
    g.strokePath(circle, stroke(thickness));
}

// The pointer rests at nine o'clock at `radius` from the centre and turns
// through the same 270 degrees as the arcs, slightly inside each end.
void fillPointer(juce::Graphics& g, double centre, double radius, double thickness, double proportion)
{
    const double T = thickness;
    // The pointer starts at the ring's outer edge, less a hundredth of the thickness, and ends 10
    // units inside the ring's centre line. With centre 40, radius 30 and thickness 3 it runs from
    // x = 8.53 to x = 20.
    const double startX = (centre - radius) - 0.5 * T + T / 100.0;
    const double endX = (centre - radius) + 10.0;
    juce::Path pointer;
    pointer.addLineSegment(juce::Line<float>(static_cast<float>(startX), static_cast<float>(centre),
                                             static_cast<float>(endX), static_cast<float>(centre)),
                           static_cast<float>(T));
    // Measured clockwise from nine o'clock. With T = 3 the angle is (1.48 * proportion - 0.24) *
    // pi: -43.2 degrees at 0, 90 (straight up) at 0.5 and 223.2 at 1. The T / 300 terms hold the
    // pointer 1.8 degrees inside each end, and they cancel at the middle.
    const double angle = ((1.5 - 2.0 * T / 300.0) * proportion - (0.25 - T / 300.0)) * kPi;
    const auto c = static_cast<float>(centre);
    g.fillPath(pointer, juce::AffineTransform::rotation(static_cast<float>(angle), c, c));
}

// Draws a 2x bitmap at half size so that it maps onto design units.
void drawHalfSize(juce::Graphics& g, const juce::Image& image, float x, float y)
{
    // An image that did not load is skipped, and the rest of the control still paints.
    if (image.isValid())
        g.drawImageTransformed(image, juce::AffineTransform::scale(0.5f).translated(x, y));
}
} // namespace

//==============================================================================
RotaryKnobGn::RotaryKnobGn() { setUpSlider(*this); }

// No repaint() is needed here: juce::Slider switches on repainting for mouse activity, and the
// paint runs later, when the flag is already set.
void RotaryKnobGn::mouseEnter(const juce::MouseEvent& e)
{
    isHovered = true;
    Slider::mouseEnter(e);
}

void RotaryKnobGn::mouseExit(const juce::MouseEvent& e)
{
    isHovered = false;
    Slider::mouseExit(e);
}

void RotaryKnobGn::paint(juce::Graphics& g)
{
    const double T = strokeThickness;
    const double p = proportionOf(*this);
    const double m = static_cast<double>(getWidth() / 2);
    // Half the thickness plus one unit keeps the whole stroke inside the bounds. For width 85 and
    // T = 4, m is 42 and R is 39, so the outer edge lies at 41.
    const double R = m - 0.5 * T - 1.0;
    // The end of the filled arc: -0.75 pi at p = 0, twelve o'clock at 0.5 and 0.75 pi at 1. At
    // either extreme one of the two arcs has no length and strokeArc drops it.
    const auto a = static_cast<float>((1.5 * p - 0.75) * kPi);
    const auto end = static_cast<float>(0.75 * kPi);

    g.setColour(isHovered ? kRemainingArcHovered : kRemainingArc);
    strokeArc(g, m, R, a, end, T);

    g.setColour(isHovered ? kOrangeHoveredKnob : ColourPrimary);
    strokeArc(g, m, R, -end, a, T);

    // The centre lines are three thicknesses apart, which leaves a clear gap of two between the
    // arc and the ring.
    const double innerRadius = R - 3.0 * T;
    g.setColour(isHovered ? kRingHovered : kRing);
    strokeCircle(g, m, innerRadius, T);
    fillPointer(g, m, innerRadius, T, p);
}

//==============================================================================
RotaryKnobSmall::RotaryKnobSmall() { setUpSlider(*this); }

void RotaryKnobSmall::mouseEnter(const juce::MouseEvent& e)
{
    isHovered = true;
    Slider::mouseEnter(e);
}

void RotaryKnobSmall::mouseExit(const juce::MouseEvent& e)
{
    isHovered = false;
    Slider::mouseExit(e);
}

void RotaryKnobSmall::paint(juce::Graphics& g)
{
    const double T = strokeThickness;
    const double p = proportionOf(*this);
    const double m = static_cast<double>(getWidth() / 2);
    const double R = getWidth() * 0.5 - 0.5 * T - 1.0;

    // The ring is drawn over the pointer's outer end.
    g.setColour(isHovered ? kOrangeHoveredKnob : ColourPrimary);
    fillPointer(g, m, R, T, p);

    g.setColour(isHovered ? kRingHovered : kRing);
    strokeCircle(g, m, R, T);
}

//==============================================================================
SliderQuillmere::SliderQuillmere()
    : faderCap(EmbeddedResources::loadImage("fader_cap_png"))
{
    setUpSlider(*this);
}

void SliderQuillmere::mouseEnter(const juce::MouseEvent& e)
{
    isHovered = true;
    Slider::mouseEnter(e);
}

void SliderQuillmere::mouseExit(const juce::MouseEvent& e)
{
    isHovered = false;
    Slider::mouseExit(e);
}

void SliderQuillmere::paint(juce::Graphics& g)
{
    const double p = proportionOf(*this);
    const auto H = static_cast<float>(getHeight() - 28);
    const float L = H - 20.0f;
    // The track runs from 20 down to H, and y is the boundary between its empty and filled parts.
    // For a height of 248, H is 220 and L is 200, so p = 0.25 gives y = 170: empty from 20 to 170,
    // filled from 170 to 220. At p = 1 y is 20, and at p = 0 it is H.
    const auto y = static_cast<float>(L * (1.0 - p) + 20.0);
    const auto x = static_cast<float>(33.0 - 0.5 * trackWidth);
    const auto width = static_cast<float>(trackWidth);

    if (y - 20.0f > 0.0f)
    {
        g.setColour(isHovered ? kFaderEmptyHovered : kFaderEmpty);
        g.fillRoundedRectangle(x, 20.0f, width, y - 20.0f, 3.0f);
    }
    if (H - y > 0.0f)
    {
        g.setColour(isHovered ? kOrangeHoveredFader : ColourPrimary);
        g.fillRoundedRectangle(x, y, width, H - y, 3.0f);
    }

    // The cap travels a little less than the track so it never leaves the panel.
    const float capY = y * L / (L + 16.0f) + 10.0f - 16.0f;
    // Dropping the fraction puts the cap on whole units. For a height of 248 its top goes from 197
    // at p = 0 to 12 at p = 1, a travel of 185 against the track's 200.
    drawHalfSize(g, faderCap, 0.0f, static_cast<float>(static_cast<int>(capY)));
}

//==============================================================================
ModeDial::ModeDial()
    : knobCap(EmbeddedResources::loadImage("knob_cap_png")),
      knobShadow(EmbeddedResources::loadImage("knob_shadow_png"))
{
    setUpSlider(*this);
}

void ModeDial::paint(juce::Graphics& g)
{
    drawHalfSize(g, knobShadow, 0.0f, 0.0f);

    // 5.999 keeps the top of the range on the sixth position.
    const int position = static_cast<int>(proportionOf(*this) * 5.999);
    // Radians, falling as the position rises, so higher positions turn the cap anticlockwise:
    // position 0 gives 2.5, position 2 (p = 0.4) gives 1.3 and position 5 gives -0.5.
    const auto angle = static_cast<float>(2.5 - 0.6 * position);
    // The transform applies to whatever this paint draws afterwards, so the shadow has to be drawn
    // before it to stay still.
    g.addTransform(juce::AffineTransform::rotation(angle, 62.0f, 62.0f));
    drawHalfSize(g, knobCap, 0.0f, 0.0f);
}

//==============================================================================
ToggleBitmapSwitch::ToggleBitmapSwitch()
    : horizontalStrip(EmbeddedResources::loadImage("switch_horizontal_png")),
      verticalStrip(EmbeddedResources::loadImage("switch_vertical_png"))
{
}

void ToggleBitmapSwitch::paintButton(juce::Graphics& g, bool, bool)
{
    const juce::Image& strip = isVertical ? verticalStrip : horizontalStrip;
    if (!strip.isValid())
        return;
    const int sw = strip.getWidth();
    const int sh = strip.getHeight();
    // The strip holds two frames, off above on. For a strip of 80 by 160, the on state reads the
    // 80 rows from row 80 and draws them at 40 by 40.
    const int sourceY = getToggleState() ? sh / 2 : 0;
    // Half the pixel size of one frame; the vertical frame is one unit taller
    // than its bounds and is clipped there.
    g.drawImage(strip, 0, 0, sw / 2, sh / 4, 0, sourceY, sw, sh / 2);
}

//==============================================================================
LightIndicator::LightIndicator()
    : lampBase(EmbeddedResources::loadImage("lamp_base_png"))
{
}

juce::Colour LightIndicator::colourFor(float value) const
{
    // This must come before the clamp, because NaN fails both of jlimit's comparisons and would
    // pass through. On a bipolar lamp the substituted 0 shows as half lit, the same as a level of
    // 0.
    float x = std::isfinite(value) ? value : 0.0f;
    if (isBipolar)
        x = (x + 1.0f) * 0.5f;
    const float b = juce::jlimit(0.0f, 1.0f, x);
    return kLampLit.interpolatedWith(kLampDark, 1.0f - b);
}

void LightIndicator::setLevel(float newLevel)
{
    // Compared with the colour of the level held so far: the lamp on screen
    // shows that colour, or will once a pending repaint runs.
    const bool changes = colourFor(newLevel) != colourFor(level);
    // Stored even when the colour stays the same, so a slowly creeping level still triggers a
    // repaint at the step where its rounded colour changes.
    level = newLevel;
    if (changes)
        repaint();
}

void LightIndicator::paint(juce::Graphics& g)
{
    if (lampBase.isValid())
        g.drawImageAt(lampBase, 0, 0);

    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    g.setColour(colourFor(level));
    g.fillEllipse(4.0f, 4.0f, w - 8.0f, h - 8.0f);
    g.setColour(kLampRim);
    // The rim is 4 thick around an inset of 3, so it covers insets 1 to 5 and hides the edge of
    // the fill, which starts at 4.
    g.drawEllipse(3.0f, 3.0f, w - 6.0f, h - 6.0f, 4.0f);
}

//==============================================================================
LabelButton::LabelButton() : juce::Button({}) {}

void LabelButton::mouseEnter(const juce::MouseEvent& e)
{
    isHovered = true;
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    Button::mouseEnter(e);
    // Button repaints itself only when its own state changes, which does not happen while it is
    // disabled; this call shows the hover colour in that case too.
    repaint();
}

void LabelButton::mouseExit(const juce::MouseEvent& e)
{
    isHovered = false;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    Button::mouseExit(e);
    repaint();
}

void LabelButton::paintButton(juce::Graphics& g, bool, bool)
{
    g.setFont(fonts->light(24.0f));
    // The cast selects the 0 to 255 overload of withAlpha rather than the float one: about 90%
    // opaque when hovered, 70% otherwise.
    g.setColour(findColour(juce::Label::textColourId).withAlpha(static_cast<juce::uint8>(isHovered ? 0xE6 : 0xB2)));
    g.drawText(getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
TriangleButton::TriangleButton() : juce::Button({}) {}

void TriangleButton::paintButton(juce::Graphics& g, bool, bool)
{
    // The colour is taken from the look-and-feel directly, so a colour set on this button has no
    // effect. isOver() is also true while the button is held down.
    g.setColour(getLookAndFeel().findColour(juce::Label::textColourId)
                    .withAlpha(static_cast<juce::uint8>(isOver() ? 0xB2 : 0x80)));
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    juce::Path triangle;
    if (pointsLeft)
        triangle.addTriangle(w, 0.0f, 0.0f, h / 2.0f, w, h);
    else
        triangle.addTriangle(0.0f, 0.0f, w, h / 2.0f, 0.0f, h);
    g.fillPath(triangle);
}

//==============================================================================
CornerHandleGn::CornerHandleGn() = default;

void CornerHandleGn::mouseMove(const juce::MouseEvent&) { repaint(); }

void CornerHandleGn::resized() { repaint(); }

void CornerHandleGn::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    juce::Path triangle;
    // The corners are bottom left, top right and bottom right, which fills the lower right half of
    // the bounds.
    triangle.addTriangle(0.0f, h, w, 0.0f, w, h);
    g.setColour(colour);
    g.fillPath(triangle);
}

//==============================================================================
RoundedPanel::RoundedPanel() = default;

void RoundedPanel::paint(juce::Graphics& g)
{
    const auto t = static_cast<float>(borderThickness);
    const auto r = static_cast<float>(cornerRadius);
    // A stroke straddles its outline, so the outline is inset by half the border: with t = 4 and
    // width 100 it spans 2 to 98 and the border reaches 0 and 100. With t = 0 the fill takes the
    // full bounds.
    const juce::Rectangle<float> area(t / 2.0f, t / 2.0f, static_cast<float>(getWidth()) - t,
                                      static_cast<float>(getHeight()) - t);
    g.setColour(juce::Colour(0xFF252322));
    g.fillRoundedRectangle(area, r);
    if (t > 0.0f)
    {
        g.setColour(borderColour);
        g.drawRoundedRectangle(area, r, t);
    }
}
