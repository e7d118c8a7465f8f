// CLiveMessageList: the short-message list the bridge hands the instrument
// with live MIDI. Unlike the host's vector-built lists it is made once and
// refilled for every call, from storage of a fixed size, so queueing MIDI on
// the audio thread allocates nothing. Every message of one fill carries
// host time 0: the instrument makes the first message of a list due at the
// start of its next sub-block and keeps the others' distances from it, so a
// whole fill falls due on the frame the bridge is about to render.
#pragma once

#include "platform/com/UnknownImpl.h"
#include "platform/softsynth/HostInterfaces.h"

constexpr IID IID_ILiveMessageList = MakeGuid("{6D1C2A40-93B7-4E0A-8C55-2F7A1B9E4C31}");

class CLiveMessageList final
    : public CUnknownImpl<CLiveMessageList, InterfaceEntry<IHostMessageList, IID_ILiveMessageList>> {
public:
    static constexpr LONG kCapacity = 64;

    // Null when memory is short.
    static CLiveMessageList* Create();

    // False when the list is full (hand it over and Clear it first).
    bool Add(uint32_t packed)
    {
        if (count >= kCapacity) return false;
        messages[count++] = ShortMessage{0, packed};
        return true;
    }
    void Clear() { count = 0; }
    LONG Count() const { return count; }

    STDMETHODIMP Reserved() override;
    STDMETHODIMP GetCount(LONG* out) override;
    STDMETHODIMP GetMessage(LONG index, ShortMessage* out) override;

private:
    friend CUnknownImpl; // the last Release deletes through ~CLiveMessageList
    CLiveMessageList() = default;
    ~CLiveMessageList() = default;

    ShortMessage messages[kCapacity]{};
    LONG count = 0;
};

// The packed short message (status, data 1, data 2) of one raw MIDI event
// of a channel voice kind, or 0 for anything else: system and real-time
// bytes, running status, events of the wrong length. The instrument skips
// system messages itself; refusing them here keeps a long system-exclusive
// event from being read as a note.
uint32_t PackChannelMessage(const uint8_t* bytes, uint32_t size);
