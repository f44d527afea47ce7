/*
 * Turns two float channels into WAV bytes in memory, and works out the name, free path and URI for
 * sound files. The functions are independent and share no state. None of them writes to disk;
 * firstFreeFile only asks what exists there.
 */
#include "SoundFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace SoundFile
{
juce::MemoryBlock encodeWav(const float* left, const float* right, int numSamples, double sampleRate)
{
    juce::MemoryBlock bytes;
    {
        // The bytes are complete only once the writer and its stream are gone, so both live in an
        // inner scope that ends before the return.
        auto stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), sampleRate, 2, bitsPerSample, juce::StringPairArray(), 0));
        if (writer == nullptr)
            return {};
        stream.release(); // the writer owns it now
        const float* channels[] = {left, right};
        if (!writer->writeFromFloatArrays(channels, 2, numSamples))
            return {};
    } // the header's sizes are filled in as the writer closes
    return bytes;
}

juce::String baseNameFor(const juce::String& presetName)
{
    // createLegalFileName keeps leading dots and spaces, which would hide the
    // file or make it hard to type.
    auto name = juce::File::createLegalFileName(presetName).trim();
    // Each dot removed may expose a space and then another dot, hence the trim inside the loop: ".
    // .Kick" becomes ".Kick", then "Kick".
    while (name.startsWithChar('.'))
        name = name.substring(1).trimStart();
    return name.isEmpty() ? juce::String("Quillmere") : name;
}

juce::File firstFreeFile(const juce::File& folder, const juce::String& baseName)
{
    auto file = folder.getChildFile(baseName + ".wav");
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile(baseName + " " + juce::String(n) + ".wav");
    return file;
}

juce::String fileUri(const juce::File& file)
{
    const auto path = file.getFullPathName();
    const auto* bytes = path.toRawUTF8();
    juce::String uri("file://");
    for (size_t i = 0; i < path.getNumBytesAsUTF8(); ++i)
    {
        // Where char is signed, a byte such as 0xC3 would be negative and print as eight hex
        // digits; unsigned, "é" gives "%C3%A9".
        const auto c = static_cast<unsigned char>(bytes[i]);
        const bool literal = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                             || c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
        if (literal)
            uri << static_cast<char>(c);
        else
            uri << "%" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 2).toUpperCase();
    }
    return uri;
}

juce::File withWavExtension(const juce::File& file)
{
    // The extension is compared ignoring case and appended, not swapped: "a.WAV" stays, "a.mp3"
    // becomes "a.mp3.wav".
    return file.hasFileExtension("wav") ? file : file.getSiblingFile(file.getFileName() + ".wav");
}
} // namespace SoundFile
