// The fake in-process server's class and interface, shared with the tests.
#pragma once

#include "platform/com/Unknown.h"

constexpr CLSID CLSID_FakeServer = MakeGuid("{5D1C7E2A-93B4-4C61-8F0E-2B7A6C9D4E13}");
constexpr IID IID_IFakeObject = MakeGuid("{5D1C7E2B-93B4-4C61-8F0E-2B7A6C9D4E13}");

struct IFakeObject : IUnknown {
    // 42, so a test can tell it reached the object through its table.
    STDMETHOD_(LONG, Answer)() = 0;
};

// Test hooks exported by the server (looked up with dlsym).
typedef LONG (*FakeServerLiveObjectsFn)();
typedef void* (*FakeServerModuleFn)();
