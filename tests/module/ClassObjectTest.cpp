// The built module loaded with dlopen: which class objects it hands out,
// its class factory, the rule by which it may be unloaded (factories, server
// locks, objects and the instrument-name objects a host holds), aggregation,
// and allocation failures on the creation path.
#include "tests/module/ModuleHarness.h"

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "platform/dshow/Interfaces.h"
#include "platform/framework/PropertyPageInterfaces.h"
#include "platform/softsynth/SoftSynthInterfaces.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace modtest;

// Exercises the module from outside, through its class-object and unload entry points and the COM
// interfaces it gives out. Each test gets a freshly loaded module, takes a factory, makes objects
// from it and watches CanUnloadNow to see what still counts as alive. The allocation countdown is
// shared state outside the fixture, so it is disarmed before and after each test. A test must give
// back its references and server locks before it ends, because the teardown demands a module that
// can be unloaded.
constexpr CLSID kOtherClass = MakeGuid("{0D0D0D0D-1111-2222-3333-444444444444}");

// A non-null marker that is never dereferenced: it tells an output left alone from one set to
// null.
void* const kSentinel = reinterpret_cast<void*>(0x5A5A5A5A);

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // -1 disarms the countdown, so loading the module cannot meet a failure armed earlier.
        NdxFailAllocationAfter(-1);
        module = std::make_unique<CModuleFile>(ModulePath());
        ASSERT_TRUE(module->Loaded()) << module->Error();
        // Unloadable from the start, so a later S_FALSE comes from something the test did.
        ASSERT_EQ(S_OK, module->CanUnloadNow());
    }
    void TearDown() override
    {
        NdxFailAllocationAfter(-1);
        // Teardown also runs after a fatal failure in SetUp, when there may be no loaded module to
        // ask.
        if (module->Loaded()) {
            EXPECT_EQ(S_OK, module->CanUnloadNow()) << "something of the module is left alive";
        }
        module.reset();
        EXPECT_FALSE(IsMapped(ModulePath()));
    }

    // A failure is recorded but the test goes on with an empty pointer, so callers that keep the
    // factory assert it. Used as a temporary, the factory is released at the end of the statement.
    ComPtr<IClassFactory> Factory(REFCLSID clsid)
    {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(S_OK, module->GetClassObject(clsid, IID_IClassFactory, factory.PutVoid()));
        return factory;
    }

    // Declared before the module, so it is made first and destroyed last.
    CTempRegistry registry;
    std::unique_ptr<CModuleFile> module;
};

TEST_F(ModuleTest, HandsOutFactoriesForItsTwoClassesOnly)
{
    struct Case {
        const char* what;
        CLSID clsid;
        IID iid;
        HRESULT expected;
    };
    // The interface is judged before the class: the unknown class answers
    // CLASS_E_CLASSNOTAVAILABLE for IClassFactory but E_NOINTERFACE for IBaseFilter.
    const Case cases[] = {
        {"filter, IClassFactory", kFilterClass, IID_IClassFactory, S_OK},
        {"filter, IUnknown", kFilterClass, IID_IUnknown, S_OK},
        {"page, IClassFactory", kPageClass, IID_IClassFactory, S_OK},
        {"page, IUnknown", kPageClass, IID_IUnknown, S_OK},
        {"unknown class", kOtherClass, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"known class, other interface", kFilterClass, IID_IBaseFilter, E_NOINTERFACE},
        {"page, other interface", kPageClass, IID_IPropertyPage, E_NOINTERFACE},
        {"unknown class, other interface", kOtherClass, IID_IBaseFilter, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* ppv = kSentinel;
        EXPECT_EQ(c.expected, module->GetClassObject(c.clsid, c.iid, &ppv));
        if (c.expected != S_OK) {
            EXPECT_EQ(kSentinel, ppv) << "a refusal leaves *ppv alone";
            continue;
        }
        ASSERT_NE(nullptr, ppv);
        auto* unknown = static_cast<IUnknown*>(ppv);
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(S_OK, unknown->QueryInterface(IID_IClassFactory, factory.PutVoid()));
        // The call handed out one reference and the query added one; after this release only the
        // smart pointer's is left.
        EXPECT_EQ(1u, unknown->Release());
    }
}

TEST_F(ModuleTest, FactoryAnswersOnlyItsOwnInterfacesAndCountsPlainly)
{
    ComPtr<IClassFactory> factory = Factory(kFilterClass);
    ASSERT_TRUE(factory);
    EXPECT_EQ(2u, factory->AddRef());
    EXPECT_EQ(1u, factory->Release());

    void* ppv = kSentinel;
    EXPECT_EQ(E_NOINTERFACE, factory->QueryInterface(IID_IBaseFilter, &ppv));
    // The factory's own query nulls the output on refusal, where GetClassObject leaves it
    // untouched.
    EXPECT_EQ(nullptr, ppv);
    EXPECT_EQ(E_POINTER, factory->QueryInterface(IID_IUnknown, nullptr));
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, factory->QueryInterface(IID_IUnknown, unknown.PutVoid()));
    // COM identity: asking for IUnknown must give the same pointer each time.
    EXPECT_EQ(static_cast<IUnknown*>(factory.Get()), unknown.Get());
}

