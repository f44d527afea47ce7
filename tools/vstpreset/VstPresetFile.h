#pragma once

#include <juce_core/juce_core.h>

// Steinberg's preset file (.vstpreset) for the VST3 build of Quillmere:
//
//   "VST3", int32 version 1, 32 ASCII characters of the component's class ID,
//   int64 offset of the chunk list                                  (header)
//   the component state                                  (chunk "Comp")
//   "List", int32 count, then per chunk: 4-byte ID, int64 offset, int64 size
//
// All numbers little-endian. The component state is what the VST3 wrapper's
// getState writes, so a host loading the file restores the same state it
// would have saved.
namespace VstPresetFile
{
// The class ID JUCE's VST3 wrapper gives the component (DECLARE_CLASS_IID of
// JuceVST3Component: 0xABCDEF01, 0x9182FAEB, manufacturer code, plug-in
// code), written as FUID::toString writes it: 32 upper-case hex digits.
juce::String componentClassId();

// The wrapper's component state for a processor state: the processor's
// bytes, then the wrapper's private data (bypass off) behind a zero int64,
// its size as int64 and the marker "JUCEPrivateData".
juce::MemoryBlock componentState(const juce::MemoryBlock& processorState);

// The whole file around a component state.
juce::MemoryBlock presetFile(const juce::String& classId, const juce::MemoryBlock& componentState);

// Writes every factory preset as folder/<group>/<name>.vstpreset, replacing
// files of those names. Each preset is loaded into a processor the way the
// plug-in's preset menu loads it, and that processor's saved state is what
// the file carries. The user's own folders are not touched. Returns the
// number of files written; on a failure `error` says why.
int writeFactoryPresets(const juce::File& folder, juce::String& error);
} // namespace VstPresetFile
