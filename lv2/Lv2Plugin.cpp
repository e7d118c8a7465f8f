// The LV2 plug-in: the format's entry points over CGateBridge. It loads the
// gate module from its own bundle, cuts every run() at the frames where
// MIDI events and transport changes fall, sends control port changes as
// parameter settings, and keeps the module's saved state as an atom chunk.
#include "lv2/GateBridge.h"
#include "lv2/PortLayout.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace {

// Frames per buffer pushed through the module when the host names no
// maximum block length (and the most ever used: longer runs are cut).
constexpr LONG kDefaultPiece = 4096;
// The saved state: a 24-byte version, the count and five index/value pairs.
constexpr uint32_t kStateBytes = 68;

// URIDs are mapped once, when the plug-in is instantiated, so that run() compares plain integers
// and has no need to call the host's map on the audio thread.
struct Uris {
    LV2_URID atomChunk, atomInt, atomLong, atomFloat, atomDouble, atomObject, atomBlank, midiEvent;
    LV2_URID timePosition, timeFrame, timeSpeed, maxBlockLength, nominalBlockLength, stateKey;

    void Map(LV2_URID_Map* map)
    {
        auto m = [map](const char* uri) { return map->map(map->handle, uri); };
        atomChunk = m(LV2_ATOM__Chunk);
        atomInt = m(LV2_ATOM__Int);
        atomLong = m(LV2_ATOM__Long);
        atomFloat = m(LV2_ATOM__Float);
        atomDouble = m(LV2_ATOM__Double);
        atomObject = m(LV2_ATOM__Object);
        atomBlank = m(LV2_ATOM__Blank);
        midiEvent = m(LV2_MIDI__MidiEvent);
        timePosition = m(LV2_TIME__Position);
        timeFrame = m(LV2_TIME__frame);
        timeSpeed = m(LV2_TIME__speed);
        maxBlockLength = m(LV2_BUF_SIZE__maxBlockLength);
        nominalBlockLength = m(LV2_BUF_SIZE__nominalBlockLength);
        stateKey = m(lv2port::kStateKey);
    }
};

// The host transport as the position events tell it, to see jumps.
struct Transport {
    bool known = false;
    double frame = 0; // at the start of the current run()
    double speed = 0;
};

// The host's handle is a pointer to this. The bridge keeps the same address as its notice context,
// so an Instance must stay where it was allocated. Port pointers are null until ConnectPort sets
// them.
struct Instance {
    int channels = 2;
    LV2_URID_Map* map = nullptr;
    LV2_Log_Logger logger{};
    bool hasLog = false;
    Uris uris{};
    std::unique_ptr<CGateBridge> bridge;

    const float* in[2] = {};
    float* out[2] = {};
    const LV2_Atom_Sequence* events = nullptr;
    const float* controls[lv2port::kControlCount] = {};
    float* latency = nullptr;

    float applied[lv2port::kControlCount] = {};
    bool reapply = true;
    Transport transport;
};

void Notice(void* context, const char* text)
{
    // Trace is the one message type LV2 lets the audio thread log.
    Instance* self = static_cast<Instance*>(context);
    if (self->hasLog) lv2_log_trace(&self->logger, "nodrix: the gate module says \"%s\"\n", text);
}

void LogError(Instance* self, const std::string& text)
{
    if (self->hasLog) lv2_log_error(&self->logger, "nodrix: %s\n", text.c_str());
}

// The host's longest block (or, without that, its usual one), up to the
// most the bridge pushes at once.
LONG PieceFrames(const LV2_Options_Option* options, const Uris& uris)
{
    int32_t longest = 0;
    int32_t usual = 0;
    for (const LV2_Options_Option* o = options; o != nullptr && o->key != 0; ++o) {
        if (o->type != uris.atomInt || o->size != sizeof(int32_t) || o->value == nullptr) continue;
        int32_t frames = 0;
        std::memcpy(&frames, o->value, sizeof frames);
        if (o->key == uris.maxBlockLength) longest = frames;
        if (o->key == uris.nominalBlockLength) usual = frames;
    }
    // A maximum of 8192 gives 4096, a nominal length of 512 with no maximum gives 512, and no
    // usable option gives 4096.
    const int32_t frames = longest > 0 ? longest : usual;
    return frames > 0 ? std::min<LONG>(frames, kDefaultPiece) : kDefaultPiece;
}

