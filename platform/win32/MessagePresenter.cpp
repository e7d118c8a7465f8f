// Default presenter: one line on standard error, answered with OK at once.
#include "platform/win32/MessagePresenter.h"

#include <atomic>
#include <cstdio>

namespace {
int PresentOnStandardError(const char* text, const char* caption, UINT)
{
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    return IDOK;
}
// Atomic, so one thread can swap presenters while another presents. It never holds null: it starts
// with the default, and the setter below replaces null with that default, so a loaded pointer is
// called without a check.
std::atomic<NdxMessagePresenter> current{&PresentOnStandardError};
} // namespace

NDX_EXPORT NdxMessagePresenter NdxSetMessagePresenter(NdxMessagePresenter presenter)
{
    return current.exchange(presenter ? presenter : &PresentOnStandardError);
}

NDX_EXPORT int NdxPresentMessage(const char* text, const char* caption, UINT type)
{
    return current.load()(text, caption, type);
}

NDX_EXPORT LONG NdxMessagesShowing(void)
{
    return 0;
}
