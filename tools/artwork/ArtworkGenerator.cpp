// Draws every bitmap of the Quillmere editor and writes them as PNGs.
//
//   quillmere-artwork OUTPUT_DIR [--fonts DIR] [--preview FILE] [--preview-bounds FILE]
//
// The output is deterministic: all texture comes from fixed-seed generators and
// all text from the Open Sans files given (default: the repository's copies),
// never from system fonts. Positions come from the control table below, in
// design units of the 1530 x 1050 canvas; the panel image is drawn at twice
// that. --preview writes a 1530-wide composite with the controls drawn on top
// as the editor draws them; --preview-bounds adds their bounds in red.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#ifndef QUILLMERE_DEFAULT_FONT_DIR
 // Applies only when the build does not define the macro itself. main starts from this folder and
 // replaces it if --fonts is given.
 #define QUILLMERE_DEFAULT_FONT_DIR "resources/fonts"
#endif

using namespace juce;

namespace
{
//==============================================================================
// The editor's control layout (design units).

enum class Kind { modeDial, fader, bigKnob, smallKnob, hSwitch, vSwitch, lamp };

// One row of the layout. The table drives the housings, captions, headers, lower dividers, preview
// and clearance check, so moving a control means editing one row. group is nullptr for a control
// under no header, and onText is set only for horizontal switches. Groups are matched by their
// text, and the same text may occur in both the upper and the lower section; y tells the two
// apart.
struct Control
{
    Kind kind;
    int x, y, w, h;
    const char* caption;   // text by the control (fader: its sub-caption or header)
    const char* group;     // section header the control belongs to
    const char* onText;    // switches: the caption of the "on" side; captions[] holds "off"
};

// Switch captions starting with '#' are icons.
const Control controls[] =
{
    { Kind::modeDial,  132, 316, 141, 141, "",           "OSC.MODE", nullptr },
    { Kind::fader,     322, 242,  80, 289, "TUNE",       "TUNE",     nullptr },
    { Kind::fader,     442, 242,  80, 289, "DECAY",      "DECAY",    nullptr },
    { Kind::fader,     562, 242,  80, 289, "WIDTH",      "WIDTH",    nullptr },
    { Kind::fader,     682, 242,  80, 289, "SPEED",      "SWEEP",    nullptr },
    { Kind::fader,     802, 242,  80, 289, "RANGE",      "SWEEP",    nullptr },
    { Kind::fader,     922, 242,  80, 289, "SPEED",      "LFO",      nullptr },
    { Kind::fader,    1042, 242,  80, 289, "DEPTH",      "LFO",      nullptr },
    { Kind::fader,    1339, 242,  80, 289, "OUTPUT",     "OUTPUT",   nullptr },
    { Kind::hSwitch,   312, 524,  84,  50, "SOFT",       nullptr,    "CLICK" },
    { Kind::hSwitch,   552, 524,  84,  50, "FREE",       nullptr,    "SYNC" },
    { Kind::hSwitch,   792, 524,  84,  50, "UP",         nullptr,    "DOWN" },
    { Kind::hSwitch,  1032, 524,  84,  50, "#square",    nullptr,    "#triangle" },
    { Kind::hSwitch,  1182, 355,  84,  50, "OFF",        "S/H",      "ON" },
    { Kind::hSwitch,  1332, 524,  84,  50, "MONO",       nullptr,    "POLY" },
    { Kind::lamp,       55, 531,  24,  24, "TRIG.IND.",  nullptr,    nullptr },
    { Kind::lamp,     1001, 225,  24,  24, "",           "LFO",      nullptr },
    { Kind::bigKnob,    78, 604,  68,  80, "VELOCITY",   nullptr,    nullptr },
    { Kind::bigKnob,   198, 604,  68,  80, "NOTE VEL.",  nullptr,    nullptr },
    { Kind::bigKnob,   318, 604,  68,  80, "NOTE PITCH", nullptr,    nullptr },
    { Kind::bigKnob,   498, 604,  68,  80, "FREQ B",     nullptr,    nullptr },
    { Kind::bigKnob,   618, 604,  68,  80, "MOD B",      nullptr,    nullptr },
    { Kind::bigKnob,   738, 604,  68,  80, "FREQ C",     nullptr,    nullptr },
    { Kind::bigKnob,   858, 604,  68,  80, "FREQ D",     nullptr,    nullptr },
    { Kind::bigKnob,   978, 604,  68,  80, "EG D",       nullptr,    nullptr },
    { Kind::bigKnob,  1098, 604,  68,  80, "FREQ E",     nullptr,    nullptr },
    { Kind::bigKnob,  1218, 604,  68,  80, "MOD E",      nullptr,    nullptr },
    { Kind::bigKnob,  1338, 604,  68,  80, "FB E",       nullptr,    nullptr },
    { Kind::smallKnob,  91, 776,  48,  48, "FILTER",     "S/H",      nullptr },
    { Kind::smallKnob,  91, 866,  48,  48, "DECAY",      "S/H",      nullptr },
    { Kind::smallKnob, 166, 866,  48,  48, "PITCH",      "S/H",      nullptr },
    { Kind::smallKnob, 286, 776,  48,  48, "FILTER",     "LFO",      nullptr },
    { Kind::smallKnob, 286, 866,  48,  48, "DECAY",      "LFO",      nullptr },
    { Kind::smallKnob, 481, 776,  48,  48, "NOISE MIX",  "EXTRA",    nullptr },
    { Kind::smallKnob, 481, 866,  48,  48, "PITCHBEND",  "EXTRA",    nullptr },
    { Kind::smallKnob, 661, 776,  48,  48, "SPEED",      "ARPEGGIATOR", nullptr },
    { Kind::smallKnob, 736, 776,  48,  48, "REPEAT",     "ARPEGGIATOR", nullptr },
    { Kind::smallKnob, 811, 776,  48,  48, "OCT",        "ARPEGGIATOR", nullptr },
    { Kind::smallKnob, 961, 776,  48,  48, "FOLD",       "EFFECTS",  nullptr },
    { Kind::smallKnob,1036, 776,  48,  48, "DISTORT",    "EFFECTS",  nullptr },
    { Kind::smallKnob,1111, 776,  48,  48, "REDUX",      "EFFECTS",  nullptr },
    { Kind::smallKnob, 961, 866,  48,  48, "HI-PASS",    "EFFECTS",  nullptr },
    { Kind::smallKnob,1036, 866,  48,  48, "LOW",        "EFFECTS",  nullptr },
    { Kind::smallKnob,1111, 866,  48,  48, "HIGH",       "EFFECTS",  nullptr },
    { Kind::smallKnob,1261, 776,  48,  48, "DELAY L",    "DELAY",    nullptr },
    { Kind::smallKnob,1336, 776,  48,  48, "DELAY R",    "DELAY",    nullptr },
    { Kind::smallKnob,1411, 776,  48,  48, "FB",         "DELAY",    nullptr },
    { Kind::smallKnob,1261, 866,  48,  48, "HIGH",       "DELAY",    nullptr },
    { Kind::smallKnob,1336, 866,  48,  48, "MIX",        "DELAY",    nullptr },
    { Kind::vSwitch,   365, 866,  50,  60, "10X",        "LFO",      nullptr },
    { Kind::vSwitch,   668, 866,  50,  60, "SYNC",       "ARPEGGIATOR", nullptr },
    { Kind::vSwitch,   743, 866,  50,  60, "ACTIVE",     "ARPEGGIATOR", nullptr },
    { Kind::vSwitch,  1418, 866,  50,  60, "SYNC",       "DELAY",    nullptr },
};

// The preset bar's components (not parameters, but the panel frames them).
const Rectangle<int> presetNameBounds  { 525, 994, 480, 40 };
// The arrow bounds are small, so drawPanel puts both into one window: their union, 25 to 73
// across, grown by 9 at the sides and 7 above and below.
const Rectangle<int> readoutBounds     { 1080, 994, 400, 40 };
const Rectangle<int> previousBounds    { 25, 1005, 18, 20 };
const Rectangle<int> nextBounds        { 55, 1005, 18, 20 };

// Areas that open the About panel.
const Rectangle<int> logoArea     { 0, 0, 450, 140 };
// This area and the one above are only outlined in cyan in the bounds preview. The clearance check
// ignores them.
const Rectangle<int> wordMarkArea { 1150, 0, 340, 115 };

// Layout numbers are in these units unless a comment says pixels. The background is 3060 x 2100
// pixels, and the previews are 1530 x 1050.
constexpr int designWidth = 1530, designHeight = 1050;
constexpr float artScale = 2.0f;

//==============================================================================
// How the editor draws the controls, as far as the artwork depends on it.

constexpr float faderTrackCentre = 33.0f;   // track x inside the fader

// Fader: thumb y (fader units) for a position p, and the top of the cap image.
float faderThumbY (float h, double p)
{
    // H is the fader height without its bottom 28 units, and L is the thumb's travel. For h = 289,
    // H is 261 and L is 241, so p = 1 gives y = 20 and p = 0 gives y = 261. y grows downwards,
    // hence 1 - p.
    const float H = h - 28.0f, L = H - 20.0f;
    return (float) (L * (1.0 - p) + 20.0);
}

// Before the editor truncates it to whole units.
float faderCapTopExact (float h, double p)
{
    // The thumb position is compressed by L / (L + 16) and then moved up by 6. For h = 289 the cap
    // top runs from about 12.76 at p = 1 to about 238.75 at p = 0, a travel of about 226 units and
    // not the thumb's 241. The printed scale uses these values, so a change here moves the scale
    // and the preview cap together.
    const float H = h - 28.0f, L = H - 20.0f;
    return faderThumbY (h, p) * L / (L + 16.0f) + 10.0f - 16.0f;
}

// The cast drops the fraction, so the cap can sit up to one unit above the exact place: at p = 1
// and h = 289 it is 12 instead of 12.76.
int faderCapTop (float h, double p) { return (int) faderCapTopExact (h, p); }

constexpr float capLineY = 43.0f;   // the cap's centre line, in cap pixels

// Mode dial: the cap turns by 2.5 - 0.6 k radians about (62, 62). The pointer
// of our cap rests at -2.5 rad (a little past seven o'clock), so mode A
// points at twelve and F at about six, turning counter-clockwise.
constexpr float dialCapCentre = 62.0f;
// In design units, like the centre. The cap image is 248 px wide, so at half size it spans 124
// units and its middle falls at 62.
constexpr float dialCapRadius = 62.0f;
constexpr float capPointerRest = -2.5f;
float dialDirection (int k) { return capPointerRest + 2.5f - 0.6f * (float) k; }

//==============================================================================
// Palette.

const Colour panelBase      { 0xff2b2927 };
const Colour textHeader     { 0xffeeebe6 };
const Colour textCaption    { 0xffd9d5cf };
const Colour scaleColour    { 0xff9a968f };
const Colour orange         { 0xffd05a27 };

//==============================================================================
struct Fonts
{
    Typeface::Ptr light, regular, semibold;
    // The file contents are kept in members and not in locals of load, so the bytes are still
    // there after it returns.
    MemoryBlock lightData, regularData, semiboldData;

