// A gate filter made the way the class factory makes it, with the checks
// that every base-class and runtime object a test made is gone again.
#pragma once

#include "engine/GateFilter.h"
#include "params/ParamStore.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "platform/runtime/RuntimeObject.h"

#include <gtest/gtest.h>

#include <string>

// Gives each test one freshly made filter and checks that nothing it created survives. SetUp
// records the live object counts before construction, then keeps a raw pointer for direct calls
// and one owning reference through which Query asks for interfaces. TearDown drops that reference
// before comparing the counts, so interface pointers a test obtains must be released by the end of
// its body. PinName turns a pin into a comparable string.
class FilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NdxFailAllocationAfter(-1);
        objectsBefore = CBaseObject::ObjectsActive();
        runtimeBefore = NdxRuntimeObjectCount();
        HRESULT hr = S_OK;
        CUnknown* made = CGateFilter::CreateInstance(nullptr, &hr);
        ASSERT_NE(nullptr, made);
        ASSERT_EQ(S_OK, hr);
        filter = static_cast<CGateFilter*>(made);
        // The factory's reference: the non-delegating IUnknown.
        unknown = ComPtr<IUnknown>(made->GetNonDelegatingUnknown());
    }
    void TearDown() override
    {
        filter = nullptr;
        unknown.Reset();
        NdxFailAllocationAfter(-1);
        EXPECT_EQ(objectsBefore, CBaseObject::ObjectsActive()) << "base-class objects left alive";
        EXPECT_EQ(runtimeBefore, NdxRuntimeObjectCount()) << "runtime objects left alive";
    }

    template <class T>
    ComPtr<T> Query(REFIID iid)
    {
        ComPtr<T> p;
        EXPECT_EQ(S_OK, unknown->QueryInterface(iid, p.PutVoid()));
        return p;
    }

    LONG FilterRefs() const { return filter->RefCount(); }

    CGateFilter* filter = nullptr;
    ComPtr<IUnknown> unknown;
    LONG objectsBefore = 0;
    LONG runtimeBefore = 0;
};

inline std::u16string PinName(IPin* pin)
{
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return u"?";
    // QueryPinInfo hands back the filter with a reference added, and the caller has to release it
    // or the filter would never be destroyed.
    if (info.pFilter) info.pFilter->Release();
    return std::u16string(info.achName);
}
