// The filter's output-pin operations without a host: names, identifiers,
// lookups, removal, and pins that a client keeps after removal or after the
// filter itself is gone.
#include "tests/engine/FilterFixture.h"

#include <string>

TEST_F(FilterTest, OutputPinsAreNumberedByCountSoNamesCanRepeat)
{
    LONG second = 0;
    // A null name asks for a numbered default taken from the current output count. The filter
    // starts with one output, so this one becomes "Output 2" at pin index 2, after the input at 0
    // and the first output at 1.
    ASSERT_EQ(S_OK, filter->AddOutputPin(nullptr, &second));
    EXPECT_EQ(3, filter->GetPinCount());
    EXPECT_EQ(u"Output 2", PinName(filter->GetPin(2)));
    const LONG first = filter->GetOutputPinId(0);
    EXPECT_LT(first, second);

    // Removal brings the count back to one, so the next default name is "Output 2" again. Names
    // can't tell pins apart; identifiers can.
    ASSERT_EQ(S_OK, filter->RemoveOutputPin(first));
    LONG third = 0;
    ASSERT_EQ(S_OK, filter->AddOutputPin(nullptr, &third));
    EXPECT_GT(third, second); // identifiers are never reused
    // The surviving pin has moved down from pin index 2 to 1, so an index held across a removal
    // may point at a different pin.
    EXPECT_EQ(u"Output 2", PinName(filter->GetPin(1)));
    EXPECT_EQ(u"Output 2", PinName(filter->GetPin(2)));
    EXPECT_EQ(second, filter->GetOutputPinId(0));
    EXPECT_EQ(third, filter->GetOutputPinId(1));
}

TEST_F(FilterTest, GivenNamesAreKeptAndLongOnesCut)
{
    // The single byte 0xE9 becomes U+00E9. Read as UTF-8, it would be malformed on its own.
    ASSERT_EQ(S_OK, filter->AddOutputPin("Side chain \xE9", nullptr));
    EXPECT_EQ(u"Side chain \u00E9", PinName(filter->GetPin(2)));

    const std::string longName(300, 'x');
    ASSERT_EQ(S_OK, filter->AddOutputPin(longName.c_str(), nullptr));
    // 127 characters plus the terminator fill the 128-element achName of PIN_INFO.
    EXPECT_EQ(std::u16string(127, u'x'), PinName(filter->GetPin(3)));

    // An empty string counts as a given name; just a null pointer gets the numbered default.
    ASSERT_EQ(S_OK, filter->AddOutputPin("", nullptr));
    EXPECT_EQ(u"", PinName(filter->GetPin(4)));
}

TEST_F(FilterTest, LookupsByIdentifierAndIndex)
{
    const LONG first = filter->GetOutputPinId(0);
    // A negative index is treated as 0, while one past the last output yields -1.
    EXPECT_EQ(first, filter->GetOutputPinId(-5));
    EXPECT_EQ(-1, filter->GetOutputPinId(1));
    EXPECT_EQ(1, filter->GetOutputPinCount());
    ASSERT_NE(nullptr, filter->FindOutputPin(first));
    EXPECT_EQ(first, filter->FindOutputPin(first)->PinId());
    EXPECT_EQ(nullptr, filter->FindOutputPin(first + 100000));
    EXPECT_EQ(E_FAIL, filter->RemoveOutputPin(first + 100000));
    EXPECT_EQ(1, filter->GetOutputPinCount());

    ASSERT_EQ(S_OK, filter->RemoveAllOutputPins());
    EXPECT_EQ(0, filter->GetOutputPinCount());
    EXPECT_EQ(1, filter->GetPinCount());
    EXPECT_EQ(-1, filter->GetOutputPinId(0));
    // With no outputs left, clamping to 0 finds nothing, so a negative index gives -1 too.
    EXPECT_EQ(-1, filter->GetOutputPinId(-1));
}

