#pragma once

#include <juce_core/juce_core.h>

// What the kit's format writers share: their files go through a temporary
// beside the target, so a failure never leaves half a file under its name.
namespace QuillmereRender::KitWriting
{
juce::String xmlEscaped(const juce::String& text);

// A rate as a whole number of Hz, as the samplers read it.
juce::String rateText(double rate);

// The line each format's file carries about where its sounds come from.
juce::String origin(int sounds, double rate);

bool makeParentFolder(const juce::File& file, juce::String& error);
bool writeText(const juce::File& target, const juce::String& text, juce::String& error);
bool copyFile(const juce::File& source, const juce::File& target, juce::String& error);
} // namespace QuillmereRender::KitWriting
