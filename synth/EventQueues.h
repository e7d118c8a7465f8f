// The two MIDI queues of the soft-synth base as types: the pending events
// ordered by sample time, and the active list the processor walks. Both take
// their storage from an arena the filter reserves when it is made
// (CEventArena); built without one, they use the heap.
#pragma once

#include "platform/softsynth/SynthEvent.h"
#include "synth/EventArena.h"

#include <deque>
#include <set>

// Orders pending events by sampleTime; a multiset inserts an equal key after
// all equal ones, so equal times keep their arrival order.
struct SampleTimeLess {
    bool operator()(const SynthEvent& a, const SynthEvent& b) const { return a.sampleTime < b.sampleTime; }
};

using PendingEventQueue = std::multiset<SynthEvent, SampleTimeLess, CArenaAllocator<SynthEvent>>;
using ActiveEventList = std::deque<SynthEvent, CArenaAllocator<SynthEvent>>;
