// Removing listed temporaries when the program is told to stop, on Windows:
// Ctrl-C, Ctrl-Break and the console window closing come to a handler that
// the system runs on a thread of its own; it removes what is listed and
// lets the default handling end the process.
#include "host/files/TempCleanup.h"

#include <windows.h>

#include <map>
#include <mutex>

namespace hostfiles {

namespace {

struct Listed {
    std::mutex lock;
    std::map<uint64_t, std::string> paths;
    uint64_t next = 1;
};

// Never destroyed: the handler may still use it while the program exits.
Listed& Temporaries()
{
    static Listed* listed = new Listed;
    return *listed;
}

BOOL WINAPI OnStop(DWORD)
{
    // The lock is never given back: nothing may list a new temporary now.
    Listed& listed = Temporaries();
    listed.lock.lock();
    for (const auto& entry : listed.paths) DeleteFileA(entry.second.c_str());
    return FALSE;
}

} // namespace

uint64_t ListTemporary(const std::string& path)
{
    Listed& listed = Temporaries();
    std::lock_guard<std::mutex> guard(listed.lock);
    const uint64_t id = listed.next++;
    listed.paths.emplace(id, path);
    return id;
}

void UnlistTemporary(uint64_t id)
{
    if (id == 0) return;
    Listed& listed = Temporaries();
    std::lock_guard<std::mutex> guard(listed.lock);
    listed.paths.erase(id);
}

void StopCleanlyOnSignals()
{
    Temporaries();
    SetConsoleCtrlHandler(&OnStop, TRUE);
}

} // namespace hostfiles
