// The streaming path of the filter: an input buffer is positioned on the
// parameter timeline, cut into sub-blocks at the parameters' change points,
// rendered sub-block by sub-block with the MIDI events due in each, and
// delivered to one output buffer per connected output pin. End of stream
// reaches every connected output the same way.
//
// The scheduler owns no state: the filter builds one on the stack for each
// call from pointers to its own members, so the scheduler can also be driven
// by tests with outputs of their own.
#pragma once

#include "engine/GateProcessor.h"

#include <deque>
#include <vector>

class CParamStore;
class CSynthBase;

// One output pin as the scheduler uses it.
class CBlockOutput {
public:
    virtual bool IsOutputConnected() = 0;
    // A buffer from the pin's allocator, no times, no flags.
    virtual HRESULT GetOutputBuffer(IMediaSample** sample) = 0;
    virtual HRESULT DeliverOutputSample(IMediaSample* sample) = 0;
    virtual HRESULT DeliverOutputEnd() = 0;
    virtual LONG OutputPinId() = 0;

protected:
    ~CBlockOutput() = default;
};

// The filter's output pins, in list order.
class CBlockOutputList {
public:
    // Stores the first min(count, capacity) pins into slots and returns how
    // many pins there are.
    virtual LONG GetOutputs(CBlockOutput** slots, LONG capacity) = 0;

protected:
    ~CBlockOutputList() = default;
};

// DeliverOutput modes.
constexpr LONG kDeliverData = 0;
constexpr LONG kDeliverEndOfStream = 1;

class CBlockScheduler {
public:
    // What the scheduler reaches of the filter. `position` and
    // `activeEvents` are the synth base's event timeline and active list;
    // `streamPosition` is the filter's parameter timeline.
    struct Parts {
        CCritSec* lock;
        CGateProcessor* processor;
        CSynthBase* synth;
        LONGLONG* position;
        std::deque<SynthEvent>* activeEvents;
        CParamStore* store; // may be null: no envelopes, nothing to update
        LONGLONG* streamPosition;
        CBlockOutputList* outputs;
        // A list the caller keeps from buffer to buffer for the change
        // points, so that its room is not allocated again for every buffer
        // with automation; none: a list of the call's own.
        std::vector<LONGLONG>* changePoints = nullptr;
    };

    explicit CBlockScheduler(const Parts& parts) : parts(parts) {}

    // The input pin's receive: one buffer through the whole path. The caller
    // has checked the pin's state; the sample itself is checked here.
    HRESULT Receive(IMediaSample* sample);
    // End of stream on every connected output.
    HRESULT EndOfStream();

    // Obtains one output buffer from `pin` and labels it: the start time
    // (none when null), the three flags, silence. The record holds the
    // sample's reference.
    HRESULT PrepareOutput(CBlockOutput* pin, BufferRecord* record, const REFERENCE_TIME* start, BOOL syncPoint,
                          BOOL discontinuity, BOOL preroll);
    // Hands the record's buffer downstream (mode kDeliverData), or end of
    // stream (kDeliverEndOfStream), or nothing (any other mode). With
    // `release` the record's sample is released on every way out.
    HRESULT DeliverOutput(CBlockOutput* pin, BufferRecord* record, LONG mode, BOOL release);

private:
    class OutputSet;
    // One sub-block of len frames ending at change point c; each side's
    // records advance by its own block alignment.
    HRESULT RunSubBlock(LONGLONG c, DWORD len, BufferRecord& input, OutputSet& outputs, DWORD inAlign,
                        DWORD outAlign);

    Parts parts;
};