TEST_F(ModuleTest, StaysWhileAFactoryOrAServerLockIsHeld)
{
    ComPtr<IClassFactory> factory = Factory(kPageClass);
    ASSERT_TRUE(factory);
    EXPECT_EQ(S_FALSE, module->CanUnloadNow());
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    EXPECT_EQ(S_FALSE, module->CanUnloadNow()) << "the server lock alone keeps it";
    // A different factory object takes the lock back, so the count belongs to the module and not
    // to one factory.
    EXPECT_EQ(S_OK, Factory(kPageClass)->LockServer(FALSE));
    EXPECT_EQ(S_OK, module->CanUnloadNow());

    // An unlock without a lock is no credit against the next lock.
    factory = Factory(kFilterClass);
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    // The count must stop at 0: had the unlock taken it to -1, this lock would only bring it back
    // to 0 and the module would claim it can go.
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    EXPECT_EQ(S_FALSE, module->CanUnloadNow());
    // Pays back the one lock that counted, or the teardown would find the module still held.
    Factory(kFilterClass)->LockServer(FALSE);
    EXPECT_EQ(S_OK, module->CanUnloadNow());
}

TEST_F(ModuleTest, StaysWhileAHostHoldsAnObjectOrAnInstrumentName)
{
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, Factory(kFilterClass)->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()));
    // The temporary factory is already gone, so the filter alone holds the module here.
    EXPECT_EQ(S_FALSE, module->CanUnloadNow());

    ComPtr<ISoftSynth> synth;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_ISoftSynth, synth.PutVoid()));
    ComPtr<INameList> controllers;
    ASSERT_EQ(S_OK, synth->GetControllerNames(controllers.Put()));
    ComPtr<IInstrumentNames> names;
    ASSERT_EQ(S_OK, synth->GetInstrumentNames(0, names.Put()));
    // With the synth and the filter released, only the list and the provider are left to hold the
    // module.
    synth.Reset();
    filter.Reset();

    EXPECT_EQ(S_FALSE, module->CanUnloadNow()) << "a name list and the provider are still held";
    controllers.Reset();
    EXPECT_EQ(S_FALSE, module->CanUnloadNow()) << "the provider is still held";
    names.Reset();
    EXPECT_EQ(S_OK, module->CanUnloadNow());
}

TEST_F(ModuleTest, CreatesBothClasses)
{
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, Factory(kFilterClass)->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()));
    CLSID clsid{};
    EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
    EXPECT_EQ(kFilterClass, clsid);

    // The page is made with the module's framework state: its title is
    // string 1 and its size comes from dialog template 200.
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(S_OK, Factory(kPageClass)->CreateInstance(nullptr, IID_IPropertyPage, page.PutVoid()));
    PROPPAGEINFO info{};
    ASSERT_EQ(S_OK, page->GetPageInfo(&info));
    // Fatal, because building a string from a null title below would be undefined.
    ASSERT_NE(nullptr, info.pszTitle);
    EXPECT_EQ(std::u16string(u"Nodrix DXi2"), std::u16string(info.pszTitle));
    EXPECT_GT(info.size.cx, 0);
    EXPECT_GT(info.size.cy, 0);
    // The strings of a page's info belong to the caller, who frees them with the task allocator;
    // it accepts null, so the other two need no check.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
}

