// The gate processor as the soft-synth base reaches it. A separate object
// rather than a base of CGateProcessor: the processor's table of operations
// is published as it stands, and an interface base would become its primary
// base and put its own slots first. Whoever composes a soft-synth base with
// a processor (the filter) holds one of these beside them.
#pragma once

#include "engine/GateProcessor.h"
#include "synth/SynthProcessor.h"

class CProcessorLink final : public ISynthProcessor {
public:
    explicit CProcessorLink(CGateProcessor* processor) : processor(processor) {}

    CCritSec* FilterLock() override { return &processor->lock; }
    LONG AcceptEvent(SynthEvent* event) override { return processor->AcceptEvent(event); }
    LONG AdmitNote(SynthEvent* event) override { return processor->AdmitNote(event); }
    LONG RetainNote(SynthEvent* event, LONG flushing) override { return processor->RetainNote(event, flushing); }
    DWORD SampleRate() override { return processor->GetInputFormat()->nSamplesPerSec; }

private:
    CGateProcessor* processor;
};