    // Tries all three files before judging the result, so that one run reports every file that
    // cannot be read. Returns false if any typeface is null.
    bool load (const File& dir)
    {
        auto loadOne = [&dir] (const char* name, MemoryBlock& data) -> Typeface::Ptr
        {
            auto f = dir.getChildFile (name);
            // An empty file counts as unreadable, so no typeface is created from zero bytes.
            if (! f.loadFileAsData (data) || data.getSize() == 0)
            {
                std::fprintf (stderr, "cannot read %s\n", f.getFullPathName().toRawUTF8());
                return nullptr;
            }
            return Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        };

        light    = loadOne ("OpenSans-Light.ttf", lightData);
        regular  = loadOne ("OpenSans-Regular.ttf", regularData);
        semibold = loadOne ("OpenSans-Semibold.ttf", semiboldData);
        return light != nullptr && regular != nullptr && semibold != nullptr;
    }
};

// Filled once by main before anything is drawn. headerFont, captionFont and drawPanel read it
// directly, so they must not be called before load has succeeded.
Fonts fonts;

// height is JUCE's font height, ascent plus descent, and not the height of a capital; capHeight
// measures that. tracking is extra spacing as a proportion of the font height, so 0.10 at height
// 25 adds 2.5 units per letter.
Font makeFont (const Typeface::Ptr& tf, float height, float tracking = 0.0f, float hScale = 1.0f)
{
    Font f (tf);
    f = f.withHeight (height);
    f.setExtraKerningFactor (tracking);
    f.setHorizontalScale (hScale);
    return f;
}

Path textPath (const Font& f, const String& text)
{
    // The line is laid out with its baseline at y = 0, so capitals have negative y. Callers
    // measure the outline and then move it into place.
    GlyphArrangement ga;
    ga.addLineOfText (f, text, 0.0f, 0.0f);
    Path p;
    ga.createPath (p);
    return p;
}

// Height of a capital letter, which every caption is centred on.
float capHeight (const Font& f)
{
    // Measured from the outline of an H, which has a flat top and stands on the baseline, so the
    // bounds are the capital height without any overshoot.
    return textPath (f, "H").getBounds().getHeight();
}

//==============================================================================
// Everything printed on the panel is recorded so that it can be checked
// against the control bounds.

struct Mark
{
    // Bounds of the ink in design units, since they are taken before the Graphics transform
    // doubles them. They can therefore be compared directly with the control table.
    Rectangle<float> box;
    String what;
};

// Filled while drawPanel runs, by drawText, drawWaveIcon and the fader scale, and read later by
// the bounds preview and checkClearances. The panel must be drawn exactly once per run: a second
// pass would add every mark again, and each would then be reported as overlapping its copy.
std::vector<Mark> marks;

// Says which part of the ink lies at x: its left edge, its middle or its right edge.
enum class Anchor { left, centre, right };

// Draws text whose capitals are vertically centred on cy; the ink is placed
// by the anchor at x. Returns the ink bounds.
Rectangle<float> drawText (Graphics& g, const Font& f, const String& text, Anchor anchor,
                           float x, float cy, Colour colour, bool record = true)
{
    // Placement works on the ink and not on the font's advance widths, so side bearings and the
    // tracking after the last letter do not push centred or right-aligned text off its mark.
    auto path = textPath (f, text);
    auto ink = path.getBounds();
    // A capital reaches from the baseline up by capHeight, and y grows downwards. With a cap
    // height of 14 and cy = 100 the baseline is 107 and the tops are at 93, centred on 100. The H
    // is used whatever the text is, so captions in a row share one baseline even if some contain
    // rounded letters or signs.
    const float baseline = cy + capHeight (f) * 0.5f;
    float dx = x - ink.getX();
    if (anchor == Anchor::centre)     dx = x - ink.getCentreX();
    else if (anchor == Anchor::right) dx = x - ink.getRight();

    path.applyTransform (AffineTransform::translation (dx, baseline));
    g.setColour (colour);
    g.fillPath (path);

    auto placed = path.getBounds();
    // The lettering in the top bar passes false and so takes no part in the clearance check.
    if (record)
        marks.push_back ({ placed, text });
    return placed;
}

// Shrinks a font horizontally until the text fits in maxWidth.
Font fitted (Font f, const String& text, float maxWidth)
{
    // The width is that of the ink, the same measure drawText places by and captionRoom limits.
    const float w = textPath (f, text).getBounds().getWidth();
    if (w > maxWidth)
    {
        // The new scale is multiplied into the old one, so a font that is already narrowed stays
        // in proportion. Text 80 wide in a room of 65 gets a factor of 0.8125. The height is
        // untouched, so narrowed captions still line up with their neighbours.
        f.setHorizontalScale (f.getHorizontalScale() * maxWidth / w);
        std::printf ("note: \"%s\" narrowed to %.0f%%\n", text.toRawUTF8(), 100.0 * maxWidth / w);
    }
    return f;
}

//==============================================================================
// Deterministic noise.

struct Lcg
{
    // The whole state of the generator, so the same seed and the same number of calls give the
    // same values on every run.
    uint32 state;
    explicit Lcg (uint32 seed) : state (seed) {}
    float next()   // uniform in [-0.5, 0.5)
    {
        // Unsigned arithmetic wraps at 2^32, which is the modulus this generator relies on.
        state = state * 1664525u + 1013904223u;
        // Only the upper 24 bits are used: they fit a float exactly and are less regular than the
        // low bits of such a generator. Dividing by 2^24 gives 0 up to just under 1. A state of
        // 0x80000000, for instance, gives 0.5 - 0.5 = 0.
        return (float) (state >> 8) / 16777216.0f - 0.5f;
    }
};

// A dark brushed-metal texture: horizontal streaks made of per-row random
// walks, a little grain, and a faint vignette.
void paintTexture (Image& img, Colour base, uint32 seed, float streakAmount, float grainAmount)
{
    // Opened for writing only, so the old pixels are not read. The loops below set every pixel,
    // fully opaque.
    Image::BitmapData bd (img, Image::BitmapData::writeOnly);
    // The order of the calls to rng is part of the result: one for the row tone, one for the start
    // of the walk, w for the walk, then w for the grain. Adding, removing or moving a call changes
    // the whole texture from there on.
    Lcg rng (seed);
    const int w = img.getWidth(), h = img.getHeight();
    std::vector<float> row ((size_t) w);

    float rowTone = 0.0f;
    for (int y = 0; y < h; ++y)
    {
        // Each row keeps 60% of the tone of the row above, so brightness drifts in soft bands
        // instead of jumping. The new part is within 0.8 either way, which keeps the tone within 2
        // levels.
        rowTone = rowTone * 0.6f + rng.next() * 1.6f;
        float walk = rng.next() * 4.0f;
        for (int x = 0; x < w; ++x)
        {
            // The factor just below 1 pulls the walk back to zero. Neighbouring pixels stay nearly
            // equal, which makes the streak, yet the walk cannot wander off: steps of at most
            // 0.275 keep it within about 34 levels, and in practice far closer.
            walk = walk * 0.992f + rng.next() * 0.55f;
            row[(size_t) x] = walk;
        }

        const float vy = (float) y / (float) h - 0.5f;
        for (int x = 0; x < w; ++x)
        {
            const float vx = (float) x / (float) w - 0.5f;
            // Zero in the middle and strongest in the corners. With vx and vy both 0.5 it is -10 *
            // (0.15 + 0.25) = -4 levels. The weight of 0.6 makes the sides darken less than the
            // top and bottom.
            const float vignette = -10.0f * (vx * vx * 0.6f + vy * vy);
            const float v = rowTone + row[(size_t) x] * streakAmount + rng.next() * grainAmount + vignette;

            // One offset v is added to all three channels, so the texture changes brightness and
            // hardly the hue. The clamp matters because a dark base could otherwise fall below 0
            // and wrap to a bright value in the uint8.
            auto ch = [v] (uint8 c) { return (uint8) jlimit (0, 255, roundToInt ((float) c + v)); };
            bd.setPixelColour (x, y, Colour (ch (base.getRed()), ch (base.getGreen()), ch (base.getBlue())));
        }
    }
}

//==============================================================================
// Panel pieces, in design units.

// A recessed section: darker fill, dark rim, light lower lip.
void drawFrame (Graphics& g, Rectangle<float> r, float radius, float darkness)
{
    // The light outline, 1.2 lower, goes on before the dark rim, so the rim covers it where they
    // cross and a thin highlight is left below the lower edge.
    g.setColour (Colours::black.withAlpha (darkness));
    g.fillRoundedRectangle (r, radius);
    g.setColour (Colours::white.withAlpha (0.07f));
    g.drawRoundedRectangle (r.translated (0.0f, 1.2f).reduced (0.5f), radius, 1.2f);
    g.setColour (Colours::black.withAlpha (0.6f));
    g.drawRoundedRectangle (r.reduced (0.5f), radius, 1.2f);
}

// An engraved vertical line.
void drawGroove (Graphics& g, float x, float y0, float y1)
{
    // The dark line is centred on x and the light one starts where it ends, at x + 0.6. Together
    // they cover x - 0.6 to x + 1.8.
    g.setColour (Colours::black.withAlpha (0.55f));
    g.fillRect (x - 0.6f, y0, 1.2f, y1 - y0);
    g.setColour (Colours::white.withAlpha (0.07f));
    g.fillRect (x + 0.6f, y0, 1.2f, y1 - y0);
}

void drawScrew (Graphics& g, Point<float> c, float r, float slotAngle)
{
    // A slightly larger disc set 0.8 lower, so that a thin shadow shows mostly under the head.
    g.setColour (Colours::black.withAlpha (0.5f));
    g.fillEllipse (c.x - r - 0.5f, c.y - r + 0.8f, 2 * r + 1.0f, 2 * r + 1.0f);
    ColourGradient cg (Colour (0xff8d8a85), c.x - r * 0.6f, c.y - r * 0.6f,
                       Colour (0xff3a3835), c.x + r * 0.7f, c.y + r * 0.8f, true);
    g.setGradientFill (cg);
    g.fillEllipse (c.x - r, c.y - r, 2 * r, 2 * r);
    Path slot;
    // The slot is built around the origin so that the rotation turns it about its own middle; only
    // then is it moved to c. The angle is in radians.
    slot.addRectangle (-r * 0.75f, -r * 0.13f, r * 1.5f, r * 0.26f);
    slot.applyTransform (AffineTransform::rotation (slotAngle).translated (c));
    g.setColour (Colour (0xff1c1b1a));
    g.fillPath (slot);
}

// The Pellowick mark: a ring around a flame on its wick.
void drawMakerMark (Graphics& g, Point<float> c, float r)
{
    // All measures are fractions of r, so the mark scales as a whole. The ring's stroke is centred
    // on r and reaches 5.5% of r further out.
    g.setColour (orange);
    g.drawEllipse (c.x - r, c.y - r, 2 * r, 2 * r, r * 0.11f);

    Path flame;
    // For r = 40 at c.y = 72, the flame is 42 high, with its tip at about 46 and its base just
    // above 84.6. The three curves are symmetrical about c.x, so a change to one side's control
    // points needs the same change on the other.
    const float fh = r * 1.05f, fw = r * 0.42f;
    const float top = c.y - fh * 0.62f, bottom = c.y + fh * 0.30f;
    flame.startNewSubPath (c.x, top);
    flame.cubicTo (c.x + fw * 0.35f, top + fh * 0.25f, c.x + fw, bottom - fh * 0.35f, c.x + fw * 0.55f, bottom - fh * 0.08f);
    flame.cubicTo (c.x + fw * 0.35f, bottom + fh * 0.02f, c.x - fw * 0.35f, bottom + fh * 0.02f, c.x - fw * 0.55f, bottom - fh * 0.08f);
    flame.cubicTo (c.x - fw, bottom - fh * 0.35f, c.x - fw * 0.35f, top + fh * 0.25f, c.x, top);
    flame.closeSubPath();
    g.setColour (textHeader);
    g.fillPath (flame);

    // The hollow inside the flame.
    Path inner;
    // Placed from the bottom up: it ends 5% of fh above the flame's base and is 42% as high and
    // wide. It is filled with the ring's orange over the pale flame, not cut out.
    const float ih = fh * 0.42f, iw = fw * 0.42f, itop = bottom - fh * 0.05f - ih;
    inner.startNewSubPath (c.x, itop);
    inner.cubicTo (c.x + iw, itop + ih * 0.45f, c.x + iw, itop + ih, c.x, itop + ih);
    inner.cubicTo (c.x - iw, itop + ih, c.x - iw, itop + ih * 0.45f, c.x, itop);
    inner.closeSubPath();
    g.setColour (orange);
    g.fillPath (inner);

    // The wick.
    g.setColour (textHeader);
    // Starts slightly above the flame's base so that the two pale shapes join without a gap.
    g.fillRoundedRectangle (c.x - r * 0.045f, bottom - fh * 0.02f, r * 0.09f, r * 0.34f, r * 0.04f);
}

void drawWaveIcon (Graphics& g, bool triangle, float cx, float cy)
{
    // Both shapes show one full cycle in a 30 x 13 box centred on (cx, cy). The triangle starts on
    // the centre line; the square starts low and ends with a rising edge.
    const float w = 30.0f, h = 13.0f;
    const float x0 = cx - w * 0.5f, y0 = cy - h * 0.5f;
    Path p;
    if (triangle)
    {
        p.startNewSubPath (x0, cy);
        p.lineTo (x0 + w * 0.25f, y0);
        p.lineTo (x0 + w * 0.75f, y0 + h);
        p.lineTo (x0 + w, cy);
    }
    else
    {
        p.startNewSubPath (x0, y0 + h);
        p.lineTo (x0, y0);
        p.lineTo (x0 + w * 0.5f, y0);
        p.lineTo (x0 + w * 0.5f, y0 + h);
        p.lineTo (x0 + w, y0 + h);
        p.lineTo (x0 + w, y0);
    }
    g.setColour (textCaption);
    g.strokePath (p, PathStrokeType (2.4f, PathStrokeType::mitered, PathStrokeType::square));
    // The path's bounds follow the middle of the stroke, so they are grown by 1.2, half of the 2.4
    // line width, to cover the ink.
    marks.push_back ({ p.getBounds().expanded (1.2f), triangle ? "triangle icon" : "square icon" });
}

// A recessed window for the preset bar's texts.
void drawDisplayWindow (Graphics& g, Rectangle<float> r)
{
    // The window drawn next covers all of this shape except the lowest 1.2 units, which remain as
    // a lit lower lip.
    g.setColour (Colours::white.withAlpha (0.10f));
    g.fillRoundedRectangle (r.translated (0.0f, 1.2f), 5.0f);
    ColourGradient cg (Colour (0xff121110), r.getX(), r.getY(),
                       Colour (0xff1d1c1a), r.getX(), r.getBottom(), false);
    g.setGradientFill (cg);
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (Colours::black.withAlpha (0.7f));
    g.drawRoundedRectangle (r.reduced (0.5f), 5.0f, 1.0f);
}

Rectangle<float> boundsOf (const Control& c)
{
    return Rectangle<int> (c.x, c.y, c.w, c.h).toFloat();
}

// The track lies left of the middle of the 80-unit bounds, at 33 and not 40, so captions and slots
// use this and not the centre of the bounds.
float faderCentreX (const Control& c) { return (float) c.x + faderTrackCentre; }

// Horizontal centre of a control as the eye sees it.
float visualCentreX (const Control& c)
{
    // The bounds can be larger than what is seen. The dial's 141 units include its shadow, while
    // the cap is centred at 62. A vertical switch is 50 wide but its image is 44, so its middle is
    // at 22. Captions centred on the bounds would look off to one side.
    switch (c.kind)
    {
        case Kind::fader:    return faderCentreX (c);
        case Kind::modeDial: return (float) c.x + dialCapCentre;
        // Integer half, as for the knob face in drawPanel and the knob in drawPreview, so all
        // three share one centre.
        case Kind::bigKnob:  return (float) c.x + (float) (c.w / 2);
        case Kind::vSwitch:  return (float) c.x + 22.0f;
        default:             return (float) c.x + (float) c.w * 0.5f;
    }
}

//==============================================================================
// Layout of the panel's own furniture.

constexpr float topBarBottom      = 150.0f;
// The frames must enclose their control rows: the upper one holds everything from y = 225 to the
// switches ending at 574, and the lower one the two rows from 776 to 926. The large knobs sit
// between the frames.
constexpr float upperTop          = 162.0f;
constexpr float upperBottom       = 590.0f;
// Lower edge of the header band. Headers are centred between the section's top and this line: (162
// + 212) / 2 = 187.
constexpr float upperBandBottom   = 212.0f;
constexpr float lowerTop          = 712.0f;
constexpr float lowerBottom       = 956.0f;
// Puts the lower headers at (712 + 750) / 2 = 731. The first row's captions are centred at 776 -
// 14 = 762, so there is little room to move this line down.
constexpr float lowerBandBottom   = 750.0f;
constexpr float bottomBarTop      = 986.0f;
constexpr float frameLeft         = 16.0f;
constexpr float frameRight        = 1514.0f;

constexpr float headerHeight  = 25.0f;
constexpr float captionHeight = 21.0f;
constexpr float letterHeight  = 24.0f;

// Built on each call from the loaded typeface, so it is valid only after fonts.load. drawPanel
// keeps one copy for its loops.
Font headerFont()  { return makeFont (fonts.semibold, headerHeight, 0.10f); }
Font captionFont() { return makeFont (fonts.semibold, captionHeight, 0.05f); }

// Column extents of the lower section, one per header, left to right.
struct Column { String header; float lo, hi; };

// Derived from the table, so a control added to a lower group widens its column and moves the
// header and dividers with it.
std::vector<Column> lowerColumns()
{
    std::vector<Column> cols;
    for (auto& c : controls)
    {
        // The test on y is needed because S/H and LFO also name groups in the upper section;
        // without it their controls there would stretch the lower columns.
        if (c.group == nullptr || (float) c.y < lowerTop)
            continue;
        // A vertical switch counts with the 44 units its image covers, not its 50-unit bounds. The
        // DELAY column thus ends at 1418 + 44 = 1462, beyond its last knob, which ends at 1459.
        const float lo = (float) c.x, hi = (float) (c.x + (c.kind == Kind::vSwitch ? 44 : c.w));
        auto it = std::find_if (cols.begin(), cols.end(), [&c] (const Column& col) { return col.header == c.group; });
        if (it == cols.end())
            cols.push_back ({ c.group, lo, hi });
        else
        {
            it->lo = jmin (it->lo, lo);
            it->hi = jmax (it->hi, hi);
        }
    }
    // lowerDividers pairs each column with the next, so they must run from left to right whatever
    // the order of the table.
    std::sort (cols.begin(), cols.end(), [] (const Column& a, const Column& b) { return a.lo < b.lo; });
    return cols;
}

// Each divider lies halfway between the right edge of one column and the left edge of the next,
// rounded to a whole unit. S/H ends at 214 and LFO starts at 286, which gives 250. The result has
// one entry fewer than there are columns, and none for a single column.
std::vector<float> lowerDividers()
{
    std::vector<float> xs;
    const auto cols = lowerColumns();
    for (size_t i = 1; i < cols.size(); ++i)
        xs.push_back (std::round ((cols[i - 1].hi + cols[i].lo) * 0.5f));
    return xs;
}

// The widest a caption centred under or over c may be: clear of the captions
// of its neighbours in the same row and of the lower section's dividers.
float captionRoom (const Control& c)
{
    const float cx = visualCentreX (c);
    // Stands for no limit. A control with no neighbour in its row and no divider keeps this value,
    // and fitted then leaves its font alone.
    float room = 1e9f;
    for (auto& o : controls)
        if (&o != &c && o.kind != Kind::fader && o.kind != Kind::modeDial
            && std::abs ((float) (o.y - c.y)) < 30.0f)
            room = jmin (room, std::abs (visualCentreX (o) - cx) - 10.0f);
    // A centred caption grows equally to both sides, so the nearer divider limits half its width.
    // The LFO FILTER knob has its centre at 310 and a divider at 250, so it may be 2 * (60 - 8) =
    // 104 wide. For neighbours the distance less 10 is enough, because both captions obey it:
    // knobs 75 apart get 65 each, which leaves a gap of 10.
    if ((float) c.y > lowerTop)
        for (float x : lowerDividers())
            room = jmin (room, 2.0f * (std::abs (x - cx) - 8.0f));
    return room;
}

//==============================================================================
void drawPanel (Graphics& g)
{
    // Drawing goes from back to front: bars, frames and bands, housings, headers, dividers, and
    // last the captions and scales. The caller has already painted the texture and set the scale
    // to design units.
    const float W = (float) designWidth;

    // Top bar: a darker strip with the maker's mark and the word mark.
    {
        ColourGradient cg (Colour (0xff1b1a19), 0, 0, Colour (0xff141312), 0, topBarBottom, false);
        g.setGradientFill (cg);
        // The gradient is not quite opaque, so the brushed texture underneath stays faintly
        // visible in the bar.
        g.setOpacity (0.9f);
        g.fillRect (0.0f, 0.0f, W, topBarBottom);
        g.setOpacity (1.0f);
        g.setColour (Colours::black.withAlpha (0.8f));
        // A dark line ending at the bar's edge and a light one starting there make the strip look
        // like a step in the metal.
        g.fillRect (0.0f, topBarBottom - 1.5f, W, 1.5f);
        g.setColour (Colours::white.withAlpha (0.09f));
        g.fillRect (0.0f, topBarBottom, W, 1.2f);

        drawMakerMark (g, { 82.0f, 72.0f }, 40.0f);
        const auto maker = makeFont (fonts.regular, 40.0f, 0.26f);
        drawText (g, maker, "PELLOWICK", Anchor::left, 142.0f, 72.0f, textHeader, false);

        const auto word = makeFont (fonts.light, 66.0f, 0.16f);
        // The returned ink bounds place the two items below: the subtitle ends at the word's right
        // edge, and the orange rule starts at its left edge. They follow if the word's font or
        // position changes.
        auto wm = drawText (g, word, "QUILLMERE", Anchor::right, 1476.0f, 60.0f, textHeader, false);
        const auto sub = makeFont (fonts.semibold, 16.5f, 0.36f);
        drawText (g, sub, "PERCUSSION SYNTHESIZER", Anchor::right, wm.getRight(), 100.0f,
                  textHeader.withAlpha (0.72f), false);
        g.setColour (orange);
        g.fillRect (wm.getX(), 99.0f - 1.2f, 46.0f, 2.4f);

        drawScrew (g, { 1510.0f, 22.0f }, 6.0f, 0.7f);
        drawScrew (g, { 20.0f, 22.0f }, 6.0f, 2.1f);
        drawScrew (g, { 20.0f, 128.0f }, 6.0f, 1.2f);
        drawScrew (g, { 1510.0f, 128.0f }, 6.0f, 0.3f);
    }

    // Bottom bar: lighter, carrying the preset bar's windows.
    {
        ColourGradient cg (Colour (0xff45423e), 0, bottomBarTop, Colour (0xff37342f), 0, (float) designHeight, false);
        g.setGradientFill (cg);
        // As in the top bar, a little transparency lets the texture through.
        g.setOpacity (0.92f);
        g.fillRect (0.0f, bottomBarTop, W, (float) designHeight - bottomBarTop);
        g.setOpacity (1.0f);
        g.setColour (Colours::black.withAlpha (0.7f));
        g.fillRect (0.0f, bottomBarTop - 1.5f, W, 1.5f);
        g.setColour (Colours::white.withAlpha (0.14f));
        g.fillRect (0.0f, bottomBarTop, W, 1.2f);

        // The windows are larger than the components, 8 units at each side and 2 above and below,
        // so the text does not touch the rim.
        drawDisplayWindow (g, presetNameBounds.toFloat().expanded (8.0f, 2.0f));
        drawDisplayWindow (g, readoutBounds.toFloat().expanded (8.0f, 2.0f));
        drawDisplayWindow (g, previousBounds.toFloat().getUnion (nextBounds.toFloat()).expanded (9.0f, 7.0f));
        g.setColour (Colours::black.withAlpha (0.45f));
        // Midway between the arrows, (43 + 55) / 2 = 49, for the line that splits their shared
        // window.
        const float midX = (float) (previousBounds.getRight() + nextBounds.getX()) * 0.5f;
        g.fillRect (midX - 0.6f, (float) previousBounds.getY() - 3.0f, 1.2f, (float) previousBounds.getHeight() + 6.0f);
    }

    // Upper and lower sections.
    const Rectangle<float> upper (frameLeft, upperTop, frameRight - frameLeft, upperBottom - upperTop);
    const Rectangle<float> lower (frameLeft, lowerTop, frameRight - frameLeft, lowerBottom - lowerTop);
    for (auto r : { upper, lower })
        drawFrame (g, r, 9.0f, 0.26f);

    auto drawBand = [&g] (Rectangle<float> frame, float bandBottom)
    {
        Path band;
        // The band is inset by 1.5 to leave the frame's rim uncovered, and its radius is smaller
        // by the same amount, 9 - 1.5 = 7.5, so the curves stay parallel. Only the two top corners
        // are round; the lower edge is straight because it meets the dividing line.
        band.addRoundedRectangle (frame.getX() + 1.5f, frame.getY() + 1.5f, frame.getWidth() - 3.0f,
                                  bandBottom - frame.getY() - 1.5f, 7.5f, 7.5f, true, true, false, false);
        g.setColour (Colours::black.withAlpha (0.22f));
        g.fillPath (band);
        g.setColour (Colours::black.withAlpha (0.5f));
        g.fillRect (frame.getX() + 1.5f, bandBottom - 0.6f, frame.getWidth() - 3.0f, 1.2f);
        g.setColour (Colours::white.withAlpha (0.06f));
        g.fillRect (frame.getX() + 1.5f, bandBottom + 0.6f, frame.getWidth() - 3.0f, 1.2f);
    };
    drawBand (upper, upperBandBottom);
    drawBand (lower, lowerBandBottom);

    const auto hFont = headerFont();
    const auto cFont = captionFont();
    const float upperHeaderY = (upperTop + upperBandBottom) * 0.5f;
    const float lowerHeaderY = (lowerTop + lowerBandBottom) * 0.5f;

    // Housings under the controls: fader slots, knob faces.
    for (auto& c : controls)
    {
        if (c.kind == Kind::fader)
        {
            const float cx = faderCentreX (c);
            const float H = (float) c.h - 28.0f;
            // Runs from 14 below the fader's top to 8 below the thumb's lowest point, so it
            // reaches past the travel at both ends: for h = 289, offsets 14 to 269 around a travel
            // of 20 to 261. It is 12 wide, which leaves a margin around the 6-unit track drawn in
            // it.
            auto slot = Rectangle<float> (cx - 6.0f, (float) c.y + 14.0f, 12.0f, H - 14.0f + 8.0f);
            g.setColour (Colours::white.withAlpha (0.08f));
            g.fillRoundedRectangle (slot.translated (0.0f, 1.2f), 6.0f);
            g.setColour (Colour (0xff0a0a0a));
            g.fillRoundedRectangle (slot, 6.0f);
        }
        else if (c.kind == Kind::bigKnob || c.kind == Kind::smallKnob)
        {
            // Half the width serves for both directions, because a large knob's bounds are 80 high
            // but the knob sits in the upper 68.
            const float m = (float) (c.w / 2);
            // Chosen to end beneath the ring drawn over the face. In drawPreview the ring covers
            // radii 21 to 24 on a large knob and 20 to 23 on a small one, so 21.5 and 20.5 leave
            // no gap and no rim outside it.
            const float r = c.kind == Kind::bigKnob ? 21.5f : 20.5f;
            const Point<float> centre ((float) c.x + m, (float) c.y + m);
            ColourGradient cg (Colour (0xff3b3936), centre.x - r * 0.5f, centre.y - r * 0.6f,
                               Colour (0xff151413), centre.x + r * 0.4f, centre.y + r * 0.9f, true);
            g.setGradientFill (cg);
            g.fillEllipse (centre.x - r, centre.y - r, 2 * r, 2 * r);
        }
    }

    // Upper section headers. Groups of more than one control get a bracket.
    {
        // Names already drawn. A group has several rows in the table but gets one header, placed
        // when its first row comes up.
        StringArray done;
        for (auto& c : controls)
        {
            // Rows of the lower section are skipped without being added to the list. Their headers
            // come from lowerColumns.
            if (c.group == nullptr || done.contains (c.group) || (float) c.y > upperBottom)
                continue;
            done.add (c.group);

            // Extents of the control centres, not their edges. Only controls of the same kind as
            // the group's first row count, so the LFO header is set by its two faders and not by
            // the lamp next to it.
            float lo = 1e9f, hi = -1e9f;
            int n = 0;
            for (auto& o : controls)
                if (o.group != nullptr && String (o.group) == c.group && (float) o.y < upperBottom
                    && o.kind == c.kind)
                {
                    lo = jmin (lo, visualCentreX (o));
                    hi = jmax (hi, visualCentreX (o));
                    ++n;
                }

            const float cx = (lo + hi) * 0.5f;
            auto ink = drawText (g, hFont, c.group, Anchor::centre, cx, upperHeaderY, textHeader);

            if (n > 1)
            {
                // The bracket reaches 30 beyond the outer centres. For SWEEP, with centres at 715
                // and 835, it runs from 685 to 865 with the header at 775, and the line is broken
                // 12 units either side of the ink. The short uprights point down to the controls.
                const float l = lo - 30.0f, r = hi + 30.0f, gap = 12.0f;
                g.setColour (scaleColour);
                g.fillRect (l, upperHeaderY - 0.7f, ink.getX() - gap - l, 1.4f);
                g.fillRect (ink.getRight() + gap, upperHeaderY - 0.7f, r - ink.getRight() - gap, 1.4f);
                g.fillRect (l, upperHeaderY - 0.7f, 1.4f, 9.0f);
                g.fillRect (r - 1.4f, upperHeaderY - 0.7f, 1.4f, 9.0f);
            }
        }
    }

    // Upper section dividers between the groups.
    for (float x : { 297.0f, 662.0f, 902.0f, 1152.0f, 1297.0f })
        drawGroove (g, x, upperBandBottom + 10.0f, 510.0f);

    // Lower section: headers centred over each column, dividers between them.
    for (auto& col : lowerColumns())
        drawText (g, hFont, col.header, Anchor::centre, (col.lo + col.hi) * 0.5f, lowerHeaderY, textHeader);
    // Shorter than the frame by 6 at both ends, so the groove stops before the rim. It does cross
    // the header band and so separates the headers too.
    for (float x : lowerDividers())
        drawGroove (g, x, lowerTop + 6.0f, lowerBottom - 6.0f);

    // Middle row: one divider between the note controls and the sound models.
    drawGroove (g, 442.0f, 604.0f, 700.0f);

    // Captions and scales of each control.
    for (auto& c : controls)
    {
        const auto b = boundsOf (c);
        switch (c.kind)
        {
            case Kind::modeDial:
            {
                // The centre of the cap, not of the bounds, which are larger because of the
                // shadow.
                const Point<float> centre (b.getX() + dialCapCentre, b.getY() + dialCapCentre);
                const auto lf = makeFont (fonts.semibold, letterHeight);
                for (int k = 0; k < 6; ++k)
                {
                    const float a = dialDirection (k);
                    // The angle is measured clockwise from the top and y grows downwards, so x is
                    // the sine and y the negated cosine. Angle 0 gives (0, -1), straight up.
                    const Point<float> dir (std::sin (a), -std::cos (a));
                    g.setColour (scaleColour);
                    Path tick;
                    // From the middle outwards: the cap ends at 62, the tick runs from 71 to 89,
                    // and the letter is centred at 106. The order and gaps must hold, or ticks
                    // disappear under the cap or run into letters.
                    tick.startNewSubPath (centre + dir * (dialCapRadius + 9.0f));
                    tick.lineTo (centre + dir * (dialCapRadius + 27.0f));
                    g.strokePath (tick, PathStrokeType (2.6f, PathStrokeType::mitered, PathStrokeType::butt));
                    const auto p = centre + dir * 106.0f;
                    drawText (g, lf, String::charToString ((juce_wchar) ('A' + k)), Anchor::centre, p.x, p.y, textHeader);
                }
                break;
            }

            case Kind::fader:
            {
                // Sub-caption for grouped faders; the header names single ones.
                if (String (c.caption) != c.group)
                    drawText (g, cFont, c.caption, Anchor::centre, faderCentreX (c), 232.0f, textCaption);

                // Scale at the cap's centre line, from p = 1 (top) to p = 0.
                for (int i = 0; i <= 10; ++i)
                {
                    const double p = 1.0 - i / 10.0;
                    // The exact cap position is used, not the truncated one, so the lines are
                    // evenly spaced, about 22.6 units apart. For a fader at y = 242 the top line
                    // is at 242 + 12.76 + 21.5, about 276.3, and the lowest at about 502.3.
                    const float yLine = b.getY() + faderCapTopExact ((float) c.h, p) + capLineY * 0.5f;
                    // Long lines at i = 0, 5 and 10, that is at both ends and the middle.
                    const bool major = (i % 5) == 0;
                    // All lines end 4 units left of the fader's bounds and grow to the left, so
                    // their lengths differ only at the outer end and none touches the control.
                    const float x1 = b.getX() - 4.0f, x0 = x1 - (major ? 15.0f : 9.0f);
                    g.setColour (major ? textCaption : scaleColour);
                    g.fillRect (x0, yLine - (major ? 0.9f : 0.7f), x1 - x0, major ? 1.8f : 1.4f);
                    marks.push_back ({ Rectangle<float> (x0, yLine - 1.0f, x1 - x0, 2.0f), "scale" });
                }
                break;
            }

            case Kind::hSwitch:
            {
                const float cy = b.getCentreY();
                const String off (c.caption), on (c.onText);
                // Only the first character of the off caption is looked at. Any caption starting
                // with the sign gives the square on the left and the triangle on the right; the
                // words after the sign are not read.
                if (off.startsWithChar ('#'))
                {
                    // With the icon centred 25 units out and 16.2 wide to each side, the gap to
                    // the switch is 8.8, close to the 9 used for text.
                    drawWaveIcon (g, false, b.getX() - 25.0f, cy);
                    drawWaveIcon (g, true, b.getRight() + 25.0f, cy);
                }
                else
                {
                    drawText (g, cFont, off, Anchor::right, b.getX() - 9.0f, cy, textCaption);
                    drawText (g, cFont, on, Anchor::left, b.getRight() + 9.0f, cy, textCaption);
                }
                break;
            }

            case Kind::lamp:
                // One of the lamps has an empty caption. The test keeps empty text out of the path
                // measurements and the list of marks.
                if (String (c.caption).isNotEmpty())
                    drawText (g, cFont, c.caption, Anchor::centre, b.getCentreX(), b.getY() - 15.0f, textCaption);
                break;

            case Kind::bigKnob:
                // Below the control, while the small knobs and vertical switches have theirs
                // above. The caption is narrowed first if captionRoom gives it less than its
                // natural width.
                drawText (g, fitted (cFont, c.caption, captionRoom (c)), c.caption, Anchor::centre,
                          visualCentreX (c), b.getBottom() + 10.0f, textCaption);
                break;

            case Kind::smallKnob:
            case Kind::vSwitch:
                drawText (g, fitted (cFont, c.caption, captionRoom (c)), c.caption, Anchor::centre,
                          visualCentreX (c), b.getY() - 14.0f, textCaption);
                break;
        }
    }
}

//==============================================================================
// The control images, in pixels.

Image makeKnobCap()
{
    // Twice the 124 units of the dial's cap. The centre of the image must stay the centre of the
    // cap, because the image is rotated about it.
    const int size = 248;
    Image img (Image::ARGB, size, size, true);
    Graphics g (img);
    const float c = size * 0.5f;

    // Knurled skirt.
    const float rOuter = 122.5f, rFace = 101.0f;
    // The radius of 122.5 leaves 1.5 pixels to the edge of the image, so the smoothed rim is not
    // cut off.
    g.setColour (Colour (0xff161514));
    g.fillEllipse (c - rOuter, c - rOuter, 2 * rOuter, 2 * rOuter);
    {
        const int ridges = 48;
        for (int i = 0; i < ridges; ++i)
        {
            const float a0 = MathConstants<float>::twoPi * (float) i / ridges;
            // Each of the 48 ridges takes half of its 7.5 degree step, so ridges and gaps are
            // equally wide.
            const float a1 = a0 + MathConstants<float>::twoPi * 0.5f / ridges;
            Path ridge;
            // The last argument is the inner radius as a fraction of this segment's own outer
            // radius, 120, not of rOuter. 104 / 120 puts the inner end at 104, just outside the
            // face.
            ridge.addPieSegment (c - rOuter + 2.5f, c - rOuter + 2.5f, 2 * rOuter - 5.0f, 2 * rOuter - 5.0f,
                                 a0, a1, (rFace + 3.0f) / (rOuter - 2.5f));
            g.setColour (Colour (0xff2e2c2a));
            g.fillPath (ridge);
        }
    }
    // A ring of shade over the skirt, the same all round so it survives rotation.
    {
        ColourGradient cg (Colours::transparentBlack, c, c, Colours::black.withAlpha (0.55f), c + rOuter, c, true);
        // Keeps the gradient clear from the centre to just past the face, at 103 / 122.5 or about
        // 0.84 of the radius. The shade then builds up over the skirt alone.
        cg.addColour ((rFace + 2.0f) / rOuter, Colours::transparentBlack);
        g.setGradientFill (cg);
        g.fillEllipse (c - rOuter, c - rOuter, 2 * rOuter, 2 * rOuter);
    }

    // Face: spun metal (concentric rings), lighter towards the middle.
    {
        ColourGradient cg (Colour (0xff55524e), c, c, Colour (0xff302e2b), c + rFace, c, true);
        g.setGradientFill (cg);
        g.fillEllipse (c - rFace, c - rFace, 2 * rFace, 2 * rFace);

        // A fixed seed of its own, so the rings come out the same on every run. The sign of each
        // value chooses light or dark and its size the strength, at most 5% opacity.
        Lcg rng (0x71c0u);
        for (float r = 2.0f; r < rFace - 1.0f; r += 1.0f)
        {
            const float v = rng.next();
            g.setColour ((v > 0 ? Colours::white : Colours::black).withAlpha (std::abs (v) * 0.10f));
            g.drawEllipse (c - r, c - r, 2 * r, 2 * r, 1.0f);
        }
        g.setColour (Colour (0xff6e6b66));
        g.drawEllipse (c - rFace + 1.0f, c - rFace + 1.0f, 2 * rFace - 2.0f, 2 * rFace - 2.0f, 2.0f);
        g.setColour (Colour (0xff121110));
        g.drawEllipse (c - rFace - 1.5f, c - rFace - 1.5f, 2 * rFace + 3.0f, 2 * rFace + 3.0f, 2.0f);
    }

    // Pointer at its rest angle: a light line over the face and a notch in the skirt.
    {
        // Applied to shapes drawn around the origin pointing straight up: first turned, then moved
        // to the middle of the image. The reverse order would swing them round the image's corner.
        const auto rot = AffineTransform::rotation (capPointerRest).translated (c, c);
        Path line;
        // Covers radii 93 down to 30, so the line stays inside the face and leaves the hub free.
        line.addRoundedRectangle (-5.0f, -rFace + 8.0f, 10.0f, rFace - 38.0f, 4.0f);
        g.setColour (Colours::black.withAlpha (0.35f));
        g.fillPath (line, AffineTransform::translation (0.0f, 2.0f).followedBy (rot));
        g.setColour (Colour (0xfff2efe9));
        g.fillPath (line, rot);

        Path notch;
        // From just inside the skirt's rim to one pixel within the face's edge, so it joins the
        // face without a gap.
        notch.addRectangle (-3.5f, -rOuter + 1.0f, 7.0f, rOuter - rFace);
        g.setColour (orange);
        g.fillPath (notch, rot);
    }
    return img;
}

// A soft shadow under the cap, falling towards the lower right.
Image makeKnobShadow()
{
    // Twice the mode dial's 141 units. The shadow and the cap are both drawn from the control's
    // top left corner, so the extra 34 pixels all lie to the right and below, where the shadow
    // falls.
    const int size = 282;
    Image img (Image::ARGB, size, size, true);
    Image::BitmapData bd (img, Image::BitmapData::writeOnly);
    const float capR = 122.5f;

    auto smooth = [] (float e0, float e1, float x)
    {
        // Smoothstep: 0 up to e0, 1 from e1 on, and level at both ends, so the shadow's edge shows
        // no visible ring. e0 and e1 must differ.
        const float t = jlimit (0.0f, 1.0f, (x - e0) / (e1 - e0));
        return t * t * (3.0f - 2.0f * t);
    };

    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            // The half pixel moves the measuring point to the middle of the pixel.
            const float px = (float) x + 0.5f, py = (float) y + 0.5f;
            // The cap's centre is at 124, 124. The wide, soft disc is offset by 8 and 12 pixels
            // and the tight one by 1 and 2, which suggests a cap just above the panel lit from the
            // upper left.
            const float dFar  = std::hypot (px - 132.0f, py - 136.0f);
            const float dNear = std::hypot (px - 125.0f, py - 126.0f);
            const float far  = 0.62f * (1.0f - smooth (capR - 14.0f, capR + 18.0f, dFar));
            const float near = 0.75f * (1.0f - smooth (capR - 2.0f, capR + 4.0f, dNear));
            // Combines the two as layers laid over each other, so the result never exceeds 1.
            // Where both are full it is 1 - 0.38 * 0.25 = 0.905, where a plain sum would give
            // 1.37.
            const float a = 1.0f - (1.0f - far) * (1.0f - near);
            bd.setPixelColour (x, y, Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, a));
        }
    return img;
}