std::string ModulePathIn(const char* bundlePath)
{
    std::string path = bundlePath ? bundlePath : "";
    if (!path.empty() && path.back() != '/') path += '/';
    return path + kModuleFileName;
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                       const LV2_Feature* const* features, int channels)
{
    (void)descriptor;
    // Held by the unique_ptr so that each early return below frees it; release() at the end hands
    // it to the host, which gives it back through Cleanup.
    std::unique_ptr<Instance> self(new (std::nothrow) Instance());
    if (!self) return nullptr;
    self->channels = channels;
    LV2_Log_Log* log = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            self->map = static_cast<LV2_URID_Map*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_LOG__log) == 0) log = static_cast<LV2_Log_Log*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>(features[i]->data);
    }
    if (self->map == nullptr) return nullptr; // a required feature: the host knows
    lv2_log_logger_init(&self->logger, self->map, log);
    // Without the host's log feature the logger helpers would write to stderr, so Notice, LogError
    // and Deactivate check this flag first.
    self->hasLog = log != nullptr;
    self->uris.Map(self->map);

    // Written as a negated range so that a NaN rate is refused too. The whole-number test matters
    // because the rate is cast to DWORD below, where 44100.5 would silently become 44100.
    if (!(rate >= 1.0 && rate <= 4.0e6) || std::floor(rate) != rate) {
        LogError(self.get(), "the gate runs at whole sample rates of 1 Hz to 4 MHz, not " + std::to_string(rate));
        return nullptr;
    }
    GateBridgeConfig config;
    config.modulePath = ModulePathIn(bundlePath);
    config.channels = static_cast<WORD>(channels);
    config.rate = static_cast<DWORD>(rate);
    config.maxPiece = PieceFrames(options, self->uris);
    std::string error;
    self->bridge = CGateBridge::Create(config, &error);
    if (!self->bridge) {
        LogError(self.get(), error);
        return nullptr;
    }
    self->bridge->SetNoticeSink(&Notice, self.get());
    return self.release();
}

LV2_Handle InstantiateStereo(const LV2_Descriptor* d, double rate, const char* bundle, const LV2_Feature* const* f)
{
    return Instantiate(d, rate, bundle, f, 2);
}

LV2_Handle InstantiateMono(const LV2_Descriptor* d, double rate, const char* bundle, const LV2_Feature* const* f)
{
    return Instantiate(d, rate, bundle, f, 1);
}

// Finds the table entry that has this index in the variant, while counting the audio ins, audio
// outs and controls passed on the way; the count is the slot to fill. Mono port 4 is table entry
// 6, "passive", with one control before it, so it sets controls[1]. An index that no entry has
// changes nothing.
void ConnectPort(LV2_Handle handle, uint32_t port, void* data)
{
    Instance* self = static_cast<Instance*>(handle);
    uint32_t audioIn = 0;
    uint32_t audioOut = 0;
    uint32_t control = 0;
    for (uint32_t i = 0; i < lv2port::kPortCount; ++i) {
        const lv2port::Port& p = lv2port::kPorts[i];
        const int32_t index = lv2port::IndexOf(i, self->channels);
        if (index < 0) continue;
        if (static_cast<uint32_t>(index) == port) {
            switch (p.kind) {
            case lv2port::AudioIn: self->in[audioIn] = static_cast<const float*>(data); break;
            case lv2port::AudioOut: self->out[audioOut] = static_cast<float*>(data); break;
            case lv2port::EventIn: self->events = static_cast<const LV2_Atom_Sequence*>(data); break;
            case lv2port::Control: self->controls[control] = static_cast<const float*>(data); break;
            case lv2port::Latency: self->latency = static_cast<float*>(data); break;
            }
            return;
        }
        audioIn += p.kind == lv2port::AudioIn;
        audioOut += p.kind == lv2port::AudioOut;
        control += p.kind == lv2port::Control;
    }
}

void Activate(LV2_Handle handle)
{
    Instance* self = static_cast<Instance*>(handle);
    std::string error;
    // The format gives activate no return value, so a failure can only be logged; Run asks
    // Running() and writes silence while there is no graph.
    if (FAILED(self->bridge->Start(&error))) LogError(self, error);
    // The next run sends the connected control values again, and the transport is forgotten, so
    // the first position after activation is not taken for a jump.
    self->reapply = true;
    self->transport = Transport{};
}

