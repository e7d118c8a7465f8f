// The seeking pass-through: every IMediaSeeking and IMediaPosition call goes
// to the method of the same name on the pin upstream, with the same
// arguments, and its answer comes back unchanged; and what it answers when
// there is nothing upstream to ask.
#include "platform/com/ComPtr.h"
#include "platform/com/UnknownImpl.h"
#include "platform/dshow/Interfaces.h"
#include "platform/runtime/RuntimeClasses.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// The Word overloads turn each kind of argument into 64 bits, so that calls with different
// signatures can be recorded and compared in one vector. Pointers count by address, not by what
// they point to, and a null pointer becomes 0.
uint64_t Word(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}
uint64_t Word(double d)
{
    // Copies the bit pattern instead of converting the number, so -1.5 keeps its sign and fraction
    // and the comparison is exact.
    return std::bit_cast<uint64_t>(d);
}
uint64_t Word(LONGLONG v)
{
    // A negative value wraps round: -7 becomes 2^64 - 7, which is still distinct from every other
    // LONGLONG.
    return static_cast<uint64_t>(v);
}
// Widens with zeros, so the flags 5 and 6 compare equal to the plain numbers in the table of
// expected calls.
uint64_t Word(DWORD v)
{
    return v;
}

// The pin bound to the pass-through, connected to itself, so that it is also
// the upstream pin it is asked about. Every seeking and position call is
// recorded with its arguments and answers `answer`.
class CUpstream final
    : public CUnknownImpl<CUpstream, InterfaceEntry<IPin, IID_IPin>, InterfaceEntry<IMediaSeeking, IID_IMediaSeeking>,
                          InterfaceEntry<IMediaPosition, IID_IMediaPosition>> {
public:
    HRESULT answer = S_OK;
    // Name and arguments of the latest call only; each new call replaces them.
    std::string call;
    std::vector<uint64_t> args;
    bool connected = true;
    // When false the pin still answers for IMediaSeeking but denies IMediaPosition.
    bool offersPosition = true;

    // Everything except the switched-off interface goes to the base class. As COM requires, the
    // refusal also sets the result to null.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IMediaPosition && !offersPosition) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return CUnknownImpl::QueryInterface(riid, ppv);
    }

    // IPin: only ConnectedTo is asked.
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    // Hands out the pin itself as its own peer, with a reference the caller must release. The
    // tests watch the reference count to see that this happens. When disconnected it gives null
    // and takes no reference.
    STDMETHODIMP ConnectedTo(IPin** pin) override
    {
        *pin = connected ? this : nullptr;
        if (!connected) return VFW_E_NOT_CONNECTED;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
    STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
    STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* p) override { return Note("GetCapabilities", p); }
    STDMETHODIMP CheckCapabilities(DWORD* p) override { return Note("CheckCapabilities", p); }
    STDMETHODIMP IsFormatSupported(const GUID* p) override { return Note("IsFormatSupported", p); }
    STDMETHODIMP QueryPreferredFormat(GUID* p) override { return Note("QueryPreferredFormat", p); }
    STDMETHODIMP GetTimeFormat(GUID* p) override { return Note("GetTimeFormat", p); }
    STDMETHODIMP IsUsingTimeFormat(const GUID* p) override { return Note("IsUsingTimeFormat", p); }
    STDMETHODIMP SetTimeFormat(const GUID* p) override { return Note("SetTimeFormat", p); }
    STDMETHODIMP GetDuration(LONGLONG* p) override { return Note("GetDuration", p); }
    STDMETHODIMP GetStopPosition(LONGLONG* p) override { return Note("GetStopPosition", p); }
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override { return Note("GetCurrentPosition", p); }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override
    {
        return Note("ConvertTimeFormat", t, tf, s, sf);
    }
    STDMETHODIMP SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override
    {
        return Note("SetPositions", c, cf, s, sf);
    }
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override { return Note("GetPositions", c, s); }
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override { return Note("GetAvailable", e, l); }
    STDMETHODIMP SetRate(double r) override { return Note("SetRate", r); }
    STDMETHODIMP GetRate(double* p) override { return Note("GetRate", p); }
    STDMETHODIMP GetPreroll(LONGLONG* p) override { return Note("GetPreroll", p); }

    // IDispatch, never forwarded.
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return Note("GetTypeInfoCount"); }
    STDMETHODIMP GetTypeInfo(UINT, DWORD, void**) override { return Note("GetTypeInfo"); }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, DWORD, LONG*) override { return Note("GetIDsOfNames"); }
    STDMETHODIMP Invoke(LONG, REFIID, DWORD, WORD, void*, void*, void*, UINT*) override { return Note("Invoke"); }

    // IMediaPosition
    STDMETHODIMP get_Duration(REFTIME* p) override { return Note("get_Duration", p); }
    STDMETHODIMP put_CurrentPosition(REFTIME t) override { return Note("put_CurrentPosition", t); }
    STDMETHODIMP get_CurrentPosition(REFTIME* p) override { return Note("get_CurrentPosition", p); }
    STDMETHODIMP get_StopTime(REFTIME* p) override { return Note("get_StopTime", p); }
    STDMETHODIMP put_StopTime(REFTIME t) override { return Note("put_StopTime", t); }
    STDMETHODIMP get_PrerollTime(REFTIME* p) override { return Note("get_PrerollTime", p); }
    STDMETHODIMP put_PrerollTime(REFTIME t) override { return Note("put_PrerollTime", t); }
    STDMETHODIMP put_Rate(double r) override { return Note("put_Rate", r); }
    STDMETHODIMP get_Rate(double* p) override { return Note("get_Rate", p); }
    STDMETHODIMP CanSeekForward(LONG* p) override { return Note("CanSeekForward", p); }
    STDMETHODIMP CanSeekBackward(LONG* p) override { return Note("CanSeekBackward", p); }

