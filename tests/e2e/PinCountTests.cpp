// Adding and removing output pins with a host connected: the announcements
// before and after each change, the graph's notice, and the host refusing.
#include "tests/e2e/GraphFixture.h"

using namespace e2e;

namespace {

struct Expected {
    LONG code;
    LONG value;
};

void ExpectCalls(CHostNotify* notify, IBaseFilter* filter, std::initializer_list<Expected> expected)
{
    const std::vector<HostNotification> calls = notify->Calls();
    ASSERT_EQ(expected.size(), calls.size());
    size_t i = 0;
    for (const Expected& e : expected) {
        EXPECT_EQ(e.code, calls[i].code) << "call " << i;
        EXPECT_EQ(e.value, calls[i].value) << "call " << i;
        EXPECT_EQ(filter, calls[i].filter) << "call " << i;
        ++i;
    }
    notify->ClearCalls();
}

} // namespace

TEST_F(GraphTest, EveryPinCountChangeIsAnnouncedBeforeAndAfter)
{
    ConnectHost();
    CHostNotify* notify = host->Notifications();
    graph->ClearEvents();

    LONG added = 0;
    ASSERT_EQ(S_OK, gate->AddOutputPin(nullptr, &added));
    ExpectCalls(notify, filter.Get(), {{1, 2}, {2, 2}});
    EXPECT_EQ(1u, graph->EventsWithCode(EC_GRAPH_CHANGED).size());

    ASSERT_EQ(S_OK, gate->RemoveOutputPin(added));
    ExpectCalls(notify, filter.Get(), {{1, 1}, {2, 1}});
    EXPECT_EQ(2u, graph->EventsWithCode(EC_GRAPH_CHANGED).size());

    ASSERT_EQ(S_OK, gate->RemoveAllOutputPins());
    ExpectCalls(notify, filter.Get(), {{1, 0}, {2, 0}});
    EXPECT_EQ(1, gate->GetPinCount());

    // An identifier no pin has: nothing changes, nothing is said.
    EXPECT_EQ(E_FAIL, gate->RemoveOutputPin(added));
    ExpectCalls(notify, filter.Get(), {});
}

TEST_F(GraphTest, TheHostCanRefuseAChangeBeforeItHappens)
{
    ConnectHost();
    CHostNotify* notify = host->Notifications();
    const HRESULT refused = NDX_HR(0x80040777u);
    notify->SetResultFor(1, refused);
    EXPECT_EQ(refused, gate->AddOutputPin(nullptr, nullptr));
    EXPECT_EQ(refused, gate->RemoveOutputPin(gate->GetOutputPinId(0)));
    EXPECT_EQ(refused, gate->RemoveAllOutputPins());
    ExpectCalls(notify, filter.Get(), {{1, 2}, {1, 0}, {1, 0}});
    EXPECT_EQ(2, gate->GetPinCount());

    // A refusal afterwards does not undo an addition; a removal reports it.
    notify->SetResultFor(1, S_OK);
    notify->SetResultFor(2, refused);
    LONG added = 0;
    EXPECT_EQ(S_OK, gate->AddOutputPin(nullptr, &added));
    EXPECT_EQ(3, gate->GetPinCount());
    EXPECT_EQ(refused, gate->RemoveOutputPin(added));
    EXPECT_EQ(2, gate->GetPinCount());
}

TEST_F(GraphTest, AHostWithoutNotificationsBlocksEveryChange)
{
    ConnectHost(OfferTimeConverter | OfferTimeConverterEx);
    EXPECT_EQ(E_FAIL, gate->AddOutputPin(nullptr, nullptr));
    EXPECT_EQ(E_FAIL, gate->RemoveOutputPin(gate->GetOutputPinId(0)));
    EXPECT_EQ(E_FAIL, gate->RemoveAllOutputPins());
    EXPECT_EQ(2, gate->GetPinCount());
    // Disconnected, the filter answers to no one.
    ASSERT_EQ(S_OK, synth->Disconnect());
    EXPECT_EQ(S_OK, gate->AddOutputPin(nullptr, nullptr));
    EXPECT_EQ(3, gate->GetPinCount());
}

TEST_F(GraphTest, ConnectedPinsAreNeverRemoved)
{
    AddSink();
    ASSERT_EQ(S_OK, gate->AddOutputPin(nullptr, nullptr));
    ConnectAll(); // output 1 connected, output 2 not
    ConnectHost();
    CHostNotify* notify = host->Notifications();

    EXPECT_EQ(E_UNEXPECTED, gate->RemoveOutputPin(gate->GetOutputPinId(0)));
    ExpectCalls(notify, filter.Get(), {{1, 1}});
    EXPECT_EQ(E_UNEXPECTED, gate->RemoveAllOutputPins());
    ExpectCalls(notify, filter.Get(), {{1, 0}});
    EXPECT_EQ(3, gate->GetPinCount());

    // Removal from the head stops at the connected pin; the ones after it stay.
    LONG second = gate->GetOutputPinId(1);
    ASSERT_EQ(S_OK, gate->RemoveOutputPin(second));
    ASSERT_EQ(S_OK, gate->AddOutputPin(nullptr, &second));
    notify->ClearCalls();
    ComPtr<IPin> peer;
    ASSERT_EQ(S_OK, Output(1)->ConnectedTo(peer.Put()));
    ASSERT_EQ(S_OK, graph->Disconnect(Output(1)));
    ASSERT_EQ(S_OK, graph->Disconnect(peer.Get()));
    ASSERT_EQ(S_OK, graph->ConnectDirect(Output(2), peer.Get(), nullptr));
    EXPECT_EQ(E_UNEXPECTED, gate->RemoveAllOutputPins());
    EXPECT_EQ(2, gate->GetPinCount()); // the first went, the connected second stayed
    EXPECT_EQ(second, gate->GetOutputPinId(0));
    ExpectCalls(notify, filter.Get(), {{1, 0}});
}

TEST_F(GraphTest, PinsMadeAndDroppedInAGraphLeaveNothingBehind)
{
    ConnectHost();
    std::vector<LONG> ids;
    for (int i = 0; i < 5; ++i) {
        LONG id = 0;
        ASSERT_EQ(S_OK, gate->AddOutputPin(nullptr, &id));
        ids.push_back(id);
    }
    // A client keeps one of them past its removal and past the filter.
    ComPtr<IPin> kept(gate->FindOutputPin(ids[2]));
    for (LONG id : ids) ASSERT_EQ(S_OK, gate->RemoveOutputPin(id));
    EXPECT_EQ(2, gate->GetPinCount());
    PIN_INFO info{};
    ASSERT_EQ(S_OK, kept->QueryPinInfo(&info));
    EXPECT_EQ(nullptr, info.pFilter);
    EXPECT_EQ(u"Output 4", std::u16string(info.achName));
}
