// Stopping on Windows: Ctrl-C, Ctrl-Break and the console window closing
// come to a handler the system runs on a thread of its own; it removes the
// listed temporaries and lets the default handling end the process.
#include "host/files/TempCleanup.h"

#include <windows.h>

namespace hostfiles {

namespace {

BOOL WINAPI OnStop(DWORD)
{
    RemoveListedTemporariesForStop();
    return FALSE;
}

} // namespace

void StopCleanlyOnSignals()
{
    SetConsoleCtrlHandler(&OnStop, TRUE);
}

} // namespace hostfiles
