// The embedded artwork and fonts: names, sizes, frame layouts and the few
// places where the pictures must agree with the way the editor draws them.

#include <BinaryData.h>

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::Image loadImage(const char* name)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource(name, size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::ImageFileFormat::loadFrom(data, (size_t) size);
}

juce::Typeface::Ptr loadFont(const char* name)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource(name, size);
    if (data == nullptr || size <= 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(data, (size_t) size);
}

float luminance(juce::Colour c)
{
    return c.getPerceivedBrightness() * c.getFloatAlpha();
}

struct Expected
{
    const char* name;
    int width, height;
};

const Expected images[] = {
    { "background_png", 3060, 2100 },
    { "knob_cap_png", 248, 248 },
    { "knob_shadow_png", 282, 282 },
    { "fader_cap_png", 160, 90 },
    { "switch_horizontal_png", 168, 200 },
    { "switch_vertical_png", 88, 244 },
    { "lamp_base_png", 24, 24 },
};
} // namespace

TEST(Artwork, EveryImageDecodesAtItsSize)
{
    for (const auto& e : images)
    {
        const auto img = loadImage(e.name);
        ASSERT_TRUE(img.isValid()) << e.name;
        EXPECT_EQ(img.getWidth(), e.width) << e.name;
        EXPECT_EQ(img.getHeight(), e.height) << e.name;
    }
}

TEST(Artwork, FontsAreTheThreeOpenSansWeights)
{
    const std::pair<const char*, const char*> fonts[] = {
        { "OpenSansLight_ttf", "Light" },
        { "OpenSansRegular_ttf", "Regular" },
        { "OpenSansSemibold_ttf", "Semibold" },
    };
    for (const auto& [name, style] : fonts)
    {
        const auto tf = loadFont(name);
        ASSERT_NE(tf, nullptr) << name;
        EXPECT_EQ(tf->getName(), "Open Sans") << name;
        EXPECT_EQ(tf->getStyle(), style) << name;

        juce::GlyphArrangement ga;
        ga.addLineOfText(juce::Font(tf).withHeight(20.0f), "Q", 0.0f, 0.0f);
        juce::Path glyph;
        ga.createPath(glyph);
        EXPECT_GT(glyph.getBounds().getHeight(), 5.0f) << name;
    }
}

TEST(Artwork, LampBaseIsOpaque)
{
    const auto img = loadImage("lamp_base_png");
    ASSERT_TRUE(img.isValid());
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            ASSERT_EQ(img.getPixelAt(x, y).getAlpha(), 255) << x << ", " << y;
}

// The lamp base is a square: its corners must match the panel under both lamps
// or the lamps show as patches.
TEST(Artwork, LampBaseCornersMatchThePanelUnderTheLamps)
{
    const auto lamp = loadImage("lamp_base_png");
    const auto panel = loadImage("background_png");
    ASSERT_TRUE(lamp.isValid());
    ASSERT_TRUE(panel.isValid());

    const auto corner = lamp.getPixelAt(0, 0);
    for (const auto origin : { juce::Point<int>(55, 531), juce::Point<int>(1001, 225) })
    {
        // The panel is at twice the design size: average the lamp's square.
        double r = 0, g = 0, b = 0;
        int n = 0;
        for (int y = origin.y * 2; y < (origin.y + 24) * 2; ++y)
            for (int x = origin.x * 2; x < (origin.x + 24) * 2; ++x)
            {
                const auto c = panel.getPixelAt(x, y);
                r += c.getRed();
                g += c.getGreen();
                b += c.getBlue();
                ++n;
            }
        EXPECT_NEAR(r / n, corner.getRed(), 4.0) << origin.toString();
        EXPECT_NEAR(g / n, corner.getGreen(), 4.0) << origin.toString();
        EXPECT_NEAR(b / n, corner.getBlue(), 4.0) << origin.toString();
    }
}