private:
    // Records the call and returns the answer the test has set. The pointers are stored but never
    // followed, so output arguments stay untouched. The Word overload is chosen by each argument's
    // type, and a call without arguments leaves `args` empty.
    template <class... Args>
    HRESULT Note(const char* name, Args... values)
    {
        call = name;
        args = {Word(values)...};
        return answer;
    }
};

// Creates the pass-through and fetches its two interfaces, but leaves it unbound, so that a test
// can also look at the state before Bind.
class SeekingPassThruTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(NdxCreateRuntimeInstance(CLSID_SeekingPassThru, nullptr, IID_IUnknown, passThru.PutVoid()), S_OK);
        ASSERT_EQ(passThru.As(IID_IMediaSeeking, seeking), S_OK);
        ASSERT_EQ(passThru.As(IID_IMediaPosition, position), S_OK);
    }
    void Bind()
    {
        ComPtr<ISeekingPassThru> init;
        // `init` is needed only for this one call and gives its reference back when the function
        // ends.
        ASSERT_EQ(passThru.As(IID_ISeekingPassThru, init), S_OK);
        ASSERT_EQ(init->Init(FALSE, &upstream), S_OK);
    }
    void TearDown() override
    {
        // All three pointers must let go before the count is read, since any of them could keep
        // the pass-through alive. What remains is the reference the pin began with.
        seeking.Reset();
        position.Reset();
        passThru.Reset();
        EXPECT_EQ(upstream.RefCount(), 1) << "every upstream reference went back";
    }

    // Declared first and so destroyed last: the pin is a plain member and has to outlive the
    // pass-through that was bound to it.
    CUpstream upstream;
    ComPtr<IUnknown> passThru;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IMediaPosition> position;
};

