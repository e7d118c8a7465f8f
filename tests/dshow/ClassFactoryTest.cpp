// The class factory and the class object lookup over a template table, the
// unload rule and the module entry's initialisation calls.
#include "tests/dshow/DShowTestSupport.h"

#include "platform/com/Stream.h"
#include "platform/dshow/ClassFactory.h"

#include <vector>

namespace {

constexpr CLSID kPlain = MakeGuid("{5E1C3A20-77AB-4C55-9B1E-0D3C2B1A0F01}");
constexpr CLSID kFailing = MakeGuid("{5E1C3A20-77AB-4C55-9B1E-0D3C2B1A0F02}");
constexpr CLSID kNull = MakeGuid("{5E1C3A20-77AB-4C55-9B1E-0D3C2B1A0F03}");
// No row of kTable has this class ID, so looking it up has to fail.
constexpr CLSID kUnknownClass = MakeGuid("{5E1C3A20-77AB-4C55-9B1E-0D3C2B1A0F04}");
constexpr CLSID kNullWithCode = MakeGuid("{5E1C3A20-77AB-4C55-9B1E-0D3C2B1A0F05}");
// The value differs from E_OUTOFMEMORY, so a test can tell a creator's own code from the factory's
// substitute.
constexpr HRESULT kCreationFailure = NDX_HR(0x80041234u);

class CMade final : public CUnknown, public IPersist {
public:
    explicit CMade(IUnknown* outer) : CUnknown(u"made", outer) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* clsid) override
    {
        *clsid = kPlain;
        return S_OK;
    }
};

// The creators below write both variables, which shows a test whether a creator ran and which
// outer it was given.
int creations = 0;
IUnknown* lastOuter = nullptr;

// The HRESULT is left alone on success, and the object is returned without a reference of its own.
CUnknown* CreatePlain(IUnknown* outer, HRESULT*)
{
    ++creations;
    lastOuter = outer;
    return new CMade(outer);
}
// An object comes back together with a failure code. The factory must delete it, since the client
// only sees the code.
CUnknown* CreateFailing(IUnknown* outer, HRESULT* phr)
{
    ++creations;
    *phr = kCreationFailure;
    return new CMade(outer);
}
// Null without a code is reported by the factory as E_OUTOFMEMORY.
CUnknown* CreateNull(IUnknown*, HRESULT*)
{
    ++creations;
    return nullptr;
}
// When a code comes with the null, that code takes precedence over E_OUTOFMEMORY.
CUnknown* CreateNullWithCode(IUnknown*, HRESULT* phr)
{
    ++creations;
    *phr = kCreationFailure;
    return nullptr;
}

// One entry is added per call, so the vector shows both the order of the calls and the flag passed
// to each.
std::vector<BOOL> initCalls;
void InitRoutine(BOOL loading, const CLSID*)
{
    initCalls.push_back(loading);
}

// Two of the four rows name InitRoutine. The module entry therefore makes two calls on attach and
// two on detach, and has to skip the rows with a null routine.
const CFactoryTemplate kTable[] = {
    {u"Plain", &kPlain, CreatePlain, InitRoutine, nullptr},
    {u"Failing", &kFailing, CreateFailing, nullptr, nullptr},
    {u"Null", &kNull, CreateNull, nullptr, nullptr},
    {u"Null with code", &kNullWithCode, CreateNullWithCode, InitRoutine, nullptr},
};
// The lookup gets the table as a pointer and this count, so it must be kept equal to the number of
// rows above.
constexpr int kRows = 4;

class ClassFactoryTest : public LeakCheckedTest {
protected:
    // The base runs first so that objectsBefore does not include the factory; the tests then
    // expect objectsBefore + 1 while only the factory lives. The creation counter is global and
    // has to be cleared for each test.
    void SetUp() override
    {
        LeakCheckedTest::SetUp();
        creations = 0;
        ASSERT_EQ(DllGetClassObjectFromTable(kTable, kRows, kPlain, IID_IClassFactory, factory.PutVoid()), S_OK);
    }
    // Without this the member would keep its reference until the fixture is destroyed, which
    // happens after TearDown.
    void ReleaseAll() override { factory.Reset(); }

    ComPtr<IClassFactory> Factory(REFCLSID clsid)
    {
        ComPtr<IClassFactory> f;
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed lookup is
        // recorded here and a null pointer returned.
        EXPECT_EQ(DllGetClassObjectFromTable(kTable, kRows, clsid, IID_IClassFactory, f.PutVoid()), S_OK);
        return f;
    }

    ComPtr<IClassFactory> factory;
};

