/*
 * Checks saved-state text before JUCE parses it, and wraps or unwraps the binary blob around it.
 * readStateBlob strips the header that makeStateBlob writes and passes the text to parseStateXml.
 * That parser does not check numbers: callers run the two number checks themselves, and both use
 * one scanner with different limits on digit runs.
 */
#include "StateXml.h"

#include <limits>

std::unique_ptr<juce::XmlElement> parseStateXml(const char* utf8, int numBytes)
{
    if (utf8 == nullptr || numBytes <= 0)
        return {};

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
    // This is a plain text search, so "<?" inside a comment or a CDATA section is refused as well.
    if (body.contains("<?"))
        return {};

    return juce::parseXML(text);
}

namespace
{
bool numbersAreReadable(const juce::String& text, int longestDigitRun)
{
    int run = 0;
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        run = juce::CharacterFunctions::isDigit(c) ? run + 1 : 0;
        if (run > longestDigitRun)
            return false;
        if ((c == 'e' || c == 'E') && (juce::CharacterFunctions::isDigit(previous) || previous == '.'))
        {
            // Looks ahead on a copy, so the main loop still visits the exponent's digits and
            // counts them in run.
            auto digits = p;
            if (*digits == '+' || *digits == '-')
                ++digits;
            int exponentDigits = 0;
            while (juce::CharacterFunctions::isDigit(*digits))
            {
                ++digits;
                // Nine digits, at most 999999999, fit an int; ten may not. Leading zeros count
                // too, so "1e0000000001" is refused.
                if (++exponentDigits > 9)
                    return false;
            }
        }
        previous = c;
    }
    return true;
}
} // namespace

bool exponentsAreReadable(const juce::String& text)
{
    // No run can exceed this limit, which leaves only the exponent check.
    return numbersAreReadable(text, std::numeric_limits<int>::max());
}

bool jsonNumbersAreReadable(const juce::String& text)
{
    return numbersAreReadable(text, 18);
}

juce::MemoryBlock makeStateBlob(const void* xmlText, size_t size)
{
    juce::MemoryOutputStream blob(size + 9);
    blob.writeInt(static_cast<int>(stateBlobMagic));
    // The length counts the text alone: 100 bytes of text make a 109-byte blob. It must fit a
    // signed 32-bit integer, since readStateBlob refuses a negative length.
    blob.writeInt(static_cast<int>(size));
    blob.write(xmlText, size);
    blob.writeByte(0);
    return blob.getMemoryBlock();
}

std::unique_ptr<juce::XmlElement> readStateBlob(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return {};
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != stateBlobMagic)
        return {};
    const auto length = static_cast<int32_t>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (length <= 0)
        return {};
    // A blob of 50 bytes that claims 100 bytes of text is read as 42, never past its end.
    return parseStateXml(bytes + 8, juce::jmin(sizeInBytes - 8, static_cast<int>(length)));
}
