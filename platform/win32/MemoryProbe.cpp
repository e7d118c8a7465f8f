// Memory probes that ask the kernel instead of touching the memory: a fault
// never reaches the process and the probed bytes are never written.
//
// Readability is asked of the kernel page by page with process_vm_readv on
// our own pid, one byte from each page into a scratch buffer on our stack;
// the call goes through the raw system call so that no sanitizer interceptor
// looks at the probed range. Writability cannot be tested without writing,
// so it is read from the permissions in /proc/self/maps. Neither keeps any
// state between calls, so both are safe from any thread.
#include "platform/win32/MemoryProbe.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

enum class Answer { Good, Bad, Unknown };

uintptr_t PageSize()
{
    static const uintptr_t size = [] {
        long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<uintptr_t>(s) : uintptr_t{4096};
    }();
    return size;
}

// [first, last] inclusive, already known not to wrap. Unknown when the kernel
// refuses the call itself (no such call, or a sandbox forbids it).
Answer ProbeReadable(uintptr_t first, uintptr_t last)
{
    const uintptr_t page = PageSize();
    uintptr_t at = first & ~(page - 1);
    const uintptr_t lastPage = last & ~(page - 1);
    const pid_t self = getpid();

    constexpr size_t kBatch = 128; // well below the kernel's iovec limit
    iovec remote[kBatch];
    unsigned char scratch[kBatch];
    for (;;) {
        size_t n = 0;
        bool finished = false;
        while (n < kBatch) {
            remote[n].iov_base = reinterpret_cast<void*>(at);
            remote[n].iov_len = 1;
            ++n;
            if (at == lastPage) {
                finished = true;
                break;
            }
            at += page;
        }
        iovec local{scratch, n};
        long got = syscall(SYS_process_vm_readv, static_cast<long>(self), &local, 1UL, remote,
                           static_cast<unsigned long>(n), 0UL);
        if (got < 0) return errno == EFAULT ? Answer::Bad : Answer::Unknown;
        // The transfer stops at the first page that cannot be read.
        if (static_cast<size_t>(got) < n) return Answer::Bad;
        if (finished) return Answer::Good;
    }
}

struct Mapping {
    uintptr_t lo;
    uintptr_t hi; // one past the end
    bool readable;
    bool writable;
};

// Parses the start of one maps line: "lo-hi rwxp ...". False if malformed.
bool ParseMapping(const char* line, size_t len, Mapping& m)
{
    size_t i = 0;
    auto hex = [&](uintptr_t& v, char stop) {
        v = 0;
        size_t digits = 0;
        while (i < len && line[i] != stop) {
            char c = line[i++];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            if (d < 0 || ++digits > sizeof(uintptr_t) * 2) return false;
            v = v * 16 + static_cast<uintptr_t>(d);
        }
        if (i >= len || digits == 0) return false;
        ++i; // the stop character
        return true;
    };
    if (!hex(m.lo, '-') || !hex(m.hi, ' ')) return false;
    if (i + 2 > len || m.hi <= m.lo) return false;
    m.readable = line[i] == 'r';
    m.writable = line[i + 1] == 'w';
    return true;
}

// Walks the process's mappings (the kernel lists them in ascending order)
// and answers whether [first, last] is covered without a gap by mappings that
// `accept` approves of. It stops reading as soon as the range is decided.
template <class Accept>
Answer WalkMappings(uintptr_t first, uintptr_t last, Accept&& accept)
{
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC));
    if (fd < 0) return Answer::Unknown;

    struct Closer {
        int fd;
        ~Closer() { syscall(SYS_close, fd); }
    } closer{fd};

    uintptr_t cursor = first; // lowest address not yet shown to be covered
    char chunk[4096];
    char line[128]; // only the addresses and permissions are needed
    size_t lineLen = 0;
    for (;;) {
        long got = syscall(SYS_read, fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Answer::Unknown;
        if (got == 0) return Answer::Bad; // the range runs past the last mapping
        for (long k = 0; k < got; ++k) {
            char c = chunk[k];
            if (c != '\n') {
                if (lineLen < sizeof line) line[lineLen++] = c; // the rest is the path
                continue;
            }
            Mapping m{};
            bool parsed = ParseMapping(line, lineLen, m);
            lineLen = 0;
            if (!parsed) return Answer::Unknown;
            if (m.hi <= cursor) continue;
            if (m.lo > cursor) return Answer::Bad; // a hole in the range
            uintptr_t segLast = m.hi - 1 < last ? m.hi - 1 : last;
            Answer a = accept(m, cursor, segLast);
            if (a != Answer::Good) return a;
            if (m.hi - 1 >= last) return Answer::Good;
            cursor = m.hi;
        }
    }
}

// Null with a size, or a range that wraps the address space, is bad at once.
bool RangeOf(const void* p, UINT_PTR cb, uintptr_t& first, uintptr_t& last)
{
    first = reinterpret_cast<uintptr_t>(p);
    if (first == 0) return false;
    if (cb - 1 > UINTPTR_MAX - first) return false;
    last = first + (cb - 1);
    return true;
}

} // namespace

NDX_EXPORT BOOL IsBadReadPtr(const void* p, UINT_PTR cb)
{
    if (cb == 0) return FALSE;
    uintptr_t first, last;
    if (!RangeOf(p, cb, first, last)) return TRUE;

    Answer a = ProbeReadable(first, last);
    if (a == Answer::Unknown)
        a = WalkMappings(first, last, [](const Mapping& m, uintptr_t, uintptr_t) {
            return m.readable ? Answer::Good : Answer::Bad;
        });
    // Memory whose state cannot be learnt is not handed out as good.
    return a == Answer::Good ? FALSE : TRUE;
}

NDX_EXPORT BOOL IsBadWritePtr(void* p, UINT_PTR cb)
{
    if (cb == 0) return FALSE;
    uintptr_t first, last;
    if (!RangeOf(p, cb, first, last)) return TRUE;

    Answer a = WalkMappings(first, last, [](const Mapping& m, uintptr_t lo, uintptr_t hi) {
        if (!m.writable) return Answer::Bad;
        // A writable mapping can still lack pages behind it (a file mapping
        // past the end of its file); where the kernel can tell by reading,
        // ask it. Reading is harmless; writing to find out would not be.
        if (m.readable && ProbeReadable(lo, hi) == Answer::Bad) return Answer::Bad;
        return Answer::Good;
    });
    return a == Answer::Good ? FALSE : TRUE;
}