void Deactivate(LV2_Handle handle)
{
    Instance* self = static_cast<Instance*>(handle);
    self->bridge->Stop();
    const uint32_t refused = self->bridge->TakeRefusedEvents();
    if (refused != 0 && self->hasLog)
        lv2_log_warning(&self->logger, "nodrix: %u MIDI events were dropped: the gate's event queue was full\n",
                        refused);
}

// Control ports go to the module only when what they stand for changed.
void ApplyControls(Instance* self)
{
    uint32_t control = 0;
    for (const lv2port::Port& p : lv2port::kPorts) {
        if (p.kind != lv2port::Control) continue;
        const float* port = self->controls[control];
        if (port != nullptr) {
            // Comparing what the port stands for, not its raw value, keeps small movements from
            // the module: a mode port going from 2.3 to 2.4 gives 2 both times and sends nothing.
            const float value = lv2port::ControlValue(p.param, *port);
            if (self->reapply || std::bit_cast<uint32_t>(value) != std::bit_cast<uint32_t>(self->applied[control])) {
                self->bridge->SetParam(p.param, value);
                self->applied[control] = value;
            }
        }
        // Counts unconnected controls too, so the number stays in step with the slots ConnectPort
        // fills.
        ++control;
    }
    self->reapply = false;
}

// A position event at `offset` frames into the block: a new frame that is
// not where the transport was heading, or a stop, relocates the instrument.
bool TransportJumps(Instance* self, const LV2_Atom_Object* position, uint32_t offset)
{
    const Uris& u = self->uris;
    const LV2_Atom* frameAtom = nullptr;
    const LV2_Atom* speedAtom = nullptr;
    lv2_atom_object_get(position, u.timeFrame, &frameAtom, u.timeSpeed, &speedAtom, 0);
    Transport& t = self->transport;
    // The frame the transport should have reached by this event: from 48000 at speed 1, an event
    // at offset 100 is expected to say 48100.
    const double expected = t.frame + t.speed * offset;
    double frame = expected;
    double speed = t.speed;
    bool hasFrame = false;
    // Without a frame of the Long type the expected one stands in, so a message that changes only
    // the speed is no jump.
    if (frameAtom != nullptr && frameAtom->type == u.atomLong) {
        frame = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(frameAtom)->body);
        hasFrame = true;
    }
    if (speedAtom != nullptr && speedAtom->type == u.atomFloat)
        speed = reinterpret_cast<const LV2_Atom_Float*>(speedAtom)->body;
    else if (speedAtom != nullptr && speedAtom->type == u.atomDouble)
        speed = reinterpret_cast<const LV2_Atom_Double*>(speedAtom)->body;
    // An infinite or NaN speed would spoil the frame arithmetic of later blocks; taken as 0, it
    // counts as a stop if the transport was rolling.
    if (!std::isfinite(speed)) speed = 0;
    // One frame of slack leaves room for rounding, for instance at a fractional speed.
    const bool jumped = t.known && hasFrame && std::fabs(frame - expected) > 1.0;
    const bool stopped = t.known && t.speed != 0 && speed == 0;
    // Updated after both tests, so the first known position only sets the reference and relocates
    // nothing.
    t.known = t.known || hasFrame;
    // Carried back to the block's start, because later events in this run and the advance at the
    // end of Run both count from there: 48100 at offset 100 and speed 1 is stored as 48000.
    t.frame = frame - speed * offset;
    t.speed = speed;
    return jumped || stopped;
}

