// The lilv test host.
#include "tests/lv2/LilvHost.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace lv2test {

namespace fs = std::filesystem;

namespace {

// Size of the event buffer, including the sequence header. AddEvent drops what would go past it.
constexpr size_t kSequenceBytes = 1 << 16;

// Frees a node returned by lilv when the scope ends, also on an early return. Copying is deleted
// because two holders would free the same node twice.
struct LilvNodeHolder {
    explicit LilvNodeHolder(LilvNode* n) : node(n) {}
    ~LilvNodeHolder() { lilv_node_free(node); }
    LilvNodeHolder(const LilvNodeHolder&) = delete;
    LilvNodeHolder& operator=(const LilvNodeHolder&) = delete;
    LilvNode* node;
};

// Callback for the plug-in's save. The bytes are copied because the plug-in's pointer need only
// hold during this call. A key stored twice gives two entries, of which Retrieve finds the first.
LV2_State_Status Store(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                       uint32_t flags)
{
    auto* entries = static_cast<std::vector<StateEntry>*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(value);
    entries->push_back(StateEntry{key, std::vector<uint8_t>(bytes, bytes + size), type, flags});
    return LV2_STATE_SUCCESS;
}

// Callback for the plug-in's restore. The result points into the entry itself, so the vector must
// stay unchanged while the plug-in uses it. For an unknown key the three outputs are left
// untouched.
const void* Retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto* entries = static_cast<const std::vector<StateEntry>*>(handle);
    for (const StateEntry& e : *entries) {
        if (e.key != key) continue;
        *size = e.value.size();
        *type = e.type;
        *flags = e.flags;
        return e.value.data();
    }
    return nullptr;
}

} // namespace

std::string BuiltBundle()
{
    // The variable wins without a check that the folder exists.
    if (const char* p = std::getenv("NODRIX_LV2_BUNDLE")) return p;
    // The program lives somewhere below <build> (tests/lv2/, bench/); the
    // bundle is <build>/lv2/bundle/nodrix.lv2.
    std::error_code ec;
    // If the link cannot be read the path is empty, the loop is skipped and the result is an empty
    // string.
    fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    // Tries at most four folders, starting with the program's own. A program in <build>/tests/lv2
    // finds the bundle on the third try, after tests/lv2 and tests. The count is what ends the
    // climb, as the parent of the root is the root again.
    for (int up = 0; up < 4 && !folder.empty(); ++up, folder = folder.parent_path()) {
        const fs::path bundle = folder / "lv2" / "bundle" / "nodrix.lv2";
        if (fs::is_directory(bundle)) return bundle.string();
    }
    return {};
}

// The map feature carries this object's address, so the world must stay where it is while a
// plug-in can still map URIs.
CLv2World::CLv2World(const std::string& bundle)
{
    world = lilv_world_new();
    map.handle = this;
    map.map = &CLv2World::MapUri;
    if (bundle.empty()) {
        lilv_world_load_all(world);
        return;
    }
    // Loading one bundle brings in that bundle alone, so the LV2 specifications and plug-in
    // classes are loaded separately first.
    lilv_world_load_specifications(world);
    lilv_world_load_plugin_classes(world);
    std::string path = fs::absolute(bundle).string();
    // lilv expects a bundle URI to end in a slash, since the relative file names in the manifest
    // are resolved against it.
    if (path.back() != '/') path += '/';
    LilvNodeHolder uri(lilv_new_file_uri(world, nullptr, path.c_str()));
    lilv_world_load_bundle(world, uri.node);
}

CLv2World::~CLv2World()
{
    lilv_world_free(world);
}

// The plug-in returned belongs to the world and must not be used after it is gone. It is null when
// the URI is unknown.
const LilvPlugin* CLv2World::Plugin(const std::string& uri) const
{
    LilvNodeHolder node(lilv_new_uri(world, uri.c_str()));
    return lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node.node);
}

// Ids count up from 1, because 0 is reserved in LV2 for no id. The first URI gets 1 and the second
// 2; asking for a known URI inserts nothing and returns its earlier id.
LV2_URID CLv2World::Map(const std::string& uri)
{
    auto [it, added] = ids.try_emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
    return it->second;
}

LV2_URID CLv2World::MapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<CLv2World*>(handle)->Map(uri);
}

