// The LV2 library's entry point. It hands out the framework's plug-in
// descriptor with five calls wrapped, so that a host learns every parameter
// value at the two moments the framework leaves it guessing:
//  - when the host activates the instance. The framework announces a value
//    only when it changes, and a host may drop what the plug-in says in its
//    first runs (Ardour runs every new instance once on scratch buffers to
//    measure its latency, then activates it again);
//  - when the host asks for every value with a patch:Get (a generic editor
//    opening does), which the framework's wrapper passes over.
// The framework's own lv2_descriptor is renamed at its compile (see
// cmake/Plugin.cmake) and called for everything else.

#include "PluginProcessor.h"

#include <lv2/atom/atom.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses" // the header's own macros
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cstring>
#include <utility>

extern "C" const LV2_Descriptor* quillmere_framework_lv2_descriptor(uint32_t index);

namespace
{
const LV2_Descriptor& framework()
{
    return *quillmere_framework_lv2_descriptor(0);
}

// What the wrapped calls need to know about one instance, found by the
// framework's handle (the handle itself must stay the framework's: its editor
// reaches the instance through it). Records are reused, never freed while the
// library is loaded, so the audio thread can look one up without a lock.
struct Instance
{
    std::atomic<bool> inUse{false};
    std::atomic<LV2_Handle> handle{nullptr};
    std::atomic<const LV2_Atom_Sequence*> input{nullptr};
    QuillmereAudioProcessor* processor = nullptr;
    uint32_t inputPort = 0;
    LV2_URID atomSequence = 0;
    LV2_URID atomObject = 0;
    LV2_URID atomBlank = 0;
    LV2_URID patchGet = 0;
    Instance* next = nullptr;
};

struct Instances
{
    std::atomic<Instance*> first{nullptr};

    ~Instances()
    {
        for (auto* record = first.load(); record != nullptr;)
            delete std::exchange(record, record->next);
    }

    Instance* find(LV2_Handle handle) const
    {
        for (auto* record = first.load(std::memory_order_acquire); record != nullptr; record = record->next)
            if (record->handle.load(std::memory_order_acquire) == handle)
                return record;
        return nullptr;
    }

    Instance* claim()
    {
        for (auto* record = first.load(std::memory_order_acquire); record != nullptr; record = record->next)
            if (bool inUse = false; record->inUse.compare_exchange_strong(inUse, true))
                return record;
        auto* record = new Instance;
        record->inUse = true;
        record->next = first.load();
        while (!first.compare_exchange_weak(record->next, record))
        {
        }
        return record;
    }
};

Instances instances;

const LV2_URID_Map* findMap(const LV2_Feature* const* features)
{
    for (auto feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp((*feature)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*>((*feature)->data);
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                       const LV2_Feature* const* features)
{
    auto* handle = framework().instantiate(descriptor, rate, bundle, features);
    auto* processor = QuillmereAudioProcessor::takeNewestLv2Instance();
    const auto* map = findMap(features);
    if (handle == nullptr || processor == nullptr || map == nullptr)
        return handle;

    auto* record = instances.claim();
    record->processor = processor;
    // The framework numbers its ports: audio inputs, audio outputs, then the
    // event input (the bundle's dsp.ttl says the same).
    record->inputPort = static_cast<uint32_t>(processor->getTotalNumInputChannels()
                                              + processor->getTotalNumOutputChannels());
    record->atomSequence = map->map(map->handle, LV2_ATOM__Sequence);
    record->atomObject = map->map(map->handle, LV2_ATOM__Object);
    record->atomBlank = map->map(map->handle, LV2_ATOM__Blank);
    record->patchGet = map->map(map->handle, LV2_PATCH__Get);
    record->input.store(nullptr, std::memory_order_relaxed);
    record->handle.store(handle, std::memory_order_release);
    return handle;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data)
{
    framework().connect_port(handle, port, data);
    if (auto* record = instances.find(handle); record != nullptr && port == record->inputPort)
        record->input.store(static_cast<const LV2_Atom_Sequence*>(data), std::memory_order_relaxed);
}

// Hosts call this off the audio thread, but nothing promises it: the values
// go out from the message thread, like the answer to a patch:Get.
void activate(LV2_Handle handle)
{
    framework().activate(handle);
    if (auto* record = instances.find(handle))
        record->processor->requestValuesForLv2Host();
}

bool asksForEveryValue(const Instance& record, const LV2_Atom_Sequence* input)
{
    if (input->atom.type != record.atomSequence)
        return false;
    for (const auto* event = lv2_atom_sequence_begin(&input->body);
         !lv2_atom_sequence_is_end(&input->body, input->atom.size, event); event = lv2_atom_sequence_next(event))
    {
        if (event->body.type != record.atomObject && event->body.type != record.atomBlank)
            continue;
        if (reinterpret_cast<const LV2_Atom_Object*>(&event->body)->body.otype == record.patchGet)
            return true;
    }
    return false;
}

// On the audio thread: a list walk and a scan of the input events, no lock.
void run(LV2_Handle handle, uint32_t frames)
{
    if (auto* record = instances.find(handle))
        if (const auto* input = record->input.load(std::memory_order_relaxed))
            if (asksForEveryValue(*record, input))
                record->processor->requestValuesForLv2Host();
    framework().run(handle, frames);
}

void cleanup(LV2_Handle handle)
{
    if (auto* record = instances.find(handle))
    {
        record->handle.store(nullptr, std::memory_order_release);
        record->processor = nullptr;
        record->inUse.store(false, std::memory_order_release);
    }
    framework().cleanup(handle);
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2_Descriptor descriptor{framework().URI, instantiate, connectPort, activate, run,
                                           framework().deactivate, cleanup, framework().extension_data};
    return &descriptor;
}