// Fader cap: 160 x 90, centred on the track at x = 66 px.
Image makeFaderCap()
{
    // At half size this is 80 x 45 units, as wide as the fader's bounds. The height includes room
    // for the shadow below the body.
    Image img (Image::ARGB, 160, 90, true);
    Graphics g (img);
    const float cx = faderTrackCentre * 2.0f;
    const Rectangle<float> body (cx - 54.0f, 8.0f, 108.0f, 70.0f);

    // Shadow.
    for (int i = 0; i < 6; ++i)
    {
        // Six layers, each one pixel smaller than the last, add up to a soft edge: 11% at the
        // outside and about 50% where all overlap, since 0.89^6 is about 0.497.
        g.setColour (Colours::black.withAlpha (0.11f));
        g.fillRoundedRectangle (body.translated (2.0f, 4.0f).expanded (6.0f - (float) i), 10.0f);
    }

    // Body: dark satin, lit from above.
    ColourGradient cg (Colour (0xff5d5a56), 0, body.getY(), Colour (0xff22201e), 0, body.getBottom(), false);
    // Two stops close together, under 3 pixels apart on a 70-pixel body, make a crease at the
    // middle, where the centre line goes.
    cg.addColour (0.48, Colour (0xff3b3936));
    cg.addColour (0.52, Colour (0xff2e2c2a));
    g.setGradientFill (cg);
    g.fillRoundedRectangle (body, 9.0f);

    // Grip ridges above and below the centre line.
    for (int i = 0; i < 3; ++i)
    {
        // Distances of 12, 20 and 28 from the centre line, taken both upwards and downwards. All
        // six ridges stay within the body's 35 pixels either way.
        const float off = 12.0f + 8.0f * (float) i;
        for (float sign : { -1.0f, 1.0f })
        {
            const float y = capLineY + sign * off;
            g.setColour (Colours::black.withAlpha (0.45f));
            g.fillRect (body.getX() + 10.0f, y - 1.0f, body.getWidth() - 20.0f, 2.0f);
            g.setColour (Colours::white.withAlpha (0.10f));
            g.fillRect (body.getX() + 10.0f, y + 1.0f, body.getWidth() - 20.0f, 1.5f);
        }
    }

    // Centre line.
    g.setColour (Colours::black.withAlpha (0.5f));
    // The shadow covers 43 to 47 and the light line, drawn next, 41 to 45, so two pixels of shadow
    // remain below the line.
    g.fillRect (body.getX() + 3.0f, capLineY - 1.5f + 1.5f, body.getWidth() - 6.0f, 4.0f);
    g.setColour (Colour (0xfff2efe9));
    g.fillRect (body.getX() + 3.0f, capLineY - 2.0f, body.getWidth() - 6.0f, 4.0f);

    // Rim.
    g.setColour (Colours::white.withAlpha (0.18f));
    g.drawRoundedRectangle (body.reduced (1.0f), 8.0f, 1.5f);
    g.setColour (Colours::black.withAlpha (0.8f));
    g.drawRoundedRectangle (body.expanded (0.5f), 9.5f, 1.5f);
    return img;
}