TEST_F(ClassFactoryTest, ClassObjectLookup)
{
    // The marker value shows that both refusals below leave the caller's pointer alone: the
    // unknown class and the interface a factory does not have.
    void* untouched = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(DllGetClassObjectFromTable(kTable, kRows, kUnknownClass, IID_IClassFactory, &untouched),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(DllGetClassObjectFromTable(kTable, kRows, kPlain, IID_IPersist, &untouched), E_NOINTERFACE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
    ComPtr<IUnknown> asUnknown;
    EXPECT_EQ(DllGetClassObjectFromTable(kTable, kRows, kPlain, IID_IUnknown, asUnknown.PutVoid()), S_OK);

    // Now the class is found but the factory itself cannot be allocated. Unlike the two refusals
    // above, this failure clears the caller's pointer.
    NdxFailAllocationAfter(0);
    void* none = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(DllGetClassObjectFromTable(kTable, kRows, kPlain, IID_IClassFactory, &none), E_OUTOFMEMORY);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ClassFactoryTest, FactoryCountsPlainlyFromZero)
{
    // The fixture's pointer holds the only reference, so the count goes to 2 and back to 1.
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->QueryInterface(IID_IPersist, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
    ComPtr<IUnknown> unk;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, unk.PutVoid()), S_OK);
    EXPECT_EQ(CountOf(factory.Get()), 2u);
}

TEST_F(ClassFactoryTest, CreateInstanceHandsOutTheRequestedInterfaceWithOneReference)
{
    ComPtr<IPersist> made;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, made.PutVoid()), S_OK);
    // The creator returns the object with no reference, so the single one here was taken for the
    // requested interface.
    EXPECT_EQ(CountOf(made.Get()), 1u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore + 2); // factory and object
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPersist, nullptr), E_POINTER);

    // An interface the object does not have: it is destroyed again.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore + 2);
}

TEST_F(ClassFactoryTest, AggregationOnlyAsIUnknown)
{
    IUnknown* outer = factory.Get(); // any IUnknown will do as the controlling one
    void* out = reinterpret_cast<void*>(0x55);
    // The request is refused before any creator runs: creations stays 0 and the marker in out is
    // not overwritten.
    EXPECT_EQ(factory->CreateInstance(outer, IID_IPersist, &out), E_NOINTERFACE);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x55));
    EXPECT_EQ(creations, 0);

    // The local inner is released before the fixture's factory, so the outer it was given outlives
    // it.
    ComPtr<IUnknown> inner;
    ASSERT_EQ(factory->CreateInstance(outer, IID_IUnknown, inner.PutVoid()), S_OK);
    EXPECT_EQ(lastOuter, outer);
}

TEST_F(ClassFactoryTest, CreationFailuresPassThrough)
{
    void* out = reinterpret_cast<void*>(1);
    // An object came back with a failure: it is deleted, the code returned.
    EXPECT_EQ(Factory(kFailing)->CreateInstance(nullptr, IID_IUnknown, &out), kCreationFailure);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Factory(kNull)->CreateInstance(nullptr, IID_IUnknown, &out), E_OUTOFMEMORY);
    EXPECT_EQ(Factory(kNullWithCode)->CreateInstance(nullptr, IID_IUnknown, &out), kCreationFailure);
    // Each of the three creators ran once, so all the failures came from creation and not from the
    // lookup.
    EXPECT_EQ(creations, 3);
    // Only the fixture's factory is left. The temporary factories ended with their statements, and
    // the object from CreateFailing was deleted.
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore + 1);
}

TEST_F(ClassFactoryTest, UnloadWaitsForObjectsFactoriesAndServerLocks)
{
    EXPECT_EQ(DllCanUnloadNowFromCounts(), S_FALSE); // the factory lives
    ComPtr<IPersist> made;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, made.PutVoid()), S_OK);
    // The lock is not tied to this factory object: it still blocks unloading after the factory and
    // the made object are gone.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    made.Reset();
    EXPECT_EQ(DllCanUnloadNowFromCounts(), S_FALSE); // the server lock
    // A different factory can undo the lock because the lock count is shared by the class.
    ComPtr<IClassFactory> again = Factory(kPlain);
    EXPECT_EQ(again->LockServer(FALSE), S_OK);
    // An unlock too many cannot cancel a later lock.
    EXPECT_EQ(again->LockServer(FALSE), S_OK);
    EXPECT_EQ(CClassFactory::ServerLocks(), 0);
    // If the extra unlock had taken the count to -1, this lock would only bring it back to 0 and
    // the module could unload while locked.
    EXPECT_EQ(again->LockServer(TRUE), S_OK);
    EXPECT_EQ(CClassFactory::ServerLocks(), 1);
    EXPECT_EQ(again->LockServer(FALSE), S_OK);
    // The factory is itself a live object, so it has to go before the answer can be S_OK.
    again.Reset();
    EXPECT_EQ(DllCanUnloadNowFromCounts(), S_OK);
}

TEST(ModuleEntry, CallsInitialisationRoutinesAndKeepsTheHandle)
{
    initCalls.clear();
    // Only the address matters; it serves as a module handle that can be recognised later.
    int marker = 0;
    EXPECT_EQ(DShowModuleEntry(&marker, DLL_PROCESS_ATTACH, kTable, kRows), TRUE);
    EXPECT_EQ(DShowModuleHandle(), &marker);
    // A thread attach succeeds but calls no routine, so it adds nothing to initCalls.
    EXPECT_EQ(DShowModuleEntry(&marker, DLL_THREAD_ATTACH, kTable, kRows), TRUE);
    EXPECT_EQ(DShowModuleEntry(&marker, DLL_PROCESS_DETACH, kTable, kRows), TRUE);
    // The two TRUE entries come from the process attach and the two FALSE entries from the detach,
    // one for each row with a routine.
    EXPECT_EQ(initCalls, (std::vector<BOOL>{TRUE, TRUE, FALSE, FALSE}));
}

} // namespace
