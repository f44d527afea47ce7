// What an LV2 host hears from the built plug-in about its parameter values.
// A host knows a property's value only from the patch:Set messages on the
// plug-in's event output; this test is such a host, through lilv as jalv and
// Ardour load plug-ins, without the framework on the host's side.

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::string kUri = QUILLMERE_LV2_URI;
const char* const kDefaultPreset = "Kicks - Hard/Berlin Club Kick";
constexpr uint32_t kBlock = 256;
constexpr size_t kSequenceBytes = 1 << 16;

// Property ID (the part after "<URI>:") -> value.
using Values = std::map<std::string, float>;

// A factory preset's values, from its file in presets/.
Values presetValues(const std::string& groupAndName)
{
    std::ifstream file(std::string(QUILLMERE_PRESETS_DIR) + "/" + groupAndName + ".xml");
    std::stringstream text;
    text << file.rdbuf();
    const std::string xml = text.str();
    Values values;
    const std::regex param(R"re(<PARAM id="(\w+)" value="([-+0-9.eE]+)"/>)re");
    for (auto p = std::sregex_iterator(xml.begin(), xml.end(), param); p != std::sregex_iterator(); ++p)
        values[(*p)[1]] = std::stof((*p)[2]);
    return values;
}

class UridMap
{
public:
    LV2_URID map(const char* uri)
    {
        const auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
        if (added)
            uris.push_back(it->first);
        return it->second;
    }
    const char* unmap(LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    LV2_URID_Map mapFeature{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }};
    LV2_URID_Unmap unmapFeature{this, [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->unmap(id); }};

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

// The scratch HOME the plug-in writes its preset folder and settings into.
class ScratchHome
{
public:
    ScratchHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-lv2-messages-XXXXXX").string();
        path = mkdtemp(pattern.data());
        setenv("HOME", path.c_str(), 1);
    }
    ~ScratchHome() { std::filesystem::remove_all(path); }

private:
    std::string path;
};

