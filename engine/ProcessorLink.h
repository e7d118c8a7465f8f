// The gate processor as the soft-synth base reaches it. A separate object
// rather than a base of CGateProcessor: the processor's table of operations
// is published as it stands, and an interface base would become its primary
// base and put its own slots first. Whoever composes a soft-synth base with a
// processor (the filter) holds one of these beside them; built once both are,
// it binds the base to the processor and its lock. `Processor` is the
// composed type, so that for the filter, which is final, the calls forward
// without a second dispatch.
#pragma once

#include "engine/GateProcessor.h"
#include "synth/SynthBase.h"
#include "synth/SynthProcessor.h"

template <class Processor>
class CProcessorLink final : public ISynthProcessor {
public:
    CProcessorLink(CSynthBase* synth, Processor* processor) : processor(processor)
    {
        synth->BindProcessor(this, &static_cast<CGateProcessor*>(processor)->lock);
    }
    CProcessorLink(const CProcessorLink&) = delete;
    CProcessorLink& operator=(const CProcessorLink&) = delete;

    LONG AcceptEvent(SynthEvent* event) override { return processor->AcceptEvent(event); }
    LONG AdmitNote(SynthEvent* event) override { return processor->AdmitNote(event); }
    LONG RetainNote(SynthEvent* event, LONG flushing) override { return processor->RetainNote(event, flushing); }
    DWORD SampleRate() override { return processor->GetInputFormat()->nSamplesPerSec; }

private:
    Processor* processor;
};
