/*
 * Looks up the compiled-in artwork and fonts by name and turns the bytes into images and
 * typefaces; a missing resource gives an invalid image or a null typeface, and make() then falls
 * back to the default font.
 */
#include "EmbeddedResources.h"

#if QUILLMERE_HAS_RESOURCES
#include <BinaryData.h>
#endif

namespace EmbeddedResources
{
namespace
{
const void* findResource(const char* name, int& size)
{
    // Stays 0 in a build without resources, so the callers' size check fails along with the null
    // pointer.
    size = 0;
#if QUILLMERE_HAS_RESOURCES
    return BinaryData::getNamedResource(name, size);
#else
    juce::ignoreUnused(name);
    return nullptr;
#endif
}

juce::Typeface::Ptr loadTypeface(const char* name)
{
    int size = 0;
    if (const void* data = findResource(name, size); data != nullptr && size > 0)
        return juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
    return nullptr;
}
} // namespace

juce::Image loadImage(const char* resourceName)
{
    int size = 0;
    if (const void* data = findResource(resourceName, size); data != nullptr && size > 0)
        return juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(size));
    return {};
}

Fonts::Fonts()
    : lightFace(loadTypeface("OpenSansLight_ttf")),
      regularFace(loadTypeface("OpenSansRegular_ttf")),
      semiboldFace(loadTypeface("OpenSansSemibold_ttf"))
{
}

juce::Font Fonts::make(const juce::Typeface::Ptr& face, float height)
{
    if (face == nullptr)
        return juce::Font(height);
    return juce::Font(face).withHeight(height);
}
} // namespace EmbeddedResources
