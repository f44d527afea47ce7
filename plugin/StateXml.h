#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reads the XML text of a saved state or a preset file. The text comes from
// outside (host projects, files people edit), so it is checked before the
// framework's parser sees it: valid UTF-8 only, a leading byte-order mark is
// skipped, and no processing instruction other than the leading XML
// declaration (the framework's parser never returns on one placed before
// text). Returns nothing when the text is not usable.
std::unique_ptr<juce::XmlElement> parseStateXml(const char* utf8, int numBytes);
