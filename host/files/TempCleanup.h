// The temporaries of unfinished outputs, removed when the program is told
// to stop (Ctrl-C, kill, a closed terminal) so that no hidden half-written
// file stays behind. Every temporary is listed here from its creation until
// it is renamed into place or removed.
//
// The signals are taken by a thread of their own, not by a handler: it
// removes what is listed under an ordinary lock and then ends the process by
// the same signal, so the exit status says which one (130 for SIGINT, 143
// for SIGTERM, as a shell reports them). On Windows the console's control
// handler (Ctrl-C, Ctrl-Break, closing the window) does the removing, on the
// thread the system runs it on, and the system's default then ends the process.
#pragma once

#include <cstdint>
#include <string>

namespace hostfiles {

// Lists a temporary; the number it gives back takes it off again.
uint64_t ListTemporary(const std::string& path);
void UnlistTemporary(uint64_t id);
// For the stop itself: removes every listed temporary and keeps the list
// locked for good, so that nothing lists a new one while the program ends.
void RemoveListedTemporariesForStop();

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT in the calling thread (and so
// in every thread it starts afterwards) and starts the thread that waits for
// them. To be called first thing in main, before any other thread exists.
// SIGPIPE is ignored: a reader that goes away shows as a write error.
void StopCleanlyOnSignals();

} // namespace hostfiles
