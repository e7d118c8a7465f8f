// The runtime's message presenter: where a message box's text goes. By
// default it returns at once, so it never blocks the caller (the streaming
// thread may be the one asking): on Linux it writes the text to standard
// error, on Windows it shows the system's message box on a thread of its
// own. Tests install a presenter that records.
#pragma once

#include "platform/win32/Types.h"

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr int IDOK = 1;

typedef int (*NdxMessagePresenter)(const char* text, const char* caption, UINT type);

// Installs a presenter (null restores the default); returns the previous one.
NDX_EXPORT NdxMessagePresenter NdxSetMessagePresenter(NdxMessagePresenter presenter);
NDX_EXPORT int NdxPresentMessage(const char* text, const char* caption, UINT type);
// Messages handed to the default presenter that still need this module's
// code (a box whose thread is starting on Windows); 0 when none, and always
// 0 on Linux. A module counts them as alive in DllCanUnloadNow.
NDX_EXPORT LONG NdxMessagesShowing(void);
