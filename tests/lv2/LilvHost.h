// A small LV2 host on lilv, for the bundle's tests and benchmark: loads a
// bundle by path (or a plug-in installed on the system), instantiates one
// plug-in with the URID map, options and log features, gives every port a
// buffer of its own and runs blocks with MIDI and transport events at given
// frames. The saved state is reached through the plug-in's own state
// interface, so a test sees exactly the bytes and answers the plug-in gives.
#pragma once

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2test {

// The built bundle of this build tree (<build>/lv2/bundle/nodrix.lv2), or
// $NODRIX_LV2_BUNDLE.
std::string BuiltBundle();

class CLv2World {
public:
    // With `bundle` empty, only what is installed on the system (LV2_PATH).
    explicit CLv2World(const std::string& bundle);
    ~CLv2World();
    CLv2World(const CLv2World&) = delete;
    CLv2World& operator=(const CLv2World&) = delete;

    LilvWorld* World() const { return world; }
    const LilvPlugin* Plugin(const std::string& uri) const;
    LV2_URID Map(const std::string& uri);
    LV2_URID_Map* MapFeature() { return &map; }

private:
    static LV2_URID MapUri(LV2_URID_Map_Handle handle, const char* uri);
    LilvWorld* world = nullptr;
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{};
};

struct StateEntry {
    LV2_URID key = 0;
    std::vector<uint8_t> value;
    LV2_URID type = 0;
    uint32_t flags = 0;
};

class CLv2Instance {
public:
    // Null with a sentence in *error when the plug-in is unknown or does
    // not instantiate. `maxBlock` frames is the most one Run may ask for.
    static std::unique_ptr<CLv2Instance> Create(CLv2World& world, const std::string& uri, double rate,
                                                uint32_t maxBlock, std::string* error);
    ~CLv2Instance();
    CLv2Instance(const CLv2Instance&) = delete;
    CLv2Instance& operator=(const CLv2Instance&) = delete;

    void Activate();
    void Deactivate();

    // Ports by symbol; null (or false) when the plug-in has no such port.
    float* Audio(const std::string& symbol);
    bool SetControl(const std::string& symbol, float value);
    float Control(const std::string& symbol) const;

    // Events for the next Run, in the order added (frames ascending).
    void AddMidi(uint32_t frame, std::initializer_list<uint8_t> bytes);
    void AddMidi(uint32_t frame, const uint8_t* bytes, uint32_t size);
    // A time:Position at `frame` into the block: the transport's frame and speed.
    void AddPosition(uint32_t frame, int64_t transportFrame, float speed);
    // Runs `frames` frames and clears the events.
    void Run(uint32_t frames);

    // The state interface; false when the plug-in has none.
    bool SaveState(std::vector<StateEntry>* entries, int* status);
    int RestoreState(const std::vector<StateEntry>& entries);

    // Messages the plug-in logged, with their type's URI tail ("Error" ...).
    const std::vector<std::string>& Log() const { return log; }
    // While off, messages are only counted (keeping them takes memory, which
    // an allocation count must not see); LogCount counts every message.
    void KeepLog(bool keep) { keepLog = keep; }
    size_t LogCount() const { return logCount; }
    LilvInstance* Instance() const { return instance; }

private:
    CLv2Instance() = default;
    void AddEvent(uint32_t frame, LV2_URID type, const void* body, uint32_t size);
    static int LogPrintf(void* handle, LV2_URID type, const char* fmt, ...);
    static int LogVPrintf(void* handle, LV2_URID type, const char* fmt, va_list ap);

    CLv2World* world = nullptr;
    LilvInstance* instance = nullptr;
    bool active = false;
    std::map<std::string, std::vector<float>> audio;
    std::map<std::string, float> controls;
    std::vector<uint64_t> sequence; // the event input, 8-byte aligned
    uint32_t sequenceUsed = 0;      // bytes of events after the header
    bool hasEventPort = false;
    std::vector<std::string> log;
    bool keepLog = true;
    size_t logCount = 0;
    // The log the plug-in keeps; message types Error, Note, Trace, Warning.
    LV2_Log_Log logFeature{};
    LV2_URID logTypes[4] = {};
    LV2_URID midiEvent = 0, atomSequence = 0, atomObject = 0, atomLong = 0, atomFloat = 0, atomInt = 0;
    LV2_URID timePosition = 0, timeFrame = 0, timeSpeed = 0;
};

} // namespace lv2test
