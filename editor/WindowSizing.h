#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The window's size rules as plain functions over a description of the
// displays, so that the editor and its tests share one implementation.
namespace WindowSizing
{
constexpr int designWidth = 1530;
constexpr int designHeight = 1050;

// Width / height of the canvas. The single-precision spelling is used for the
// limits, the grip and the deferred resize; the double one for painting and
// for "Reset UI Size". Both are kept: they differ in the last pixel.
constexpr float aspectRatio = 1.4571428f;
constexpr double aspectRatioPrecise = 1.457142857142857;

// Widths below this display width get the small-screen minimum and default.
constexpr int largeDisplayWidth = 2800;
// Default width when the system reports no display at all.
constexpr int noDisplayWidth = 1100;

struct Display
{
    juce::Rectangle<int> totalArea;
    juce::Rectangle<int> userArea;
};

struct Limits
{
    int minWidth = 800;
    int maxWidth = 4000;
    int maxHeight = 3000;
};

// The system's displays, as the framework reports them.
std::vector<Display> getSystemDisplays();

// The display whose total area contains `position`; otherwise the one whose
// centre is nearest (the later one on a tie); nullptr when there is none.
const Display* findDisplay(const std::vector<Display>& displays, juce::Point<int> position);

// Width a window opens with when no width is saved, and "Reset UI Size".
int defaultWidth(const std::vector<Display>& displays, juce::Point<int> position);

// Limits for a host scale factor; no display leaves `previous` unchanged.
Limits computeLimits(const std::vector<Display>& displays, juce::Point<int> position, float scale,
                     const Limits& previous);

// The window size for a wanted width, at the fixed aspect ratio, within limits.
juce::Point<int> fitToLimits(int wantedWidth, const Limits& limits);

// The wanted width while dragging the grip by (dx, dy) from the press.
int dragWidth(int startWidth, juce::Point<float> offset);

// The size "Reset UI Size" sets (not passed through the limits).
juce::Point<int> resetSize(int width);
} // namespace WindowSizing
