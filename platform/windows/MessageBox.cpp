// The message presenter on Windows: the system's message box, shown on a
// thread of its own so that the caller (the streaming thread, for "Looped!")
// never waits for the user. At most one box is up at a time; a message that
// comes while one is showing is dropped, as a repeat of the same warning
// would only pile up boxes.
//
// The box's thread keeps the DLL loaded for as long as it runs: it takes a
// reference on the module first thing and leaves through
// FreeLibraryAndExitThread. Until it holds that reference the pending box
// counts as alive (NdxMessagesShowing), so DllCanUnloadNow says no and the
// module cannot go away under the starting thread.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

typedef int (*NdxMessagePresenter)(const char* text, const char* caption, UINT type);

namespace {

int ShowOnOwnThread(const char* text, const char* caption, UINT type);

std::atomic<NdxMessagePresenter> current{&ShowOnOwnThread};
// 1 from the moment a box is asked for until its thread holds the module.
std::atomic<LONG> pending{0};
// 1 while a box is up (or on its way up): the one-at-a-time rule.
std::atomic<LONG> showing{0};

struct BoxRequest {
    char* text;
    char* caption;
    UINT type;
};

char* Copy(const char* s)
{
    const size_t n = std::strlen(s) + 1;
    char* out = static_cast<char*>(std::malloc(n));
    if (out != nullptr) std::memcpy(out, s, n);
    return out;
}

void FreeRequest(BoxRequest* request)
{
    std::free(request->text);
    std::free(request->caption);
    delete request;
}

DWORD WINAPI BoxThread(LPVOID parameter)
{
    HMODULE self = nullptr;
    const BOOL pinned =
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&BoxThread), &self);
    pending.store(0);
    auto* request = static_cast<BoxRequest*>(parameter);
    MessageBoxA(nullptr, request->text, request->caption, request->type | MB_SETFOREGROUND);
    FreeRequest(request);
    showing.store(0);
    if (pinned) FreeLibraryAndExitThread(self, 0);
    return 0;
}

int ShowOnOwnThread(const char* text, const char* caption, UINT type)
{
    LONG idle = 0;
    if (!showing.compare_exchange_strong(idle, 1)) return IDOK;
    auto* request = new (std::nothrow) BoxRequest{Copy(text), Copy(caption), type};
    if (request == nullptr || request->text == nullptr || request->caption == nullptr) {
        if (request != nullptr) FreeRequest(request);
        showing.store(0);
        return IDOK;
    }
    pending.store(1);
    HANDLE thread = CreateThread(nullptr, 0, &BoxThread, request, 0, nullptr);
    if (thread == nullptr) {
        pending.store(0);
        FreeRequest(request);
        showing.store(0);
        return IDOK;
    }
    CloseHandle(thread);
    // Answered at once: the caller never waits for the user.
    return IDOK;
}

} // namespace

extern "C" NdxMessagePresenter NdxSetMessagePresenter(NdxMessagePresenter presenter)
{
    return current.exchange(presenter ? presenter : &ShowOnOwnThread);
}

extern "C" int NdxPresentMessage(const char* text, const char* caption, UINT type)
{
    return current.load()(text ? text : "", caption ? caption : "", type);
}

extern "C" LONG NdxMessagesShowing(void)
{
    return pending.load();
}