// Slide switch: a recessed slot with a ridged slider; the part of the slot the
// slider uncovers glows orange when on.
void drawSlideSwitch (Graphics& g, Rectangle<float> frame, bool vertical, bool on)
{
    // The margins leave room in the frame for the shadow, which falls 3 pixels down. A vertical
    // frame of 88 x 122 gives a housing of 76 x 108 with 9 pixels free below it; a horizontal one
    // of 168 x 100 gives 156 x 80. Nothing may spill out of the frame, because the other state
    // lies directly next to it in the strip.
    const auto housing = vertical ? Rectangle<float> (frame.getX() + 6.0f, frame.getY() + 5.0f, frame.getWidth() - 12.0f, frame.getHeight() - 14.0f)
                                  : frame.reduced (6.0f, 10.0f);
    // Housing plate.
    g.setColour (Colours::black.withAlpha (0.45f));
    g.fillRoundedRectangle (housing.translated (0.0f, 3.0f).expanded (1.0f), 10.0f);
    ColourGradient plate (Colour (0xff3a3835), 0, housing.getY(), Colour (0xff1e1d1b), 0, housing.getBottom(), false);
    g.setGradientFill (plate);
    g.fillRoundedRectangle (housing, 9.0f);
    g.setColour (Colours::white.withAlpha (0.12f));
    g.drawRoundedRectangle (housing.reduced (1.0f), 8.0f, 1.5f);
    g.setColour (Colours::black.withAlpha (0.8f));
    g.drawRoundedRectangle (housing.expanded (0.5f), 9.5f, 1.5f);

    // Slot.
    const auto slot = vertical ? housing.reduced (housing.getWidth() * 0.5f - 12.0f, 12.0f)
                               : housing.reduced (14.0f, housing.getHeight() * 0.5f - 12.0f);
    // In both orientations the slot comes out 24 pixels across, whatever the size of the housing,
    // because all but 12 pixels on either side of its middle are taken off.
    g.setColour (Colour (0xff070707));
    g.fillRoundedRectangle (slot, 5.0f);

    // Slider position: horizontal off = left, on = right; vertical off = down, on = up.
    Rectangle<float> knob;
    if (vertical)
    {
        // A little under half the housing, so the slider's two positions do not overlap and part
        // of the slot is uncovered in both.
        const float kh = housing.getHeight() * 0.46f;
        knob = Rectangle<float> (housing.getX() + 5.0f, on ? housing.getY() + 5.0f : housing.getBottom() - 5.0f - kh,
                                 housing.getWidth() - 10.0f, kh);
    }
    else
    {
        const float kw = housing.getWidth() * 0.46f;
        knob = Rectangle<float> (on ? housing.getRight() - 5.0f - kw : housing.getX() + 5.0f, housing.getY() + 5.0f,
                                 kw, housing.getHeight() - 10.0f);
    }

    if (on)
    {
        auto lit = slot;
        // The edge is first pushed 4 pixels under the slider, then the whole area shrinks by 4 on
        // every side. The lit part therefore ends exactly at the slider while keeping a margin of
        // 4 to the rest of the slot.
        if (vertical) lit = lit.withTop (knob.getBottom() - 4.0f).reduced (4.0f, 4.0f);
        else          lit = lit.withRight (knob.getX() + 4.0f).reduced (4.0f, 4.0f);
        g.setColour (orange.withAlpha (0.35f));
        // The faint glow is 3 pixels larger and goes under the full colour. What reaches into the
        // slider's area is covered when the slider is painted below.
        g.fillRoundedRectangle (lit.expanded (3.0f), 5.0f);
        g.setColour (orange);
        g.fillRoundedRectangle (lit, 3.0f);
    }

    // Slider.
    g.setColour (Colours::black.withAlpha (0.55f));
    g.fillRoundedRectangle (knob.translated (0.0f, 3.0f), 6.0f);
    ColourGradient kg (Colour (0xff6a6762), 0, knob.getY(), Colour (0xff2a2826), 0, knob.getBottom(), false);
    g.setGradientFill (kg);
    g.fillRoundedRectangle (knob, 6.0f);
    const int ridges = 4;
    for (int i = 0; i < ridges; ++i)
    {
        // With 4 ridges the fractions are 0.2, 0.4, 0.6 and 0.8, so the space at the ends equals
        // the space between ridges.
        const float t = ((float) i + 1.0f) / (ridges + 1);
        if (vertical)
        {
            const float y = knob.getY() + knob.getHeight() * t;
            g.setColour (Colours::black.withAlpha (0.5f));
            g.fillRect (knob.getX() + 8.0f, y - 1.0f, knob.getWidth() - 16.0f, 2.0f);
            g.setColour (Colours::white.withAlpha (0.12f));
            g.fillRect (knob.getX() + 8.0f, y + 1.0f, knob.getWidth() - 16.0f, 1.5f);
        }
        else
        {
            const float x = knob.getX() + knob.getWidth() * t;
            g.setColour (Colours::black.withAlpha (0.5f));
            g.fillRect (x - 1.0f, knob.getY() + 8.0f, 2.0f, knob.getHeight() - 16.0f);
            g.setColour (Colours::white.withAlpha (0.12f));
            g.fillRect (x + 1.0f, knob.getY() + 8.0f, 1.5f, knob.getHeight() - 16.0f);
        }
    }
    g.setColour (Colours::white.withAlpha (0.2f));
    g.drawRoundedRectangle (knob.reduced (1.0f), 5.0f, 1.5f);
    g.setColour (Colours::black.withAlpha (0.85f));
    g.drawRoundedRectangle (knob.expanded (0.5f), 6.5f, 1.2f);
}

