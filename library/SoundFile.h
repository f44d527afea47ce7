#pragma once

#include <juce_core/juce_core.h>

// Sound files the editor writes: a rendered note as a 24-bit stereo WAV,
// named after its preset.
namespace SoundFile
{
constexpr int bitsPerSample = 24;

// The WAV file's bytes: 24-bit PCM, two channels, no metadata chunks (so the
// same sound always gives the same bytes). Empty when the framework refuses
// the rate.
juce::MemoryBlock encodeWav(const float* left, const float* right, int numSamples, double sampleRate);

// The preset name as a file name: characters that no file system takes are
// dropped; "Quillmere" when nothing is left.
juce::String baseNameFor(const juce::String& presetName);

// "<base>.wav" in `folder`, or "<base> 2.wav", "<base> 3.wav" and so on:
// the first that nothing exists at.
juce::File firstFreeFile(const juce::File& folder, const juce::String& baseName);

// "file:///..." with every byte of the path's UTF-8 outside the characters a
// URI path takes literally written as %XX, as the XDND file list needs it.
juce::String fileUri(const juce::File& file);

// `file` with the extension .wav, added when it has another or none.
juce::File withWavExtension(const juce::File& file);
} // namespace SoundFile