TEST_F(ModuleTest, ANewObjectThatLacksTheInterfaceIsDestroyed)
{
    for (const CLSID& clsid : {kFilterClass, kPageClass}) {
        ComPtr<IClassFactory> factory = Factory(clsid);
        void* ppv = kSentinel;
        // Neither class offers IClassFactory, so the object is made first and then fails the
        // query; the unload check below shows that it did not survive.
        EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IClassFactory, &ppv));
        EXPECT_EQ(nullptr, ppv);
        EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
        factory.Reset();
        EXPECT_EQ(S_OK, module->CanUnloadNow());
    }
}

TEST_F(ModuleTest, AggregationOnlyThroughTheInnerUnknown)
{
    COuterUnknown outer;
    for (const CLSID& clsid : {kFilterClass, kPageClass}) {
        ComPtr<IClassFactory> factory = Factory(clsid);
        // Refused before anything is made: no allocation happens at all.
        const LONG allocations = NdxAllocationCount();
        void* ppv = kSentinel;
        // An outer object may ask only for IUnknown, the one interface through which it can
        // control the inner object's life.
        EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(&outer, IID_IBaseFilter, &ppv));
        EXPECT_EQ(kSentinel, ppv);
        EXPECT_EQ(allocations, NdxAllocationCount()) << "the creation function ran";
    }

    // With IUnknown the inner object comes back, and the interfaces it gives
    // out count on the outer object.
    ComPtr<IUnknown> inner;
    ASSERT_EQ(S_OK, Factory(kFilterClass)->CreateInstance(&outer, IID_IUnknown, inner.PutVoid()));
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IBaseFilter, filter.PutVoid()));
    // One reference is the outer's own and one is the filter interface's; the inner unknown keeps
    // its own count and adds none here.
    EXPECT_EQ(2u, outer.refs.load());
    ComPtr<IUnknown> identity;
    EXPECT_EQ(S_OK, filter->QueryInterface(IID_IUnknown, identity.PutVoid()));
    // Seen from outside, the aggregate is one object, so the inner filter names the outer as its
    // identity.
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity.Get());
    identity.Reset();
    filter.Reset();
    EXPECT_EQ(1u, outer.refs.load());
    // The inner unknown goes last, after the interfaces that were obtained through it.
    inner.Reset();
    EXPECT_EQ(S_OK, module->CanUnloadNow());
}

// Every allocation on the way to a new object fails once in turn: each
// answers E_OUTOFMEMORY with *ppv null and leaves nothing alive.
TEST_F(ModuleTest, EveryAllocationFailureOnTheCreationPathIsReported)
{
    struct Case {
        const char* what;
        CLSID clsid;
        IID iid;
    };
    const Case cases[] = {
        {"filter", kFilterClass, IID_IBaseFilter},
        {"page", kPageClass, IID_IPropertyPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int failures = 0;
        // Step n lets n allocations pass and fails the next. Step 0 hits the factory and later
        // steps reach into CreateInstance, until both calls succeed and the loop ends.
        for (LONG step = 0; step < 10000; ++step) {
            // The factory itself is one more allocation: fail that too.
            NdxFailAllocationAfter(step);
            void* ppv = kSentinel;
            HRESULT hr = module->GetClassObject(c.clsid, IID_IClassFactory, &ppv);
            ComPtr<IClassFactory> factory;
            if (SUCCEEDED(hr)) {
                factory = ComPtr<IClassFactory>::Attach(static_cast<IClassFactory*>(ppv));
                // Marked again, so a null found below was written by CreateInstance itself.
                ppv = kSentinel;
                hr = factory->CreateInstance(nullptr, c.iid, &ppv);
            }
            // Disarmed before the checks and releases, so that they cannot meet the failure.
            NdxFailAllocationAfter(-1);
            if (SUCCEEDED(hr)) {
                static_cast<IUnknown*>(ppv)->Release();
                factory.Reset();
                EXPECT_EQ(S_OK, module->CanUnloadNow());
                break;
            }
            ++failures;
            EXPECT_EQ(E_OUTOFMEMORY, hr) << "allocation " << step;
            EXPECT_EQ(nullptr, ppv) << "allocation " << step;
            // A factory that was made holds the module too, so it must go before the unload check.
            factory.Reset();
            EXPECT_EQ(S_OK, module->CanUnloadNow()) << "allocation " << step << " left an object alive";
        }
        // A path of n allocations gives n failures, steps 0 to n - 1; fewer than 2 would mean that
        // the object's creation was never hit.
        EXPECT_GE(failures, 2) << "the factory and the object were each made to fail";
    }
}

} // namespace