Image makeSwitchStrip (bool vertical)
{
    // One frame at twice the size on screen: 84 x 50 units for a horizontal switch and 44 x 61 for
    // a vertical one.
    const int fw = vertical ? 88 : 168, fh = vertical ? 122 : 100;
    // Two frames, one above the other: off on top, on below. Whoever draws the strip selects the
    // state by its vertical offset, so the order is part of the image's format.
    Image img (Image::ARGB, fw, fh * 2, true);
    Graphics g (img);
    drawSlideSwitch (g, Rectangle<float> (0.0f, 0.0f, (float) fw, (float) fh), vertical, false);
    drawSlideSwitch (g, Rectangle<float> (0.0f, (float) fh, (float) fw, (float) fh), vertical, true);
    return img;
}

// Lamp base: the lamp itself covers the middle up to radius 11, so only the
// bezel and the corners show. The corners match the panel under the lamps.
Image makeLampBase (Colour surround)
{
    // Drawn at 24 x 24, the lamp's size in design units and not double, and without an alpha
    // channel. That is why the corners outside the round bezel need the panel's colour.
    Image img (Image::RGB, 24, 24, true);
    Graphics g (img);
    g.fillAll (surround);
    g.setColour (Colours::black.withAlpha (0.6f));
    g.fillEllipse (0.2f, 0.8f, 23.6f, 23.6f);
    ColourGradient cg (Colour (0xffa9a59f), 5.0f, 3.0f, Colour (0xff3c3a37), 19.0f, 21.0f, false);
    g.setGradientFill (cg);
    g.fillEllipse (0.5f, 0.5f, 23.0f, 23.0f);
    g.setColour (Colour (0xff151515));
    g.fillEllipse (2.5f, 2.5f, 19.0f, 19.0f);
    return img;
}