std::unique_ptr<CLv2Instance> CLv2Instance::Create(CLv2World& world, const std::string& uri, double rate,
                                                   uint32_t maxBlock, std::string* error)
{
    const LilvPlugin* plugin = world.Plugin(uri);
    if (plugin == nullptr) {
        *error = "no plug-in " + uri;
        return nullptr;
    }
    // From here on an early return destroys the half-built object, which is why the destructor
    // accepts a null instance.
    std::unique_ptr<CLv2Instance> self(new CLv2Instance());
    self->world = &world;
    self->midiEvent = world.Map(LV2_MIDI__MidiEvent);
    self->atomSequence = world.Map(LV2_ATOM__Sequence);
    self->atomObject = world.Map(LV2_ATOM__Object);
    self->atomLong = world.Map(LV2_ATOM__Long);
    self->atomFloat = world.Map(LV2_ATOM__Float);
    self->atomInt = world.Map(LV2_ATOM__Int);
    self->timePosition = world.Map(LV2_TIME__Position);
    self->timeFrame = world.Map(LV2_TIME__frame);
    self->timeSpeed = world.Map(LV2_TIME__speed);

    // The options point at this local, and the features below are locals too apart from the log,
    // so these pointers hold only until Create returns.
    const int32_t block = static_cast<int32_t>(maxBlock);
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, world.Map(LV2_BUF_SIZE__maxBlockLength), sizeof block, self->atomInt, &block},
        {LV2_OPTIONS_INSTANCE, 0, world.Map(LV2_BUF_SIZE__nominalBlockLength), sizeof block, self->atomInt, &block},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    const char* kinds[] = {"Error", "Note", "Trace", "Warning"};
    // The order of these names must match the list in LogVPrintf, which turns an index in logTypes
    // back into a name.
    for (size_t k = 0; k < 4; ++k) self->logTypes[k] = world.Map(std::string(LV2_LOG_PREFIX) + kinds[k]);
    // The handle is the heap object's address, which does not change when the unique_ptr is
    // returned to the caller.
    self->logFeature = LV2_Log_Log{self.get(), &CLv2Instance::LogPrintf, &CLv2Instance::LogVPrintf};
    const LV2_Feature mapFeature{LV2_URID__map, world.MapFeature()};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature log{LV2_LOG__log, &self->logFeature};
    const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &log, nullptr};
    self->instance = lilv_plugin_instantiate(plugin, rate, features);
    if (self->instance == nullptr) {
        *error = "the plug-in " + uri + " did not instantiate";
        // The log feature already works during instantiation, so the plug-in's own messages can
        // explain the failure.
        for (const std::string& line : self->log) *error += "; " + line;
        return nullptr;
    }

    LilvWorld* w = world.World();
    LilvNodeHolder audioClass(lilv_new_uri(w, LILV_URI_AUDIO_PORT));
    LilvNodeHolder controlClass(lilv_new_uri(w, LILV_URI_CONTROL_PORT));
    LilvNodeHolder atomClass(lilv_new_uri(w, LV2_ATOM__AtomPort));
    LilvNodeHolder inputClass(lilv_new_uri(w, LILV_URI_INPUT_PORT));
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    // 65536 bytes are 8192 words. The vector must not be resized later, because the event port
    // keeps a pointer to its data.
    self->sequence.assign(kSequenceBytes / 8, 0);
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        void* data = nullptr;
        if (lilv_port_is_a(plugin, port, audioClass.node)) {
            std::vector<float>& buffer = self->audio[symbol];
            buffer.assign(maxBlock, 0.0f);
            data = buffer.data();
        } else if (lilv_port_is_a(plugin, port, controlClass.node)) {
            // A std::map keeps its elements in place as others are added, so ports connected
            // earlier keep valid addresses.
            float& value = self->controls[symbol];
            // lilv gives NaN for a port without a default. NaN is unequal to itself, so such a
            // port starts at 0.
            value = defaults[i] == defaults[i] ? defaults[i] : 0.0f;
            data = &value;
        } else if (lilv_port_is_a(plugin, port, atomClass.node) && lilv_port_is_a(plugin, port, inputClass.node)) {
            self->hasEventPort = true;
            data = self->sequence.data();
        }
        // A port of none of the kinds above, such as an atom output, is connected to null.
        lilv_instance_connect_port(self->instance, i, data);
    }
    return self;
}

