/*
 * Checks raw bytes as text before parsing them; refused input and a failed parse both give null.
 */
#include "StateXml.h"

std::unique_ptr<juce::XmlElement> parseStateXml(const char* utf8, int numBytes)
{
    if (utf8 == nullptr || numBytes <= 0)
        return {};

    // Where char is signed, 0xEF reads as -17, so the casts are needed.
    if (numBytes >= 3 && static_cast<unsigned char>(utf8[0]) == 0xEF
        && static_cast<unsigned char>(utf8[1]) == 0xBB && static_cast<unsigned char>(utf8[2]) == 0xBF)
    {
        utf8 += 3;
        numBytes -= 3;
    }

    if (!juce::CharPointer_UTF8::isValidString(utf8, numBytes))
        return {};

    const auto text = juce::String::fromUTF8(utf8, numBytes);
    auto body = text.trimStart();
    if (body.startsWith("<?xml"))
    {
        const int end = body.indexOf("?>");
        if (end < 0)
            return {};
        body = body.substring(end + 2);
    }
    // A plain text search: "<?" inside a comment or CDATA is refused too.
    if (body.contains("<?"))
        return {};

    return juce::parseXML(text);
}
