#pragma once

#include "Renderer.h"
#include "Sound.h"

#include <functional>
#include <vector>

// A kit: every preset of a preset root (or of some groups) rendered as a
// one-shot WAV, <kit>/<group>/<name>.wav, plus <kit>/manifest.csv, and the
// same sounds as sampler instruments that play those WAVs, each format
// written by a file of its own (KitSfz, KitHydrogen, KitDrumGizmo):
//   <kit>/<Name>.sfz                            an SFZ instrument
//   <kit>/hydrogen/<Name>/drumkit.xml           a Hydrogen drum kit (with copies of the WAVs)
//   <kit>/hydrogen/<Name>.h2drumkit             the same kit packed for Hydrogen's import
//   <kit>/drumgizmo/drumkit.xml, midimap.xml,   a DrumGizmo kit (uses the WAVs in <kit>)
//   <kit>/drumgizmo/instruments/<group>/<name>.xml
// Sound i of the manifest plays on MIDI note 36 + i in every format.
namespace QuillmereRender
{
struct KitFormats
{
    // The WAVs are always written: the instruments play them.
    bool sfz = true;
    bool hydrogen = true;
    bool drumgizmo = true;
};

// "wav,sfz,hydrogen,drumgizmo" or any part of it; fails naming the choices.
bool parseKitFormats(const juce::String& text, KitFormats& formats, juce::String& error);
juce::String describe(const KitFormats& formats);

constexpr int kFirstKitNote = 36;
constexpr const char* kDefaultKitName = "Quillmere";

struct KitSettings
{
    PresetRoot root;
    juce::File folder;
    juce::StringArray groups; // empty: every group
    RenderSettings render;
    SampleFormat format = SampleFormat::int24;
    std::vector<Override> overrides;
    int jobs = 0; // 0: one per core
    KitFormats formats;
    juce::String name = kDefaultKitName; // the SFZ file's and the kits' name
    // Write even into a folder that holds another kit or files the export
    // did not write.
    bool force = false;
};

struct KitEntry
{
    juce::String group;
    juce::String name;
    juce::String relativePath;
    juce::int64 samples = 0;
    float peakDb = 0.0f;
    bool reachedLimit = false; // still sounding when the one-shot's limit ran out
    juce::String error; // empty when written
};

struct KitReport
{
    std::vector<KitEntry> entries; // in manifest order: groups, then names
    juce::StringArray written;     // the instrument files, full paths, for the summary
    juce::String writeError;       // an instrument file or the manifest could not be written
    double seconds = 0.0;
    int jobs = 0;
    bool ok() const;
};

// The jobs, in manifest order; fails with the choices when the root has no
// presets or a group does not exist, and names any preset or group the
// kit cannot hold (see exportKit).
bool listKitEntries(const KitSettings& settings, std::vector<KitEntry>& entries, juce::String& error);

// Renders and writes the kit in parallel, one processor per preset. A preset
// that fails is reported in its entry and left out of the manifest and the
// instruments, a file after the renders that cannot be written in
// `writeError`; every file is written through a temporary. Returns false
// (with `error`) only when the export was refused and nothing was written.
//
// Refused before anything is written: a preset or group whose name cannot
// be a file name on Windows, macOS and Linux (the preset library's own
// rule), two names that differ only in case, a name with '=' when writing
// SFZ, sounds whose Hydrogen samples would meet in its one kit folder (see
// KitHydrogen.h), more sounds than MIDI notes 36 to 127, a folder that
// cannot be written, and, unless `force`, a folder that holds another kit
// (its manifest lists other sounds) or files the export does not write.
//
// Writing over this kit's own earlier export removes the files of it that
// this one no longer makes (a format left out, a sound that failed), so the
// folder always holds one consistent kit.
bool exportKit(const KitSettings& settings, KitReport& report, juce::String& error,
               const std::function<void(int done, int total)>& progress = {});

// The manifest's text (a header line, then one line per written preset).
juce::String manifestCsv(const std::vector<KitEntry>& entries, double rate);
} // namespace QuillmereRender
