// CUnknownImpl: QueryInterface over the interface table, the shared count
// with its refused Release, and the slot layout that published objects
// built on it (the parameter store, the name provider) rely on.
#include "platform/com/UnknownImpl.h"

#include <gtest/gtest.h>

namespace {

constexpr IID IID_IFirst = MakeGuid("{6E1C0D2A-3B4F-4C5D-8E9F-0A1B2C3D4E01}");
constexpr IID IID_ISecond = MakeGuid("{6E1C0D2A-3B4F-4C5D-8E9F-0A1B2C3D4E02}");
constexpr IID IID_ISecondOld = MakeGuid("{6E1C0D2A-3B4F-4C5D-8E9F-0A1B2C3D4E03}");
constexpr IID IID_IThird = MakeGuid("{6E1C0D2A-3B4F-4C5D-8E9F-0A1B2C3D4E04}");

struct IFirst : IUnknown {
    STDMETHOD_(int, First)() = 0;
};
struct ISecond : IUnknown {
    STDMETHOD_(int, Second)() = 0;
};
struct IThird : IUnknown {
    STDMETHOD_(int, Third)() = 0;
};

// IThird is listed without identifiers: a base the object answers for itself.
class CProbe final : public CUnknownImpl<CProbe, InterfaceEntry<IFirst, IID_IFirst>,
                                         InterfaceEntry<ISecond, IID_ISecond, IID_ISecondOld>, InterfaceEntry<IThird>> {
public:
    explicit CProbe(int* destroyed, LONG initialCount = 1) : CUnknownImpl(initialCount), destroyed(destroyed) {}
    STDMETHODIMP_(int) First() override { return 1; }
    STDMETHODIMP_(int) Second() override { return 2; }
    STDMETHODIMP_(int) Third() override { return 3; }
    // The object's own virtual function (with the COM calling convention, so
    // that the test can call every slot the same way).
    virtual int STDMETHODCALLTYPE Own() { return 42; }

    static inline int refused = 0;

private:
    friend CUnknownImpl;
    ~CProbe() { ++*destroyed; }
    static void OnReleaseRefused() { ++refused; }

    int* destroyed;
};

TEST(UnknownImpl, AnswersItsTableWithOneIdentityAndOneCount)
{
    int destroyed = 0;
    auto* probe = new CProbe(&destroyed);
    IUnknown* unknown = static_cast<IFirst*>(probe);
    struct Row {
        const IID* iid;
        void* expected;
    } rows[] = {
        {&IID_IUnknown, static_cast<IFirst*>(probe)},
        {&IID_IFirst, static_cast<IFirst*>(probe)},
        {&IID_ISecond, static_cast<ISecond*>(probe)},
        {&IID_ISecondOld, static_cast<ISecond*>(probe)},
        {&IID_IThird, nullptr},
    };
    for (const Row& row : rows) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(unknown->QueryInterface(*row.iid, &out), row.expected ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(out, row.expected);
        if (out) static_cast<IUnknown*>(out)->Release();
    }
    EXPECT_EQ(unknown->QueryInterface(IID_IFirst, nullptr), E_POINTER);

    // Every interface counts on the one count.
    ISecond* second = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_ISecond, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(probe->RefCount(), 2);
    EXPECT_EQ(second->AddRef(), 3u);
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(second->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(UnknownImpl, ReleaseOnANewUnownedObjectIsRefused)
{
    int destroyed = 0;
    auto* probe = new CProbe(&destroyed, 0);
    const int refusedBefore = CProbe::refused;
    EXPECT_EQ(static_cast<IFirst*>(probe)->Release(), 0u);
    EXPECT_EQ(CProbe::refused, refusedBefore + 1);
    EXPECT_EQ(probe->RefCount(), 0);
    EXPECT_EQ(destroyed, 0);
    static_cast<IFirst*>(probe)->AddRef();
    static_cast<IFirst*>(probe)->Release();
    EXPECT_EQ(destroyed, 1);
}

// A host reaches an object by the slot numbers of its tables, so the
// template adds no slot: the primary table holds IFirst's four (QueryInterface,
// AddRef, Release, First), then the probe's own entries in the order it
// declares them (the overriders of the other interfaces' methods, then Own),
// just as for a class that wrote its IUnknown itself.
TEST(UnknownImpl, AddsNoSlotOfItsOwn)
{
    int destroyed = 0;
    auto* probe = new CProbe(&destroyed);
    void* const* table = *reinterpret_cast<void* const* const*>(static_cast<IFirst*>(probe));
    using Slot = int(STDMETHODCALLTYPE*)(IFirst*);
    const int expected[] = {1, 2, 3, 42};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reinterpret_cast<Slot>(table[3 + i])(probe), expected[i]) << "slot " << 3 + i;
    static_cast<IFirst*>(probe)->Release();
}

} // namespace
