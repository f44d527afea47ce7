#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Access to the artwork and fonts compiled into the plug-in. A build without
// the binary resources (or a resource that fails to decode) yields an invalid
// image or the framework's default font; callers then skip that layer.
namespace EmbeddedResources
{
// Decodes the named PNG (e.g. "knob_cap_png"). Each call decodes afresh.
juce::Image loadImage(const char* resourceName);

// The three Open Sans weights, parsed once and shared while anything holds
// a Fonts object (the look-and-feel and the editor do).
class Fonts
{
public:
    Fonts();

    juce::Font light(float height) const { return make(lightFace, height); }
    juce::Font regular(float height) const { return make(regularFace, height); }
    juce::Font semibold(float height) const { return make(semiboldFace, height); }

    juce::Typeface::Ptr getSemibold() const { return semiboldFace; }

private:
    static juce::Font make(const juce::Typeface::Ptr& face, float height);

    juce::Typeface::Ptr lightFace, regularFace, semiboldFace;
};

// Process-wide shared instance; cheap to hold in many places.
using SharedFonts = juce::SharedResourcePointer<Fonts>;
} // namespace EmbeddedResources
