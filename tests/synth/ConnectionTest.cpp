// The host connection, the companion slot and the name provider of the
// soft-synth base.
#include "tests/synth/SynthFixture.h"

#include "names/InstrumentNames.h"

namespace {

// The same request through the synth and straight to its provider: the same
// answer and the same (cached) list.
template <class Call>
void ExpectForwarded(CTestSynth& s, CInstrumentNames* names, Call call)
{
    // The casts at the two calls make the same generic lambda run once per interface. Each list
    // returned carries its own reference, so both are released even when the pointers are equal; a
    // call that sets no list leaves null and is skipped.
    INameList* viaSynth = nullptr;
    INameList* direct = nullptr;
    HRESULT hrSynth = call(static_cast<ISoftSynth*>(&s), &viaSynth);
    HRESULT hrDirect = call(static_cast<IInstrumentNames*>(names), &direct);
    EXPECT_EQ(hrSynth, hrDirect);
    EXPECT_EQ(viaSynth, direct);
    if (viaSynth) viaSynth->Release();
    if (direct) direct->Release();
}

// The inherited `synth` is already connected to `host`, so tests of a first connection, or of an
// unconnected synth, start from Fresh() instead.
class ConnectionTest : public SynthTest {
protected:
    // A second synth, not connected.
    std::unique_ptr<CTestSynth> Fresh()
    {
        HRESULT hr = S_OK;
        auto s = std::make_unique<CTestSynth>(&hr);
        EXPECT_EQ(hr, S_OK);
        return s;
    }
};

TEST_F(ConnectionTest, HostWithOnlyTheBasicConverterConnectsAndWorks)
{
    auto s = Fresh();
    CHost* basicOnly = MakeHost(OfferTimeConverter);
    // Connect consumes one reference to the host, even when it refuses it. The extra one added
    // here is what it consumes, so the test's pointer stays valid afterwards.
    basicOnly->AddRef();
    ASSERT_EQ(s->Connect(basicOnly), S_OK);
    EXPECT_TRUE(s->IsConnected());
    EXPECT_TRUE(s->HoldsConverter());
    EXPECT_FALSE(s->HoldsConverterEx());
    EXPECT_FALSE(s->HoldsNotify());
    EXPECT_EQ(s->HeldCompanion(), nullptr);
    EXPECT_EQ(basicOnly->Queries(), 4); // all four services were asked for

    // 1000 ms at 441 samples per 10 ms is 44100, reached through the basic converter alone.
    EXPECT_EQ(s->HostTimeToSamples(1000), 44100);
    ComPtr<CHostMessageList> list =
        ComPtr<CHostMessageList>::Attach(CHostMessageList::Create({Short(0, 0x90, 60, 100)}));
    EXPECT_EQ(s->QueueShortMessages(1, list.Get()), S_OK);
    EXPECT_EQ(s->Pending().size(), 1u);
}

TEST_F(ConnectionTest, HostWithoutBasicConverterIsRefusedWithItsAnswer)
{
    auto s = Fresh();
    // Everything except the one required service is on offer, so the refusal can only come from
    // the missing basic converter. The single query counted below shows that it is asked for
    // first.
    CHost* noConverter = MakeHost(OfferTimeConverterEx | OfferCompanion | OfferNotify);
    noConverter->AddRef();
    EXPECT_EQ(s->Connect(noConverter), E_NOINTERFACE);
    EXPECT_FALSE(s->IsConnected());
    EXPECT_EQ(noConverter->Queries(), 1); // nothing else is asked for
    EXPECT_FALSE(s->HoldsConverterEx());
    EXPECT_EQ(noConverter->RefCount(), 1); // the handed-over reference came back
}

TEST_F(ConnectionTest, SecondConnectIsRefusedKeepsTheFirstAndReleasesThePointer)
{
    CHost* other = MakeHost(OfferAll);
    other->AddRef();
    EXPECT_EQ(synth->Connect(other), E_UNEXPECTED);
    EXPECT_EQ(other->RefCount(), 1);
    // No query at all: the refusal is decided before the new host is asked for anything.
    EXPECT_EQ(other->Queries(), 0);
    EXPECT_EQ(synth->HeldCompanion(), static_cast<IUnknown*>(host->Companion()));
    // The first host's converter is still the one in use.
    LONG before = host->TimeConverter()->Calls();
    synth->HostTimeToSamples(10);
    // One more call on the first host's converter and none on the other's proves which is in use;
    // comparing only the converted value could not tell them apart.
    EXPECT_EQ(host->TimeConverter()->Calls(), before + 1);
    EXPECT_EQ(other->TimeConverter()->Calls(), 0);
}

TEST_F(ConnectionTest, NullHostAnswersPointerErrorAndTouchesNothing)
{
    // The synth is already connected, yet the answer is E_POINTER and not E_UNEXPECTED, so the
    // null check takes precedence.
    EXPECT_EQ(synth->Connect(nullptr), E_POINTER);
    EXPECT_TRUE(synth->IsConnected());
    EXPECT_EQ(synth->HeldCompanion(), static_cast<IUnknown*>(host->Companion()));

    auto s = Fresh();
    EXPECT_EQ(s->Connect(nullptr), E_POINTER);
    EXPECT_FALSE(s->IsConnected());
}

TEST_F(ConnectionTest, DisconnectReleasesTheServicesAndAllowsAnotherConnect)
{
    ASSERT_EQ(synth->Disconnect(), S_OK);
    EXPECT_FALSE(synth->IsConnected());
    ExpectHostCountsAtStart(host);
    // Without a converter the answer is 0, where a connected synth gives 44100 for the same time.
    EXPECT_EQ(synth->HostTimeToSamples(1000), 0);
    EXPECT_EQ(synth->Disconnect(), S_OK); // twice is harmless

    CHost* again = MakeHost(OfferAll);
    EXPECT_EQ(Connect(again), S_OK);
    EXPECT_TRUE(synth->HoldsConverterEx());
    EXPECT_TRUE(synth->HoldsNotify());
}

TEST_F(ConnectionTest, DisconnectKeepsQueuesTimeBaseAndSettings)
{
    ASSERT_EQ(Queue(3, {NoteEvent(2000, 60, 100, -1)}), S_OK);
    ASSERT_EQ(Set(3, 4, 5), S_OK);
    // Any nonzero position would do; it makes a reset to 0 visible.
    synth->Position() = 777;
    synth->Disconnect();
    EXPECT_EQ(synth->Pending().size(), 1u);
    EXPECT_EQ(synth->Position(), 777);
    // Setting 4 of source 3 was given the value 5, which is stored as its first key offset.
    EXPECT_EQ(synth->Settings().at(3).keyOffset1, 5);
}

TEST_F(ConnectionTest, ConnectWithoutCompanionReleasesTheOneTheSlotHeld)
{
    auto s = Fresh();
    ComPtr<CHostCompanion> x = ComPtr<CHostCompanion>::Attach(CHostCompanion::Create());
    ASSERT_EQ(s->SetHostCompanion(x.Get()), S_OK);
    EXPECT_EQ(x->RefCount(), 2);

    CHost* plain = MakeHost(OfferTimeConverter);
    plain->AddRef();
    ASSERT_EQ(s->Connect(plain), S_OK);
    // Back to the test's own reference. Connecting has to empty the slot even when the new host
    // brings no companion, or the synth would go on answering with an object that host never
    // supplied.
    EXPECT_EQ(x->RefCount(), 1);
    // A non-null start value, never dereferenced, shows that the call itself writes null.
    IUnknown* out = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(s->GetHostCompanion(&out), S_FALSE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ConnectionTest, ConnectReplacesTheSlotWithTheHostsCompanion)
{
    auto s = Fresh();
    ComPtr<CHostCompanion> x = ComPtr<CHostCompanion>::Attach(CHostCompanion::Create());
    s->SetHostCompanion(x.Get());
    CHost* full = MakeHost(OfferAll);
    full->AddRef();
    ASSERT_EQ(s->Connect(full), S_OK);
    EXPECT_EQ(x->RefCount(), 1);
    IUnknown* out = nullptr;
    ASSERT_EQ(s->GetHostCompanion(&out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(full->Companion()));
    EXPECT_EQ(full->Companion()->RefCount(), 3); // host, slot, out
    out->Release();
}

TEST_F(ConnectionTest, CompanionSlotSetGetAndDisconnect)
{
    IUnknown* out = nullptr;
    EXPECT_EQ(synth->GetHostCompanion(nullptr), E_POINTER);
    ASSERT_EQ(synth->GetHostCompanion(&out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(host->Companion()));
    out->Release();

    // Any object may fill the slot; the old one is released after the new one is taken.
    ComPtr<CHostCompanion> x = ComPtr<CHostCompanion>::Attach(CHostCompanion::Create());
    EXPECT_EQ(synth->SetHostCompanion(x.Get()), S_OK);
    // Only the host's own reference is left once the slot has let go.
    EXPECT_EQ(host->Companion()->RefCount(), 1);
    EXPECT_EQ(synth->SetHostCompanion(x.Get()), S_OK); // the same object again keeps one reference
    EXPECT_EQ(x->RefCount(), 2);

    // Disconnect empties the slot even though its object came from SetHostCompanion and not from
    // the host.
    synth->Disconnect();
    EXPECT_EQ(x->RefCount(), 1);
    out = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(synth->GetHostCompanion(&out), S_FALSE);
    EXPECT_EQ(out, nullptr);

    EXPECT_EQ(synth->SetHostCompanion(x.Get()), S_OK);
    EXPECT_EQ(synth->SetHostCompanion(nullptr), S_OK); // empties the slot
    EXPECT_EQ(x->RefCount(), 1);
    EXPECT_EQ(synth->GetHostCompanion(&out), S_FALSE);
}

TEST_F(ConnectionTest, InstrumentNamesIsTheSameObjectWithOneReferencePerRequest)
{
    IInstrumentNames* a = nullptr;
    IInstrumentNames* b = nullptr;
    EXPECT_EQ(synth->GetInstrumentNames(0, nullptr), E_POINTER);
    // AddRef returns the new count, so subtracting one gives the count before it, and the Release
    // below restores that count.
    LONG start = static_cast<LONG>(synth->Names()->AddRef()) - 1;
    synth->Names()->Release();
    ASSERT_EQ(synth->GetInstrumentNames(0, &a), S_OK);
    // A different first argument still yields the same object.
    ASSERT_EQ(synth->GetInstrumentNames(12345, &b), S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, static_cast<IInstrumentNames*>(synth->Names()));
    // Two requests and this AddRef make three above the start: from 1, the count would be 4. The
    // three releases below give them back.
    EXPECT_EQ(static_cast<LONG>(a->AddRef()), start + 3);
    a->Release();
    a->Release();
    b->Release();

    char name[64] = {};
    ASSERT_EQ(synth->Names()->GetInstrumentName(name, sizeof name), S_OK);
    EXPECT_STREQ(name, "Nodrix DXi2");
}

TEST_F(ConnectionTest, NameMethodsForwardTheProvidersAnswers)
{
    CInstrumentNames* names = synth->Names();
    ExpectForwarded(*synth, names, [](auto* t, INameList** l) { return t->GetNoteNames(2, 7, l); });
    INameList* list = nullptr;
    // S_FALSE is a success code, so a list comes with it and must be released. Comparing the two
    // answers alone would not pin which success code it is.
    EXPECT_EQ(synth->GetNoteNames(2, 7, &list), S_FALSE); // the provider's success answer, unchanged
    list->Release();
    ExpectForwarded(*synth, names, [](auto* t, INameList** l) { return t->GetPatchNames(0, l); });
    ExpectForwarded(*synth, names, [](auto* t, INameList** l) { return t->GetPatchNames(-7, l); });
    ExpectForwarded(*synth, names, [](auto* t, INameList** l) { return t->GetControllerNames(l); });
    ExpectForwarded(*synth, names, [](auto* t, INameList** l) { return t->GetRpnNames(l); });
    ExpectForwarded(*synth, names, [](auto* t, INameList** l) { return t->GetNrpnNames(l); });
    EXPECT_EQ(synth->GetControllerNames(nullptr), names->GetControllerNames(nullptr));
    EXPECT_EQ(synth->QueryPatchA(0, 0), names->QueryPatchA(0, 0));
    EXPECT_EQ(synth->QueryPatchB(0, 200), names->QueryPatchB(0, 200));

    INT* banks = nullptr;
    INT count = -1;
    HRESULT hr = synth->GetBanks(&banks, &count);
    INT* banks2 = nullptr;
    INT count2 = -1;
    EXPECT_EQ(hr, names->GetBanks(&banks2, &count2));
    EXPECT_EQ(count, count2);
    // The arrays are separate allocations, so each is freed. CoTaskMemFree accepts null, which
    // covers an answer without an array.
    CoTaskMemFree(banks);
    CoTaskMemFree(banks2);
}

TEST(SynthConstruction, NoMemoryForTheNameProviderFailsTheConstruction)
{
    HRESULT hr = S_OK;
    // 0 makes the very next allocation fail. The synth is a local variable, so that allocation
    // happens inside its constructor; -1 switches the failure off before the checks, which may
    // allocate themselves.
    NdxFailAllocationAfter(0);
    CTestSynth s(&hr);
    NdxFailAllocationAfter(-1);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(s.Names(), nullptr);
    IInstrumentNames* out = nullptr;
    // With no provider to forward to, the synth has to answer an error itself instead of calling
    // through null.
    EXPECT_EQ(s.GetInstrumentNames(0, &out), E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
    INameList* list = nullptr;
    EXPECT_EQ(s.GetRpnNames(&list), E_UNEXPECTED);
}

} // namespace
