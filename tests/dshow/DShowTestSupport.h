// Shared helpers of the DirectShow tests: a fixture that checks that every
// object a test made is gone again, and small conversions.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "platform/dshow/BaseObject.h"
#include "platform/runtime/RuntimeObject.h"

#include <gtest/gtest.h>

#include <string>

// Base-class objects of this program and runtime objects of the process
// must be back where they were when the test started.
class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NdxFailAllocationAfter(-1);
        objectsBefore = CBaseObject::ObjectsActive();
        runtimeBefore = NdxRuntimeObjectCount();
    }
    void TearDown() override
    {
        NdxFailAllocationAfter(-1);
        ReleaseAll();
        EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore) << "base-class objects left alive";
        EXPECT_EQ(NdxRuntimeObjectCount(), runtimeBefore) << "runtime objects left alive";
    }
    // Drops the fixture's own references before the counts are compared.
    virtual void ReleaseAll() {}

    LONG objectsBefore = 0;
    LONG runtimeBefore = 0;
};

inline std::u16string Text(const WCHAR* s)
{
    return s != nullptr ? std::u16string(s) : std::u16string();
}

// The reference count an object reports after one AddRef/Release pair.
inline ULONG CountOf(IUnknown* unk)
{
    unk->AddRef();
    return unk->Release();
}