//==============================================================================
// Preview: the panel as the editor shows it, with the controls drawn the way
// the editor draws them.

void drawPreview (Graphics& g, const Image& background, const Image& cap, const Image& shadow,
                  const Image& faderCap, const Image& hStrip, const Image& vStrip, const Image& lamp,
                  bool showBounds)
{
    g.fillAll (Colour (0xff242221));
    // The background has two pixels per unit, so it is halved to fill the preview exactly.
    g.drawImageTransformed (background, AffineTransform::scale (0.5f));
    const Colour ringColour (0xffa09d93);
    const float T = 3.0f;
    int n = 0;

    for (auto& c : controls)
    {
        // Gives each control a different setting without a random generator: 0.137, 0.428, 0.719,
        // then 1.010, which wraps to 0.010. It depends on the position in the table, so inserting
        // a row changes the settings of all later ones.
        const double p = std::fmod (0.137 + 0.291 * (double) n++, 1.0);
        // Restores the origin and the clip at the end of each pass. Without it the translations
        // would add up from one control to the next.
        Graphics::ScopedSaveState ss (g);
        g.addTransform (AffineTransform::translation ((float) c.x, (float) c.y));
        // Limits drawing to the control's bounds, so anything too large for them is visibly cut
        // here too.
        g.reduceClipRegion (0, 0, c.w, c.h);

        switch (c.kind)
        {
            case Kind::modeDial:
            {
                g.drawImageTransformed (shadow, AffineTransform::scale (0.5f));
                // Maps p to 0 to 5. The factor is just under 6, so even p = 1 would not reach a
                // seventh position.
                const int k = (int) (p * 5.999);
                // The image is halved first, so the pivot of 62, 62 is in design units. Rotating
                // before scaling would need 124, 124.
                g.drawImageTransformed (cap, AffineTransform::scale (0.5f)
                                               .rotated (2.5f - 0.6f * (float) k, 62.0f, 62.0f));
                break;
            }
            case Kind::fader:
            {
                const float H = (float) c.h - 28.0f;
                const float y = faderThumbY ((float) c.h, p);
                g.setColour (Colour (0xff101010));
                // The test skips an empty bar when the thumb is at the top, and the one below does
                // the same for the bottom. Above the thumb the track is dark, below it orange.
                if (y - 20.0f > 0) g.fillRoundedRectangle (33.0f - 3.0f, 20.0f, 6.0f, y - 20.0f, 3.0f);
                g.setColour (orange);
                if (H - y > 0) g.fillRoundedRectangle (33.0f - 3.0f, y, 6.0f, H - y, 3.0f);
                g.drawImageTransformed (faderCap, AffineTransform::scale (0.5f)
                                                    .translated (0.0f, (float) faderCapTop ((float) c.h, p)));
                break;
            }
            case Kind::bigKnob:
            case Kind::smallKnob:
            {
                const float m = (float) (c.w / 2);
                const bool big = c.kind == Kind::bigKnob;
                // Leaves half the line width and one more unit, so the outer stroke is not
                // clipped: 34 - 1.5 - 1 = 31.5 for a large knob and 21.5 for a small one.
                const float R = big ? m - 0.5f * T - 1.0f : (float) c.w * 0.5f - 0.5f * T - 1.0f;
                // Clockwise from twelve o'clock, -135 degrees at p = 0, 0 at p = 0.5 and 135 at p
                // = 1. A large knob's orange arc ends here and the grey one begins.
                const float a = (float) ((1.5 * p - 0.75) * MathConstants<double>::pi);
                // Measured from nine o'clock, because the pointer is built lying to the left of
                // the centre. With T = 3 this is (1.48 p - 0.24) pi, which turns it to about -133
                // degrees from the top at p = 0, straight up at 0.5 and 133 at p = 1. It stops
                // slightly short of the arc's ends.
                const float pointerAngle = (float) (((1.5 - 2 * T / 300.0) * p - (0.25 - T / 300.0)) * MathConstants<double>::pi);
                // A large knob has its value arc outside and the ring 9 units further in, at 22.5.
                // A small knob has no arc, so its ring takes the outer radius.
                const float Ri = big ? R - 3 * T : R;
                Path pointer;
                pointer.addRectangle ((m - Ri) - 0.5f * T + T / 100.0f, m - T * 0.5f, 10.0f + 0.5f * T - T / 100.0f, T);
                pointer.applyTransform (AffineTransform::rotation (pointerAngle, m, m));
                if (big)
                {
                    Path rest, val;
                    rest.addCentredArc (m, m, R, R, 0.0f, a, 0.75f * MathConstants<float>::pi, true);
                    val.addCentredArc (m, m, R, R, 0.0f, -0.75f * MathConstants<float>::pi, a, true);
                    g.setColour (Colour (0x75666666));
                    g.strokePath (rest, PathStrokeType (T));
                    g.setColour (orange);
                    g.strokePath (val, PathStrokeType (T));
                    g.setColour (ringColour);
                    g.drawEllipse (m - Ri, m - Ri, 2 * Ri, 2 * Ri, T);
                    g.fillPath (pointer);
                }
                else
                {
                    g.setColour (orange);
                    g.fillPath (pointer);
                    g.setColour (ringColour);
                    g.drawEllipse (m - R, m - R, 2 * R, 2 * R, T);
                }
                break;
            }
            case Kind::hSwitch:
            case Kind::vSwitch:
            {
                const auto& strip = c.kind == Kind::vSwitch ? vStrip : hStrip;
                const bool on = p >= 0.5;
                const int sw = strip.getWidth(), sh = strip.getHeight();
                // Half the strip's width and a quarter of its height is one frame at half size.
                // For the horizontal strip of 168 x 200 that is 84 x 50, taken from y = 0 for off
                // or y = 100 for on.
                g.drawImage (strip, 0, 0, sw / 2, sh / 4, 0, on ? sh / 2 : 0, sw, sh / 2);
                break;
            }
            case Kind::lamp:
            {
                const float b = (float) p;
                g.drawImageAt (lamp, 0, 0);
                // The second argument is the share of the dark red, so brightness 1 gives the
                // bright colour and 0 the dark one.
                g.setColour (Colour (0xffda2f2f).interpolatedWith (Colour (0xff370808), 1.0f - b));
                g.fillEllipse (4.0f, 4.0f, (float) c.w - 8.0f, (float) c.h - 8.0f);
                g.setColour (Colour (0xff151515));
                g.drawEllipse (3.0f, 3.0f, (float) c.w - 6.0f, (float) c.h - 6.0f, 4.0f);
                break;
            }
        }
    }

    // Preset bar.
    g.setFont (makeFont (fonts.regular, 36.0f));
    g.setColour (Colour (0x87ffffff));
    g.drawText ("BERLIN CLUB KICK", presetNameBounds, Justification::centred, false);
    g.drawText ("TUNE: +7.00 st", readoutBounds, Justification::centredRight, false);
    for (bool left : { true, false })
    {
        const auto r = (left ? previousBounds : nextBounds).toFloat();
        Path tri;
        if (left) tri.addTriangle (r.getRight(), r.getY(), r.getX(), r.getCentreY(), r.getRight(), r.getBottom());
        else      tri.addTriangle (r.getX(), r.getY(), r.getRight(), r.getCentreY(), r.getX(), r.getBottom());
        g.setColour (Colours::white.withAlpha ((uint8) 0x80));
        g.fillPath (tri);
    }

    // Needs drawPanel to have run, since the yellow boxes come from marks. Red shows components,
    // cyan the two click areas, yellow the ink that was recorded.
    if (showBounds)
    {
        g.setColour (Colours::red.withAlpha (0.8f));
        for (auto& c : controls)
            g.drawRect (boundsOf (c), 0.5f);
        for (auto r : { presetNameBounds, readoutBounds, previousBounds, nextBounds })
            g.drawRect (r.toFloat(), 0.5f);
        g.setColour (Colours::cyan.withAlpha (0.6f));
        g.drawRect (logoArea.toFloat(), 0.5f);
        g.drawRect (wordMarkArea.toFloat(), 0.5f);
        g.setColour (Colours::yellow.withAlpha (0.6f));
        for (auto& m : marks)
            g.drawRect (m.box, 0.4f);
    }
}