// One instance of the plug-in with every port connected, run as a host runs it.
class Host
{
public:
    Host()
    {
        world = lilv_world_new();
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, QUILLMERE_LV2_BUNDLE "/");
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, kUri.c_str());
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (plugin != nullptr)
            lilv_world_load_resource(world, lilv_plugin_get_uri(plugin));

        atomSequence = urids.map(LV2_ATOM__Sequence);
        atomChunk = urids.map(LV2_ATOM__Chunk);
        atomFloat = urids.map(LV2_ATOM__Float);
        atomInt = urids.map(LV2_ATOM__Int);
        patchSet = urids.map(LV2_PATCH__Set);
        patchGet = urids.map(LV2_PATCH__Get);
        patchProperty = urids.map(LV2_PATCH__property);
        patchValue = urids.map(LV2_PATCH__value);
        lv2_atom_forge_init(&forge, &urids.mapFeature);

        options[0] = {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atomInt, &maxBlock};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), atomInt, &minBlock};
        options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    }

    ~Host()
    {
        if (instance != nullptr)
        {
            if (active)
                lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        lilv_world_free(world);
    }

    bool instantiate()
    {
        if (plugin == nullptr)
            return false;
        instance = lilv_plugin_instantiate(plugin, 48000.0, features);
        if (instance == nullptr)
            return false;
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        controls.assign(ports, 0.0f);
        audio.assign(ports, std::vector<float>(kBlock, 0.0f));
        LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
        for (uint32_t i = 0; i < ports; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            void* data = &controls[i];
            if (lilv_port_is_a(plugin, port, audioClass))
                data = audio[i].data();
            else if (lilv_port_is_a(plugin, port, atomClass))
                data = lilv_port_is_a(plugin, port, inputClass) ? static_cast<void*>(input.data()) : output.data();
            else
            {
                LilvNode* initial = nullptr;
                lilv_port_get_range(plugin, port, &initial, nullptr, nullptr);
                controls[i] = initial != nullptr ? lilv_node_as_float(initial) : 0.0f;
                lilv_node_free(initial);
            }
            lilv_instance_connect_port(instance, i, data);
        }
        lilv_node_free(inputClass);
        lilv_node_free(audioClass);
        lilv_node_free(atomClass);
        return true;
    }

    void activate()
    {
        lilv_instance_activate(instance);
        active = true;
    }

    void deactivate()
    {
        lilv_instance_deactivate(instance);
        active = false;
    }

    // One block with the given messages on the event input (a patch:Get
    // when asked); returns the values the plug-in announced in it.
    Values run(bool askForEveryValue = false)
    {
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(input.data()), kSequenceBytes);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        if (askForEveryValue)
        {
            LV2_Atom_Forge_Frame get;
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &get, 0, patchGet);
            lv2_atom_forge_pop(&forge, &get);
        }
        lv2_atom_forge_pop(&forge, &sequence);

        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(output.data());
        out->atom.type = atomChunk;
        out->atom.size = kSequenceBytes - sizeof(LV2_Atom);
        lilv_instance_run(instance, kBlock);

        Values announced;
        if (out->atom.type != atomSequence)
            return announced;
        LV2_ATOM_SEQUENCE_FOREACH(out, event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (!lv2_atom_forge_is_object_type(&forge, event->body.type) || object->body.otype != patchSet)
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, patchProperty, &property, patchValue, &value, 0);
            if (property == nullptr || value == nullptr || value->type != atomFloat)
                continue;
            const std::string name = urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
            if (name.rfind(kUri + ":", 0) == 0)
                announced[name.substr(kUri.size() + 1)] = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
        }
        return announced;
    }

    // Runs blocks as a host's audio thread would (a block every few
    // milliseconds, so that the plug-in's message thread gets its turn)
    // until `want` values were announced or a few seconds have passed.
    Values runUntilAnnounced(size_t want, bool askFirst = false)
    {
        Values heard;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (bool ask = askFirst; heard.size() < want && std::chrono::steady_clock::now() < deadline; ask = false)
        {
            for (const auto& [name, value] : run(ask))
                heard[name] = value;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return heard;
    }

    // Blocks for a while with nothing asked: whatever the plug-in says anyway.
    Values runQuietly(std::chrono::milliseconds duration)
    {
        Values heard;
        for (const auto end = std::chrono::steady_clock::now() + duration; std::chrono::steady_clock::now() < end;)
        {
            for (const auto& [name, value] : run())
                heard[name] = value;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return heard;
    }

    // Applies the bundle's LV2 preset with this label ("Group / Name"), as a
    // host's preset menu does: its state restored from presets.ttl.
    bool restorePreset(const std::string& label)
    {
        LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
        LilvNode* labelProperty = lilv_new_uri(world, LILV_NS_RDFS "label");
        LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
        LilvState* state = nullptr;
        LILV_FOREACH(nodes, i, presets)
        {
            const LilvNode* preset = lilv_nodes_get(presets, i);
            lilv_world_load_resource(world, preset);
            LilvNode* name = lilv_world_get(world, preset, labelProperty, nullptr);
            if (state == nullptr && name != nullptr && label == lilv_node_as_string(name))
                state = lilv_state_new_from_world(world, &urids.mapFeature, preset);
            lilv_node_free(name);
        }
        lilv_nodes_free(presets);
        lilv_node_free(labelProperty);
        lilv_node_free(presetClass);
        if (state == nullptr)
            return false;
        lilv_state_restore(state, instance, nullptr, nullptr, 0, features);
        lilv_state_free(state);
        return true;
    }

    size_t numProperties() const
    {
        LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
        LilvNodes* properties = lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin), writable, nullptr);
        const size_t count = lilv_nodes_size(properties);
        lilv_nodes_free(properties);
        lilv_node_free(writable);
        return count;
    }