void Run(LV2_Handle handle, uint32_t frames)
{
    Instance* self = static_cast<Instance*>(handle);
    const int channels = self->channels;
    // Written before the early returns, so the host reads a latency even while an audio port is
    // unconnected or the graph is not running.
    if (self->latency != nullptr) *self->latency = 0.0f;
    for (int c = 0; c < channels; ++c)
        if (self->in[c] == nullptr || self->out[c] == nullptr) return;
    if (!self->bridge->Running()) {
        for (int c = 0; c < channels; ++c) std::memset(self->out[c], 0, frames * sizeof(float));
        return;
    }
    ApplyControls(self);

    CGateBridge& bridge = *self->bridge;
    const Uris& u = self->uris;
    // Frames before `done` are rendered. Events at 10, 10 and 50 in a block of 64 give renders of
    // 10, 40 and 14 frames, with both events at 10 queued between the first two.
    uint32_t done = 0;
    if (self->events != nullptr) {
        LV2_ATOM_SEQUENCE_FOREACH(self->events, ev)
        {
            // Events come in time order; one out of order or past the block
            // is taken at the frame reached so far, or at the block's end.
            int64_t at = ev->time.frames;
            at = std::max<int64_t>(at, done);
            at = std::min<int64_t>(at, frames);
            const uint32_t frame = static_cast<uint32_t>(at);
            // The audio up to the event goes first, because QueueMidi and Relocate act on the next
            // frame rendered. An event at the block's end is thus queued for the first frame of
            // the next run.
            if (frame > done) {
                bridge.Render(self->in, self->out, done, frame - done);
                done = frame;
            }
            if (ev->body.type == u.midiEvent) {
                bridge.QueueMidi(reinterpret_cast<const uint8_t*>(&ev->body + 1), ev->body.size);
            } else if (ev->body.type == u.atomObject || ev->body.type == u.atomBlank) {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
                // TransportJumps also records the new position, so it has to see each position
                // event, jump or not. Relocate drops what is queued: MIDI ahead of the position
                // event in the same frame is lost, MIDI after it is kept.
                if (object->body.otype == u.timePosition && TransportJumps(self, object, frame)) bridge.Relocate();
            }
        }
    }
    // In a run of 0 frames no Render happens, but the controls and events above have still been
    // handled.
    if (done < frames) bridge.Render(self->in, self->out, done, frames - done);
    // Moves the reference to the start of the next run: 48000 at speed 1 with 256 frames becomes
    // 48256.
    self->transport.frame += self->transport.speed * frames;
}

void Cleanup(LV2_Handle handle)
{
    delete static_cast<Instance*>(handle);
}

LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                      const LV2_Feature* const*)
{
    Instance* self = static_cast<Instance*>(handle);
    std::vector<BYTE> bytes;
    std::string error;
    if (FAILED(self->bridge->SaveState(&bytes, &error))) {
        LogError(self, error);
        return LV2_STATE_ERR_UNKNOWN;
    }
    return store(state, self->uris.stateKey, bytes.data(), bytes.size(), self->uris.atomChunk,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                         const LV2_Feature* const*)
{
    Instance* self = static_cast<Instance*>(handle);
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* data = retrieve(state, self->uris.stateKey, &size, &type, &flags);
    if (data == nullptr) return LV2_STATE_ERR_NO_PROPERTY;
    if (type != self->uris.atomChunk) {
        LogError(self, "the saved state is not a chunk of bytes; the gate keeps its values");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    if (size != kStateBytes) {
        LogError(self, "the saved state is " + std::to_string(size) + " bytes long, not " +
                           std::to_string(kStateBytes) + "; the gate keeps its values");
        return LV2_STATE_ERR_UNKNOWN;
    }
    const BYTE* bytes = static_cast<const BYTE*>(data);
    std::string error;
    // The retrieved data belongs to the host, so the bytes are copied into a vector for the
    // bridge, which makes its own check of them before the module sees them.
    if (FAILED(self->bridge->LoadState(std::vector<BYTE>(bytes, bytes + size), &error))) {
        LogError(self, error + "; the gate keeps its values");
        return LV2_STATE_ERR_UNKNOWN;
    }
    // The host shows the control ports, and sets them with the state: from
    // the next run on, they are what the module follows.
    self->reapply = true;
    return LV2_STATE_SUCCESS;
}

const void* ExtensionData(const char* uri)
{
    static const LV2_State_Interface state = {Save, Restore};
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

// The two entries differ only in URI and in the instantiate function that fixes the channel count;
// ConnectPort and Run read that count from the Instance.
const LV2_Descriptor kDescriptors[] = {
    {lv2port::kStereoUri, InstantiateStereo, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
    {lv2port::kMonoUri, InstantiateMono, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
};

} // namespace

// The host counts the index up from 0 until it gets null, here at 2.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
