#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A saved state ("state blob") is what AudioProcessor::copyXmlToBinary
// writes: this magic as a 32-bit little-endian word, the length of the XML
// text as another, the text, and a zero byte. Preset files hold the text
// alone.
constexpr juce::uint32 stateBlobMagic = 0x21324356; // "VC2!"

// A state blob carrying `size` bytes of XML text, as the processor's
// setStateInformation takes it.
juce::MemoryBlock makeStateBlob(const void* xmlText, size_t size);

// The blob's XML through parseStateXml, or nothing: the magic and a positive
// length (cut to the data present) are required before the text is read.
std::unique_ptr<juce::XmlElement> readStateBlob(const void* data, int sizeInBytes);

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
