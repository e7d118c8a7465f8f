// Running rsvg-convert.
#include "host/report/SvgToPng.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// Turns SVG text into a PNG by running an external converter found on PATH. The SVG is first
// written whole to an in-memory file, which becomes the child's standard input, while the caller's
// descriptor becomes its standard output. The call blocks until the child exits, and its exit
// status decides the result. The child inherits this process's environment through environ.
extern char** environ;

// Tries the folders in order and returns the first executable match; without PATH it searches
// /usr/bin and /bin.
std::string FindSvgConverter()
{
    const char* path = std::getenv("PATH");
    const std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = all.find(':', start);
        std::string folder = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry means the current folder, so ":/usr/bin" tries ./rsvg-convert first.
        if (folder.empty()) folder = ".";
        std::string candidate = folder + "/rsvg-convert";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

// error must not be null, as the failure paths write to it directly. outFd stays open and remains
// the caller's.
HRESULT ConvertSvgToPng(const std::string& svg, int outFd, std::string* error)
{
    const std::string converter = FindSvgConverter();
    if (converter.empty()) {
        *error = "a PNG plot needs rsvg-convert (Debian package librsvg2-bin); write an .svg plot instead";
        return E_FAIL;
    }
    // A file rather than a pipe, so writing never waits for a reader. Close-on-exec keeps this
    // descriptor out of the child, which gets only the copy made as descriptor 0.
    const int input = memfd_create("nodrix-plot.svg", MFD_CLOEXEC);
    if (input < 0) {
        *error = "no room for the plot's SVG";
        return E_OUTOFMEMORY;
    }
    // write may take only part of the data or be interrupted, so it is repeated from where it
    // stopped.
    for (size_t done = 0; done < svg.size();) {
        const ssize_t n = write(input, svg.data() + done, svg.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(input);
            *error = "no room for the plot's SVG";
            return E_OUTOFMEMORY;
        }
        done += static_cast<size_t>(n);
    }
    // The child's copy shares this file offset; without the rewind it would start reading at the
    // end and find nothing.
    lseek(input, 0, SEEK_SET);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    // The child starts with no signal blocked or ignored, whatever this
    // program does with them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask and the defaults set above take effect only with these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args{converter, "--format", "png"};
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay alive and unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, converter.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(input);
    if (spawned != 0) {
        *error = "cannot run " + converter;
        return E_FAIL;
    }
    int status = 0;
    // A signal can interrupt the wait, so it is repeated; the child is also reaped here.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Death by a signal counts as failure, like a nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = converter + " could not turn the plot into a PNG";
        return E_FAIL;
    }
    return S_OK;
}