// The Standalone's application icon (desktop menus, 256 px): a knob on a
// square of the panel.
Image makeIcon (const Image& cap, const Image& shadow)
{
    const int size = 256;
    Image img (Image::ARGB, size, size, true);
    Image texture (Image::ARGB, size, size, true);
    // Painted on a separate image because paintTexture sets whole pixels without regard to a clip.
    // The rounded shape is applied when the texture is drawn.
    paintTexture (texture, panelBase, 0x1c0du, 0.9f, 1.2f);
    Graphics g (img);
    Path square;
    square.addRoundedRectangle (8.0f, 8.0f, size - 16.0f, size - 16.0f, 36.0f);
    g.saveState();
    g.reduceClipRegion (square);
    g.drawImageAt (texture, 0, 0);
    // The clip ends before the outline is drawn; half of its width lies outside the square and
    // would be lost.
    g.restoreState();
    g.setColour (Colours::black.withAlpha (0.6f));
    g.strokePath (square, PathStrokeType (2.0f));

    const float knob = 196.0f, c = size * 0.5f;
    // Scaled by the same factor as the cap, 196 / 248, so the two keep their proportions: 282
    // pixels become about 223.
    const float shadowSize = knob * (float) shadow.getWidth() / (float) cap.getWidth();
    g.drawImage (shadow, Rectangle<float> (c - shadowSize * 0.5f, c - shadowSize * 0.5f + 4.0f, shadowSize, shadowSize));
    // The cap's own pointer, turned from its lowest setting to one o'clock.
    const float scale = knob / (float) cap.getWidth();
    // The order matters: the cap's middle goes to the origin, is turned and scaled there, and is
    // then moved to the icon's centre. The pointer rests at about -143 degrees, so turning it by
    // 165 leaves it at about 22.
    g.drawImageTransformed (cap, AffineTransform::translation (-cap.getWidth() * 0.5f, -cap.getHeight() * 0.5f)
                                     .rotated (MathConstants<float>::pi * 165.0f / 180.0f)
                                     .scaled (scale)
                                     .translated (c, c));
    return img;
}

