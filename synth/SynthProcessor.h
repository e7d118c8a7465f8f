// What the soft-synth base asks of the audio processor behind it: the three
// hooks through which intake and dispatch ask whether an event stays queued,
// and the sample rate the basic time converter's milliseconds are turned
// into samples with. The base knows the processor only through this, and
// through the processor's lock, which it is handed with it
// (CSynthBase::BindProcessor).
#pragma once

#include "platform/softsynth/SynthEvent.h"

class ISynthProcessor {
public:
    // An event from the host: 0 queues it, positive discards it, negative
    // stops the intake call with that result.
    virtual LONG AcceptEvent(SynthEvent* event) = 0;
    // A due note with a non-zero duration: 0 lets it into the active list,
    // positive discards it, negative ends the dispatch with that result.
    virtual LONG AdmitNote(SynthEvent* event) = 0;
    // A note in the active list after a sub-block (flushing 0) or before the
    // queues are emptied (flushing 1): 0 removes it, positive keeps it,
    // negative stops the pruning with that result.
    virtual LONG RetainNote(SynthEvent* event, LONG flushing) = 0;
    // Samples per second of the input stream now; 0 before it has a format.
    virtual DWORD SampleRate() = 0;

protected:
    ~ISynthProcessor() = default;
};
