// The streaming path of the filter: an input buffer is positioned on the
// parameter timeline, cut into sub-blocks at the parameters' change points,
// rendered sub-block by sub-block with the MIDI events due in each, and
// delivered to one output buffer per connected output pin. End of stream
// reaches every connected output the same way.
//
// The scheduler owns no state: it works on what its site (ISchedulerSite)
// gives it, which the filter implements over its own parts and tests
// implement with outputs of their own.
#pragma once

#include "engine/GateProcessor.h"

#include <vector>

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

// What the scheduler works on: the filter's processor and soft-synth parts,
// its parameter timeline and store, and its output pins.
class ISchedulerSite {
public:
    // The processor: its lock is the filter lock, its formats size the
    // buffers and its Process renders each sub-block.
    virtual CGateProcessor& Processor() = 0;
    // The soft-synth part: the event timeline and the dispatch around each
    // sub-block.
    virtual CSynthBase& Synth() = 0;
    // The sample number, on the parameter timeline, of the next input frame.
    virtual LONGLONG& StreamPosition() = 0;
    // The parameters' change points in [from, to), ascending, added to
    // `points`; none when there is nothing to automate.
    virtual HRESULT GetChangePoints(LONGLONG from, LONGLONG to, std::vector<LONGLONG>& points) = 0;
    // Brings the parameter values to a change point.
    virtual HRESULT UpdateValuesAt(LONGLONG changePoint) = 0;
    // A list kept from buffer to buffer for the change points, so that its
    // room is not allocated again for every buffer with automation; null:
    // each call uses a list of its own.
    virtual std::vector<LONGLONG>* KeptChangePoints() = 0;
    // The output pins in list order: stores the first min(count, capacity)
    // into slots and returns how many there are.
    virtual LONG GetOutputs(CBlockOutput** slots, LONG capacity) = 0;

protected:
    ~ISchedulerSite() = default;
};

// DeliverOutput modes.
constexpr LONG kDeliverData = 0;
constexpr LONG kDeliverEndOfStream = 1;

class CBlockScheduler {
public:
    explicit CBlockScheduler(ISchedulerSite& site) : site(site) {}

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
    // What the outputs take over of where an input buffer starts: its
    // discontinuity, and its time stamp when a discontinuity carried one.
    struct Stamp {
        BOOL discontinuity = FALSE;
        bool timed = false;
        REFERENCE_TIME start = 0;
    };

    CCritSec* FilterLock();
    // Receive's steps, in order.
    Stamp StampTimeline(IMediaSample* sample);
    HRESULT PrepareOutputs(IMediaSample* sample, const Stamp& stamp, DWORD frames, OutputSet& outputs);
    HRESULT RunSubBlocks(const std::vector<LONGLONG>& points, DWORD frames, DWORD inAlign, BufferRecord& input,
                         OutputSet& outputs);
    void Deliver(OutputSet& outputs, DWORD frames);
    // One buffer from every connected pin, labelled alike; on a failure the
    // buffers taken so far stay with `outputs`, which releases them.
    HRESULT TakeOutputBuffers(OutputSet& outputs, const REFERENCE_TIME* start, BOOL syncPoint, BOOL discontinuity,
                              BOOL preroll);
    // One sub-block of len frames ending at change point c; each side's
    // records advance by its own block alignment.
    HRESULT RunSubBlock(LONGLONG c, DWORD len, BufferRecord& input, OutputSet& outputs, DWORD inAlign, DWORD outAlign);

    ISchedulerSite& site;
};
