// Removing listed temporaries when a stop signal comes.
#include "host/files/TempCleanup.h"

#include <csignal>
#include <map>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace hostfiles {

namespace {

struct Listed {
    std::mutex lock;
    std::map<uint64_t, std::string> paths;
    uint64_t next = 1;
};

// Never destroyed: the signal thread may still use it while the program exits.
Listed& Temporaries()
{
    static Listed* listed = new Listed;
    return *listed;
}

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    return set;
}

void WaitForStop(sigset_t set)
{
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    // The lock is never given back: nothing may list a new temporary now.
    Listed& listed = Temporaries();
    listed.lock.lock();
    for (const auto& entry : listed.paths) ::unlink(entry.second.c_str());
    // Ends the process the way the signal does by default.
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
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
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    Temporaries();
    try {
        std::thread(WaitForStop, set).detach();
    } catch (const std::system_error&) {
        // Without the thread the signals keep their default effect.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

} // namespace hostfiles