CLv2Instance::~CLv2Instance()
{
    if (instance != nullptr) {
        if (active) lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
}

void CLv2Instance::Activate()
{
    if (!active) lilv_instance_activate(instance);
    active = true;
}

void CLv2Instance::Deactivate()
{
    if (active) lilv_instance_deactivate(instance);
    active = false;
}

float* CLv2Instance::Audio(const std::string& symbol)
{
    auto it = audio.find(symbol);
    return it == audio.end() ? nullptr : it->second.data();
}

// Writes straight into the float the port is connected to, so the next Run sees the value without
// reconnecting.
bool CLv2Instance::SetControl(const std::string& symbol, float value)
{
    auto it = controls.find(symbol);
    if (it == controls.end()) return false;
    it->second = value;
    return true;
}

// An unknown symbol reads as 0, which cannot be told from a port that holds 0.
float CLv2Instance::Control(const std::string& symbol) const
{
    auto it = controls.find(symbol);
    return it == controls.end() ? 0.0f : it->second;
}

void CLv2Instance::AddEvent(uint32_t frame, LV2_URID type, const void* body, uint32_t size)
{
    // Events start on 8-byte boundaries, so the body is rounded up. A 3-byte MIDI message takes 16
    // + 8 = 24 bytes, and 2730 of them fill the buffer.
    const uint32_t needed = static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + ((size + 7u) & ~7u);
    // An event that does not fit is dropped without notice.
    if (sizeof(LV2_Atom_Sequence) + sequenceUsed + needed > kSequenceBytes) return;
    auto* base = reinterpret_cast<uint8_t*>(sequence.data());
    auto* ev = reinterpret_cast<LV2_Atom_Event*>(base + sizeof(LV2_Atom_Sequence) + sequenceUsed);
    ev->time.frames = frame;
    ev->body.type = type;
    // The size given is the true one, without padding; a reader rounds it up itself to find the
    // next event.
    ev->body.size = size;
    std::memcpy(ev + 1, body, size);
    sequenceUsed += needed;
}

void CLv2Instance::AddMidi(uint32_t frame, std::initializer_list<uint8_t> bytes)
{
    AddMidi(frame, bytes.begin(), static_cast<uint32_t>(bytes.size()));
}

void CLv2Instance::AddMidi(uint32_t frame, const uint8_t* bytes, uint32_t size)
{
    AddEvent(frame, midiEvent, bytes, size);
}

void CLv2Instance::AddPosition(uint32_t frame, int64_t transportFrame, float speed)
{
    // An object body: its id and type, then the properties frame and speed.
    struct {
        LV2_Atom_Object_Body object;
        LV2_Atom_Property_Body frameKey;
        int64_t frameValue;
        LV2_Atom_Property_Body speedKey;
        float speedValue;
        uint32_t pad;
    } body{};
    body.object.otype = timePosition;
    body.frameKey.key = timeFrame;
    body.frameKey.value = {sizeof(int64_t), atomLong};
    body.frameValue = transportFrame;
    body.speedKey.key = timeSpeed;
    body.speedKey.value = {sizeof(float), atomFloat};
    body.speedValue = speed;
    // The trailing pad is left out of the size: 56 - 4 = 52 bytes. AddEvent rounds the space it
    // takes back up to 56.
    AddEvent(frame, atomObject, &body, static_cast<uint32_t>(sizeof body - sizeof body.pad));
}

void CLv2Instance::Run(uint32_t frames)
{
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence.data());
    seq->atom.type = atomSequence;
    // An atom's size leaves out its own 8-byte header but counts the sequence body's unit and pad.
    // An empty block gives 8, one 3-byte MIDI message 32.
    seq->atom.size = static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body)) + sequenceUsed;
    // Unit 0 means that event times are in frames.
    seq->body.unit = 0;
    seq->body.pad = 0;
    lilv_instance_run(instance, frames);
    sequenceUsed = 0;
}

// True means only that the interface exists; whether the save worked is in *status, which is not
// set when the result is false.
bool CLv2Instance::SaveState(std::vector<StateEntry>* entries, int* status)
{
    const auto* state =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    if (state == nullptr) return false;
    entries->clear();
    *status = state->save(lilv_instance_get_handle(instance), &Store, entries, LV2_STATE_IS_POD, nullptr);
    return true;
}

int CLv2Instance::RestoreState(const std::vector<StateEntry>& entries)
{
    const auto* state =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    // LV2 status codes are not negative, so -1 cannot be mistaken for an answer from the plug-in.
    if (state == nullptr) return -1;
    return state->restore(lilv_instance_get_handle(instance), &Retrieve, const_cast<std::vector<StateEntry>*>(&entries),
                          0, nullptr);
}

int CLv2Instance::LogPrintf(void* handle, LV2_URID type, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = LogVPrintf(handle, type, fmt, ap);
    va_end(ap);
    return n;
}

int CLv2Instance::LogVPrintf(void* handle, LV2_URID type, const char* fmt, va_list ap)
{
    auto* self = static_cast<CLv2Instance*>(handle);
    // Counting comes before the keepLog test, and with keepLog off the return below is reached
    // without allocating.
    ++self->logCount;
    if (!self->keepLog) return 0;
    char text[1024];
    // Text beyond 1023 characters is cut, while n is still the full length the message would have
    // had.
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    const char* kinds[] = {"Error", "Note", "Trace", "Warning"};
    std::string kind = "?";
    for (size_t k = 0; k < 4; ++k)
        if (type == self->logTypes[k]) kind = kinds[k];
    self->log.push_back(kind + ": " + text);
    return n;
}

} // namespace lv2test
