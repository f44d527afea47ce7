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

// The file of a factory preset. Its state is the preset's text as a state
// blob: the factory files hold exactly the text the processor saves after
// loading them, so this is the state a host saves after the preset menu
// loaded that preset.
juce::MemoryBlock factoryPresetFile(int index);

// Where VST3 hosts look for this plug-in's presets:
// ~/.vst3/presets/Pellowick/Quillmere on Linux,
// ~/Library/Audio/Presets/Pellowick/Quillmere on macOS,
// Documents/VST3 Presets/Pellowick/Quillmere on Windows.
juce::File getUserPresetFolder();

// folder/<group>/<name>.vstpreset for every factory preset, each through a
// temporary file; an existing file is replaced only when `replaceExisting`.
// Returns the number written; on a failure `error` says why and writing stops.
int writeFactoryPresets(const juce::File& folder, bool replaceExisting, juce::String& error);

// For the VST3 build, as FactoryLibrary::installIntoUserFolder for the
// plug-in's own folder: when getUserPresetFolder() holds none of the factory
// .vstpreset files, writes them there, at most once per process, never over
// an existing file, quietly giving up when it cannot.
void installIntoUserFolder();
} // namespace VstPresetFile
