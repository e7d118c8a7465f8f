// The list of temporaries to remove when the program is told to stop; the
// stop itself is the system's (TempCleanupSignals.cpp, windows/).
#include "host/files/TempCleanup.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace hostfiles {

namespace {

struct Listed {
    std::mutex lock;
    std::map<uint64_t, std::string> paths;
    uint64_t next = 1;
};

// Never destroyed: the stop may still use it while the program exits.
Listed& Temporaries()
{
    static Listed* listed = new Listed;
    return *listed;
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

void RemoveListedTemporariesForStop()
{
    // The lock is never given back: nothing may list a new temporary now.
    Listed& listed = Temporaries();
    listed.lock.lock();
    for (const auto& entry : listed.paths) std::remove(entry.second.c_str());
}

} // namespace hostfiles