TEST_F(FilterTest, IdentifiersGrowAcrossFilters)
{
    const LONG mine = filter->GetOutputPinId(0);
    EXPECT_GE(mine, 1);
    HRESULT hr = S_OK;
    CUnknown* other = CGateFilter::CreateInstance(nullptr, &hr);
    // This reference keeps the second filter alive while the raw pointer is used below.
    ComPtr<IUnknown> keep(other->GetNonDelegatingUnknown());
    EXPECT_GT(static_cast<CGateFilter*>(other)->GetOutputPinId(0), mine);
    // The counter is shared by all filters and holds the next identifier to hand out, so the
    // newest pin has one less.
    EXPECT_EQ(CGateOutputPin::NextPinId() - 1, static_cast<CGateFilter*>(other)->GetOutputPinId(0));
}

TEST_F(FilterTest, PinsCountTheirOwnReferences)
{
    IPin* pin = filter->GetPin(1);
    const LONG filterRefs = FilterRefs();
    // A reference to an output pin leaves the filter's count alone, so a client holding such a pin
    // doesn't keep the filter alive.
    pin->AddRef();
    EXPECT_EQ(filterRefs, FilterRefs());
    pin->Release();
    // The input pin lives inside the filter and counts on it.
    IPin* input = filter->GetPin(0);
    input->AddRef();
    EXPECT_EQ(filterRefs + 1, FilterRefs());
    input->Release();
}

TEST_F(FilterTest, RemovedPinHeldByAClientStaysUsable)
{
    ComPtr<IPin> kept(filter->GetPin(1));
    ComPtr<IMediaSeeking> seeking;
    // Fetched before the removal, so the same interface pointer is exercised while attached, after
    // removal and after the filter's release.
    ASSERT_EQ(S_OK, kept->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()));
    LONGLONG duration = 0;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, seeking->GetDuration(&duration)); // the input has no upstream

    ASSERT_EQ(S_OK, filter->RemoveOutputPin(filter->GetOutputPinId(0)));
    EXPECT_EQ(1, filter->GetPinCount());

    // Still answers, as a pin that belongs to nothing and is connected to nothing.
    PIN_INFO info{};
    ASSERT_EQ(S_OK, kept->QueryPinInfo(&info));
    EXPECT_EQ(nullptr, info.pFilter);
    EXPECT_EQ(u"Output 1", std::u16string(info.achName));
    ComPtr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, kept->ConnectedTo(peer.Put()));
    ComPtr<IEnumMediaTypes> types;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, kept->EnumMediaTypes(types.Put()));
    // Even the input's own current type is refused once the pin is detached.
    EXPECT_EQ(S_FALSE, kept->QueryAccept(&filter->InputPin()->CurrentMediaType()));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, seeking->GetDuration(&duration));

    // And once the filter is gone too.
    filter = nullptr;
    unknown.Reset();
    EXPECT_EQ(VFW_E_NOT_CONNECTED, seeking->GetDuration(&duration));
    ASSERT_EQ(S_OK, kept->QueryPinInfo(&info));
    ComPtr<IMediaPosition> position;
    // First requested after the filter's release, so the pin must supply this interface without
    // it.
    EXPECT_EQ(S_OK, kept->QueryInterface(IID_IMediaPosition, position.PutVoid()));
    REFTIME length = 0;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, position->get_Duration(&length));
}

TEST_F(FilterTest, FilterReleasedWhileAClientHoldsItsPin)
{
    // Unlike the previous test, the pin is still in the filter's list when the filter is released.
    ComPtr<IPin> kept(filter->GetPin(1));
    filter = nullptr;
    unknown.Reset();
    PIN_DIRECTION dir{};
    EXPECT_EQ(S_OK, kept->QueryDirection(&dir));
    EXPECT_EQ(PINDIR_OUTPUT, dir);
    ComPtr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, kept->ConnectedTo(peer.Put()));
}