TEST_F(SeekingPassThruTest, EveryCallReachesItsNamesakeUpstream)
{
    Bind();
    DWORD caps = 0;
    GUID format{};
    // Two variables with different addresses, so that arguments passed on in the wrong order would
    // show.
    LONGLONG a = 0, b = 0;
    double rate = 0;
    REFTIME t = 0;
    LONG can = 0;
    // Borrowed pointers for the lambdas below; the fixture keeps the references.
    IMediaSeeking* s = seeking.Get();
    IMediaPosition* p = position.Get();
    // One row for each method: the name expected upstream, the call to make through the
    // pass-through, and the arguments that must arrive.
    struct Row {
        const char* call;
        std::function<HRESULT()> make;
        std::vector<uint64_t> args;
    } rows[] = {
        {"GetCapabilities", [&] { return s->GetCapabilities(&caps); }, {Word(&caps)}},
        {"CheckCapabilities", [&] { return s->CheckCapabilities(&caps); }, {Word(&caps)}},
        {"IsFormatSupported", [&] { return s->IsFormatSupported(&format); }, {Word(&format)}},
        {"QueryPreferredFormat", [&] { return s->QueryPreferredFormat(&format); }, {Word(&format)}},
        {"GetTimeFormat", [&] { return s->GetTimeFormat(&format); }, {Word(&format)}},
        {"IsUsingTimeFormat", [&] { return s->IsUsingTimeFormat(&format); }, {Word(&format)}},
        {"SetTimeFormat", [&] { return s->SetTimeFormat(&format); }, {Word(&format)}},
        {"GetDuration", [&] { return s->GetDuration(&a); }, {Word(&a)}},
        {"GetStopPosition", [&] { return s->GetStopPosition(&a); }, {Word(&a)}},
        {"GetCurrentPosition", [&] { return s->GetCurrentPosition(&a); }, {Word(&a)}},
        {"ConvertTimeFormat",
         [&] { return s->ConvertTimeFormat(&a, &format, -7, nullptr); },
         {Word(&a), Word(&format), Word(LONGLONG{-7}), Word(nullptr)}},
        {"SetPositions", [&] { return s->SetPositions(&a, 5, &b, 6); }, {Word(&a), 5, Word(&b), 6}},
        {"GetPositions", [&] { return s->GetPositions(&a, &b); }, {Word(&a), Word(&b)}},
        {"GetAvailable", [&] { return s->GetAvailable(&b, &a); }, {Word(&b), Word(&a)}},
        {"SetRate", [&] { return s->SetRate(-1.5); }, {Word(-1.5)}},
        {"GetRate", [&] { return s->GetRate(&rate); }, {Word(&rate)}},
        {"GetPreroll", [&] { return s->GetPreroll(&a); }, {Word(&a)}},
        {"get_Duration", [&] { return p->get_Duration(&t); }, {Word(&t)}},
        {"put_CurrentPosition", [&] { return p->put_CurrentPosition(2.25); }, {Word(2.25)}},
        {"get_CurrentPosition", [&] { return p->get_CurrentPosition(&t); }, {Word(&t)}},
        {"get_StopTime", [&] { return p->get_StopTime(&t); }, {Word(&t)}},
        {"put_StopTime", [&] { return p->put_StopTime(3.5); }, {Word(3.5)}},
        {"get_PrerollTime", [&] { return p->get_PrerollTime(&t); }, {Word(&t)}},
        {"put_PrerollTime", [&] { return p->put_PrerollTime(0.125); }, {Word(0.125)}},
        {"put_Rate", [&] { return p->put_Rate(0.5); }, {Word(0.5)}},
        {"get_Rate", [&] { return p->get_Rate(&rate); }, {Word(&rate)}},
        {"CanSeekForward", [&] { return p->CanSeekForward(&can); }, {Word(&can)}},
        {"CanSeekBackward", [&] { return p->CanSeekBackward(&can); }, {Word(&can)}},
    };
    // The top bit is clear, so these are success codes other than S_OK. A pass-through that
    // reduced every success to S_OK would fail the comparison.
    HRESULT answer = NDX_HR(0x00041000u);
    for (const Row& row : rows) {
        upstream.answer = ++answer; // a different answer for every call
        // Clearing the name keeps a call that never arrives from being mistaken for the one before
        // it.
        upstream.call.clear();
        EXPECT_EQ(row.make(), answer) << row.call;
        EXPECT_EQ(upstream.call, row.call);
        EXPECT_EQ(upstream.args, row.args) << row.call;
        // Checked while the pass-through is still bound: it keeps no counted reference between
        // calls, and what it obtained to make this call has been released.
        EXPECT_EQ(upstream.RefCount(), 1) << row.call << ": the call's reference went back";
    }
    // The pass-through's own IDispatch has no type information to forward.
    UINT count = 0;
    // The last row left its name here, which would hide whether the next call arrives.
    upstream.call.clear();
    EXPECT_EQ(p->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(upstream.call, "");
}

TEST_F(SeekingPassThruTest, WithNothingUpstreamToAsk)
{
    LONGLONG duration = 0;
    REFTIME length = 0;
    // Not bound yet.
    EXPECT_EQ(seeking->GetDuration(&duration), E_UNEXPECTED);
    EXPECT_EQ(position->get_Duration(&length), E_UNEXPECTED);
    Bind();
    upstream.connected = false;
    // The pin is bound but reports no peer, and its own error code comes back to the caller.
    EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(position->get_Duration(&length), VFW_E_NOT_CONNECTED);
    // Connected again, so that the missing interface is the only thing left to fail.
    upstream.connected = true;
    upstream.offersPosition = false;
    // The pin answers E_NOINTERFACE to the query, but the caller of a position method gets
    // E_NOTIMPL.
    EXPECT_EQ(position->get_Duration(&length), E_NOTIMPL);
    // Nothing has cleared `call` in this test, so the check covers all five calls above.
    EXPECT_EQ(upstream.call, "") << "nothing reached upstream";
}

} // namespace
