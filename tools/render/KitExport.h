#pragma once

#include "Renderer.h"
#include "Sound.h"

#include <functional>
#include <vector>

// A kit: every preset of a preset root (or of one group) rendered as a
// one-shot WAV, <kit>/<group>/<name>.wav, plus <kit>/manifest.csv.
namespace QuillmereRender
{
struct KitSettings
{
    PresetRoot root;
    juce::File folder;
    juce::String group; // empty: every group
    RenderSettings render;
    SampleFormat format = SampleFormat::int24;
    std::vector<Override> overrides;
    int jobs = 0; // 0: one per core
};

struct KitEntry
{
    juce::String group;
    juce::String name;
    juce::String relativePath;
    juce::int64 samples = 0;
    float peakDb = 0.0f;
    bool hitTailCap = false;
    juce::String error; // empty when written
};

struct KitReport
{
    std::vector<KitEntry> entries; // in manifest order: groups, then names
    double seconds = 0.0;
    int jobs = 0;
    bool ok() const;
};

// The jobs, in manifest order; fails with the choices when the root has no
// presets or the group does not exist.
bool listKitEntries(const KitSettings& settings, std::vector<KitEntry>& entries, juce::String& error);

// Renders and writes the kit in parallel, one processor per preset. A preset
// that fails is reported in its entry and left out of the manifest; every
// file is written through a temporary. Returns false (with `error`) only
// when nothing could be started.
bool exportKit(const KitSettings& settings, KitReport& report, juce::String& error,
               const std::function<void(int done, int total)>& progress = {});

// The manifest's text (a header line, then one line per written preset).
juce::String manifestCsv(const std::vector<KitEntry>& entries, double rate);
} // namespace QuillmereRender