//==============================================================================
bool writePng (const Image& img, const File& file)
{
    // A FileOutputStream on an existing file continues at its end, so without this a second run
    // would append a new PNG behind the old one.
    file.deleteFile();
    FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    PNGImageFormat png;
    return png.writeImageToStream (img, out);
}

Colour averageOver (const Image& img, const std::vector<Rectangle<int>>& areas)
{
    // Sums over all areas together, so each pixel counts equally and larger areas weigh more. The
    // areas are in pixels of img and must hold at least one pixel in total, because the sums are
    // divided by count.
    double r = 0, g = 0, b = 0;
    int count = 0;
    for (auto area : areas)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = img.getPixelAt (x, y);
                r += c.getRed(); g += c.getGreen(); b += c.getBlue();
                ++count;
            }
    return Colour ((uint8) roundToInt (r / count), (uint8) roundToInt (g / count), (uint8) roundToInt (b / count));
}

// Every mark printed on the panel must stay clear of every control and of the
// preset bar's components.
int checkClearances()
{
    // Boxes paired with the name used in the messages. For a control that is its caption, so
    // controls with an empty caption appear without one.
    std::vector<std::pair<Rectangle<float>, String>> keepOut;
    for (auto& c : controls)
        keepOut.push_back ({ boundsOf (c), String (c.caption) + " control" });
    for (auto r : { presetNameBounds, readoutBounds, previousBounds, nextBounds })
        keepOut.push_back ({ r.toFloat(), "preset bar" });

    int problems = 0;
    for (auto& m : marks)
    {
        // Boxes that share only an edge do not count as intersecting. A mark that touches several
        // controls is reported and counted once for each.
        for (auto& k : keepOut)
            if (m.box.intersects (k.first))
            {
                std::fprintf (stderr, "overlap: \"%s\" at %s touches %s\n", m.what.toRawUTF8(),
                              m.box.toString().toRawUTF8(), k.second.toRawUTF8());
                ++problems;
            }
        if (! Rectangle<float> (0, 0, (float) designWidth, (float) designHeight).contains (m.box))
        {
            std::fprintf (stderr, "outside the canvas: \"%s\"\n", m.what.toRawUTF8());
            ++problems;
        }
    }
    // Starting j after i compares each pair once and never a mark with itself.
    for (size_t i = 0; i < marks.size(); ++i)
        for (size_t j = i + 1; j < marks.size(); ++j)
            if (marks[i].box.intersects (marks[j].box))
            {
                std::fprintf (stderr, "overlap: \"%s\" and \"%s\"\n", marks[i].what.toRawUTF8(), marks[j].what.toRawUTF8());
                ++problems;
            }
    return problems;
}
} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    // A File left empty means that the argument was not given. Exit codes: 0 for success, 1 when a
    // folder, font or image fails, 2 for wrong arguments, 3 for layout problems.
    File outDir, fontDir (String (QUILLMERE_DEFAULT_FONT_DIR)), previewFile, boundsFile;
    for (int i = 1; i < argc; ++i)
    {
        const String arg (argv[i]);
        // getChildFile returns an absolute path as it is, so relative and absolute arguments both
        // work. An option in last place, without its value, matches none of these tests and ends
        // up as an unknown argument, as does a second output folder.
        if (arg == "--fonts" && i + 1 < argc)               fontDir = File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--preview" && i + 1 < argc)        previewFile = File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--preview-bounds" && i + 1 < argc) boundsFile = File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (! arg.startsWith ("--") && outDir == File())  outDir = File::getCurrentWorkingDirectory().getChildFile (arg);
        else
        {
            std::fprintf (stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }

    if (outDir == File())
    {
        std::fprintf (stderr, "usage: quillmere-artwork OUTPUT_DIR [--fonts DIR] [--preview FILE] [--preview-bounds FILE]\n");
        return 2;
    }
    if (! outDir.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", outDir.getFullPathName().toRawUTF8());
        return 1;
    }
    // Must come before drawPanel, which takes its typefaces from the global. load has already
    // printed the reason when it fails.
    if (! fonts.load (fontDir))
        return 1;

    // Panel: texture at full resolution, then everything else in design units.
    Image background (Image::ARGB, designWidth * 2, designHeight * 2, true);
    // Goes first, because it overwrites every pixel, and at full size, so the grain is one image
    // pixel and not a scaled one.
    paintTexture (background, panelBase, 0x51c3a7u, 0.9f, 1.2f);
    {
        // The inner block ends the Graphics before the image is read or saved, so all drawing has
        // reached the pixels by then.
        Graphics g (background);
        g.addTransform (AffineTransform::scale (artScale));
        drawPanel (g);
    }

    // The lamps' bounds doubled into pixels of the background: the one at 55, 531 with 24 x 24
    // becomes 110, 1062 with 48 x 48.
    std::vector<Rectangle<int>> lampAreas;
    for (auto& c : controls)
        if (c.kind == Kind::lamp)
            lampAreas.push_back (Rectangle<int> (c.x, c.y, c.w, c.h) * 2);

    const auto cap = makeKnobCap();
    const auto shadow = makeKnobShadow();
    const auto faderCap = makeFaderCap();
    const auto hStrip = makeSwitchStrip (false);
    const auto vStrip = makeSwitchStrip (true);
    // Has to follow drawPanel, because the colour is averaged from the finished panel under the
    // lamps, including the frame's darkening. One image serves all lamps, so its corners match
    // their average and not each place exactly.
    const auto lamp = makeLampBase (averageOver (background, lampAreas));
    const auto icon = makeIcon (cap, shadow);

    // Holds pointers to the images above, so these must stay alive until the loop has finished.
    // The names are what the output folder will contain.
    const std::pair<const Image*, const char*> outputs[] = {
        { &background, "background.png" }, { &cap, "knob_cap.png" }, { &shadow, "knob_shadow.png" },
        { &faderCap, "fader_cap.png" }, { &hStrip, "switch_horizontal.png" },
        { &vStrip, "switch_vertical.png" }, { &lamp, "lamp_base.png" }, { &icon, "icon.png" } };

    for (auto& [img, name] : outputs)
    {
        const auto file = outDir.getChildFile (name);
        // Stops at the first failure. Files written before it stay in the folder.
        if (! writePng (*img, file))
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf ("%s %d x %d\n", file.getFullPathName().toRawUTF8(), img->getWidth(), img->getHeight());
    }

    // Both previews use the same images as were just written; the flag only switches the coloured
    // outlines on.
    for (auto [file, bounds] : { std::pair<File, bool> { previewFile, false }, { boundsFile, true } })
    {
        if (file == File())
            continue;
        Image preview (Image::RGB, designWidth, designHeight, true);
        {
            Graphics g (preview);
            drawPreview (g, background, cap, shadow, faderCap, hStrip, vStrip, lamp, bounds);
        }
        if (! writePng (preview, file))
            return 1;
        std::printf ("%s\n", file.getFullPathName().toRawUTF8());
    }

    // Measured in design units and multiplied by artScale, to show how large the lettering is in
    // the background image.
    std::printf ("caption cap height: %.1f px, header %.1f px (in the 2x panel)\n",
                 capHeight (captionFont()) * artScale, capHeight (headerFont()) * artScale);

    // Comes last on purpose of order: marks is complete, and the images and previews are already
    // on disk, so a failed layout can still be looked at while the exit code tells a build script
    // about it.
    if (const int problems = checkClearances(); problems > 0)
    {
        std::fprintf (stderr, "%d layout problems\n", problems);
        return 3;
    }
    return 0;
}