private:
    UridMap urids;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    bool active = false;

    LV2_URID atomSequence = 0, atomChunk = 0, atomFloat = 0, atomInt = 0;
    LV2_URID patchSet = 0, patchGet = 0, patchProperty = 0, patchValue = 0;
    LV2_Atom_Forge forge{};

    int32_t maxBlock = kBlock, minBlock = 1;
    LV2_Options_Option options[3]{};
    const LV2_Feature mapFeature{LV2_URID__map, &urids.mapFeature};
    const LV2_Feature unmapFeature{LV2_URID__unmap, &urids.unmapFeature};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[5]{&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    std::vector<uint64_t> input = std::vector<uint64_t>(kSequenceBytes / sizeof(uint64_t));
    std::vector<uint64_t> output = std::vector<uint64_t>(kSequenceBytes / sizeof(uint64_t));
};

// The values a host heard against a preset's: one line per parameter that
// is missing or differs, empty when the host knows them all.
std::string differences(const Values& heard, const Values& preset)
{
    std::string text;
    for (const auto& [name, want] : preset)
    {
        const auto found = heard.find(name);
        if (found == heard.end())
            text += "  " + name + ": never announced (the preset has " + std::to_string(want) + ")\n";
        else if (std::abs(found->second - want) > 1e-6f)
            text += "  " + name + ": announced " + std::to_string(found->second) + ", the preset has "
                    + std::to_string(want) + "\n";
    }
    for (const auto& [name, value] : heard)
        if (preset.count(name) == 0)
            text += "  " + name + ": not a parameter of the preset\n";
    return text;
}

class Lv2HostMessages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.instantiate()) << "lilv could not instantiate " << kUri << " from " << QUILLMERE_LV2_BUNDLE;
        ASSERT_EQ(host.numProperties(), defaultPreset.size());
    }

    ScratchHome home;
    Host host;
    const Values defaultPreset = presetValues(kDefaultPreset);
};

// Ardour runs each new instance once on scratch buffers to measure its
// latency, drops what came out, deactivates it and activates it again when
// it joins the session: the host must still learn every value of the sound
// the instance starts with.
TEST_F(Lv2HostMessages, EveryValueReachesAHostThatDroppedTheFirstRun)
{
    host.activate();
    host.run();
    host.deactivate();
    host.activate();
    const auto wrong = differences(host.runUntilAnnounced(defaultPreset.size()), defaultPreset);
    EXPECT_TRUE(wrong.empty()) << "what the host knows after the second activation:\n" << wrong;
}

// A host asks for every value with a patch:Get (Ardour and jalv do when a
// generic editor opens); the plug-in answers with all of them, and says
// nothing while nothing changes and nobody asks.
TEST_F(Lv2HostMessages, APatchGetIsAnsweredWithEveryValue)
{
    host.activate();
    host.runUntilAnnounced(defaultPreset.size());
    EXPECT_EQ(host.runQuietly(std::chrono::milliseconds(300)).size(), 0u) << "values announced unasked";
    const auto wrong = differences(host.runUntilAnnounced(defaultPreset.size(), true), defaultPreset);
    EXPECT_TRUE(wrong.empty()) << "what the host knows after asking:\n" << wrong;
}

// A preset applied by the host (its state restored from presets.ttl):
// every value is announced, also those the preset shares with the sound
// before it, and a preset applied again that changes nothing.
TEST_F(Lv2HostMessages, ARestoredPresetAnnouncesEveryValue)
{
    host.activate();
    host.runUntilAnnounced(defaultPreset.size());
    host.runQuietly(std::chrono::milliseconds(100));
    for (const std::string preset : {"Snares/Fat Analog Snare", "Snares/Fat Analog Snare", kDefaultPreset})
    {
        SCOPED_TRACE(preset);
        const auto values = presetValues(preset);
        ASSERT_EQ(values.size(), defaultPreset.size());
        const auto label = preset.substr(0, preset.find('/')) + " / " + preset.substr(preset.find('/') + 1);
        ASSERT_TRUE(host.restorePreset(label)) << "no LV2 preset labelled " << label;
        const auto wrong = differences(host.runUntilAnnounced(values.size()), values);
        EXPECT_TRUE(wrong.empty()) << "what the host knows after the preset:\n" << wrong;
        host.runQuietly(std::chrono::milliseconds(100));
    }
}
} // namespace
