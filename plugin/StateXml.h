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

// Whether the framework's decimal reader (a PARAM's value, any attribute read
// as a number) can read every number in `text` without overflowing a signed
// integer, which is undefined behaviour: it keeps the exponent in an int, so
// an exponent ('e' or 'E' after a digit or point, then an optional sign) of
// ten or more digits breaks it. Mantissas of any length are safe: it keeps
// 18 significant digits and skips the rest, and values the framework writes
// often have 19 digits in a row (0.0010000000474974513).
bool exponentsAreReadable(const juce::String& text);

// The same for JSON text, whose reader also collects the digits of a number
// in a 64-bit integer before it meets a point or an exponent: a run of more
// than 18 digits is refused too.
bool jsonNumbersAreReadable(const juce::String& text);
