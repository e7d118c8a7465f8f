// Stop signals on Linux: taken by a thread of its own, which removes the
// listed temporaries and then ends the process by the same signal.
#include "host/files/TempCleanup.h"

#include <csignal>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace hostfiles {

namespace {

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
    while (sigwait(&set, &sig) != 0) {}
    RemoveListedTemporariesForStop();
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

void StopCleanlyOnSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread(WaitForStop, set).detach();
    } catch (const std::system_error&) {
        // Without the thread the signals keep their default effect.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

} // namespace hostfiles
