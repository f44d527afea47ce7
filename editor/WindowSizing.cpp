/*
 * Turns a description of the displays into window widths, limits and sizes, in whole pixels. The
 * display under or nearest a position sets the default width and the limits, and those limits then
 * bound a wanted width, such as one from a grip drag. No state is kept here: the caller holds the
 * limits and passes them back in as the fallback.
 */
#include "WindowSizing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace WindowSizing
{
namespace
{
// Truncating conversion that stays defined for absurd or non-finite products.
int toInt(double value)
{
    // The negated test also catches NaN, which becomes 0.
    if (!(value > -1.0e9))
        return value != value ? 0 : -1000000000;
    if (value > 1.0e9)
        return 1000000000;
    return static_cast<int>(value);
}
} // namespace

std::vector<Display> getSystemDisplays()
{
    std::vector<Display> result;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        result.push_back({display.totalArea, display.userArea});
    return result;
}

// The result points into `displays`, so it must not outlive that vector or a change to it.
const Display* findDisplay(const std::vector<Display>& displays, juce::Point<int> position)
{
    for (const auto& display : displays)
        if (display.totalArea.contains(position))
            return &display;

    const Display* nearest = nullptr;
    double bestDistance = std::numeric_limits<double>::max();
    for (const auto& display : displays)
    {
        const double distance = display.totalArea.getCentre().toDouble().getDistanceFrom(position.toDouble());
        if (distance <= bestDistance)
        {
            bestDistance = distance;
            nearest = &display;
        }
    }
    return nearest;
}

int defaultWidth(const std::vector<Display>& displays, juce::Point<int> position)
{
    const Display* display = findDisplay(displays, position);
    if (display == nullptr)
        return noDisplayWidth;
    const int D = display->totalArea.getWidth();
    // A 1920 wide display gives max(768, 900) = 900, a 3840 wide one max(1536, 1530) = 1536.
    return std::max(toInt(0.4f * static_cast<float>(D)), D < largeDisplayWidth ? 900 : 1530);
}

Limits computeLimits(const std::vector<Display>& displays, juce::Point<int> position, float scale,
                     const Limits& previous)
{
    const Display* display = findDisplay(displays, position);
    if (display == nullptr || !(scale > 0.0f) || !std::isfinite(scale))
        return previous;

    Limits limits;
    const int D = display->totalArea.getWidth();
    limits.minWidth = toInt(static_cast<float>(D < largeDisplayWidth ? 600 : 800) / scale);

    const auto userWidth = static_cast<float>(display->userArea.getWidth());
    const auto userHeight = static_cast<float>(display->userArea.getHeight());
    int candidateWidth = std::min(toInt(userWidth * 0.9f / scale), 99999);
    const int candidateHeight = toInt(userHeight * 0.9f / scale);

    const int heightForWidth = toInt(static_cast<float>(candidateWidth) / aspectRatio);
    // Height is the tighter bound here: a 1920 x 1040 user area at scale 1 gives 1728 x 936, but
    // 1728 wide needs 1185, so the width drops to 1363.
    if (candidateHeight < heightForWidth)
        candidateWidth = toInt(static_cast<float>(candidateHeight) * aspectRatio);

    limits.maxWidth = std::max(limits.minWidth, candidateWidth);
    // When the minimum width wins, the height must follow it, or fitToLimits would cut the width
    // below the minimum first.
    limits.maxHeight = candidateWidth < limits.minWidth
                           ? toInt(static_cast<float>(limits.minWidth) / aspectRatio)
                           : std::min(candidateHeight, heightForWidth);
    return limits;
}

juce::Point<int> fitToLimits(int wantedWidth, const Limits& limits)
{
    int w = std::min(wantedWidth, limits.maxWidth);
    int h = toInt(static_cast<float>(w) / aspectRatio);
    if (limits.maxHeight < h)
    {
        w = toInt(static_cast<float>(limits.maxHeight) * aspectRatio);
        h = limits.maxHeight;
    }
    // Checked last, so the minimum width wins over both maxima.
    if (w < limits.minWidth)
    {
        w = limits.minWidth;
        h = toInt(static_cast<float>(limits.minWidth) / aspectRatio);
    }
    return {w, h};
}

int dragWidth(int startWidth, juce::Point<float> offset)
{
    // The larger offset wins, so (-30, 10) widens by 10 and shrinking needs both negative.
    return startWidth + std::max(juce::roundToInt(offset.x), juce::roundToInt(offset.y));
}

juce::Point<int> resetSize(int width)
{
    return {width, toInt(static_cast<double>(width) / aspectRatioPrecise)};
}
} // namespace WindowSizing