TEST(Artwork, SwitchStripsHaveDifferentOffAndOnFrames)
{
    for (const char* name : { "switch_horizontal_png", "switch_vertical_png" })
    {
        const auto img = loadImage(name);
        ASSERT_TRUE(img.isValid()) << name;
        const int frameHeight = img.getHeight() / 2;
        int differing = 0, visible = 0;
        for (int y = 0; y < frameHeight; ++y)
            for (int x = 0; x < img.getWidth(); ++x)
            {
                const auto off = img.getPixelAt(x, y), on = img.getPixelAt(x, y + frameHeight);
                differing += off != on;
                visible += off.getAlpha() > 0;
            }
        // Both frames show a switch, and the lever has moved between them.
        EXPECT_GT(visible, img.getWidth() * frameHeight / 2) << name;
        EXPECT_GT(differing, img.getWidth() * frameHeight / 10) << name;
    }
}

// The vertical switch draws 44 x 61 into 50 x 60: its last row is clipped, so
// it must not carry any of the picture.
TEST(Artwork, VerticalSwitchLeavesItsClippedRowEmpty)
{
    const auto img = loadImage("switch_vertical_png");
    ASSERT_TRUE(img.isValid());
    for (const int frameTop : { 0, 122 })
        for (int y = frameTop + 120; y < frameTop + 122; ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                EXPECT_EQ(img.getPixelAt(x, y).getAlpha(), 0) << x << ", " << y;
}

// The cap turns about its centre, so it must be round: clear corners, solid
// middle. Its pointer rests at -2.5 rad, so that the dial's turn of
// 2.5 - 0.6 k puts mode A at twelve o'clock, where the panel prints it.
TEST(Artwork, KnobCapIsRoundWithItsPointerAtTheRestAngle)
{
    const auto img = loadImage("knob_cap_png");
    ASSERT_TRUE(img.isValid());
    for (const auto p : { juce::Point<int>(0, 0), juce::Point<int>(247, 0), juce::Point<int>(0, 247), juce::Point<int>(247, 247) })
        EXPECT_EQ(img.getPixelAt(p.x, p.y).getAlpha(), 0);
    EXPECT_EQ(img.getPixelAt(124, 124).getAlpha(), 255);

    // Mean angle of the bright samples on a circle through the pointer.
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < 720; ++i)
    {
        const double a = juce::MathConstants<double>::twoPi * i / 720.0; // clockwise from twelve
        const int x = juce::roundToInt(124.0 + 70.0 * std::sin(a));
        const int y = juce::roundToInt(124.0 - 70.0 * std::cos(a));
        if (luminance(img.getPixelAt(x, y)) > 0.8f)
        {
            sum += a;
            ++count;
        }
    }
    ASSERT_GT(count, 0);
    const double rest = juce::MathConstants<double>::twoPi - 2.5;
    EXPECT_NEAR(sum / count, rest, 0.03);
    // Only the pointer is bright: a narrow spread of angles.
    EXPECT_LT(count, 30);
}

// The fader draws its cap at x = 0 with the track at x = 33: the cap must be
// centred on the track, at 66 pixels in the double-size picture.
TEST(Artwork, FaderCapIsCentredOnTheTrack)
{
    const auto img = loadImage("fader_cap_png");
    ASSERT_TRUE(img.isValid());
    const int row = 43;
    int left = -1, right = -1;
    for (int x = 0; x < img.getWidth(); ++x)
        if (img.getPixelAt(x, row).getAlpha() == 255)
        {
            if (left < 0)
                left = x;
            right = x;
        }
    ASSERT_GE(left, 0);
    EXPECT_NEAR((left + right) * 0.5, 66.0, 1.5);
    EXPECT_EQ(img.getPixelAt(66, row).getAlpha(), 255);
}

// The panel is drawn scaled to the window over a dark fill; it must cover the
// whole canvas.
TEST(Artwork, BackgroundIsOpaqueEverywhere)
{
    const auto img = loadImage("background_png");
    ASSERT_TRUE(img.isValid());
    for (int y = 0; y < img.getHeight(); y += 7)
        for (int x = 0; x < img.getWidth(); x += 7)
            ASSERT_EQ(img.getPixelAt(x, y).getAlpha(), 255) << x << ", " << y;
}
