// The player's input window: refills by moving what is left to the front.
#include "host/player/InputWindow.h"

#include <cstring>
#include <new>

// Keeps the unread frames between begin and end of one fixed buffer. Need refills it only when too
// few are left, first moving them to the front to make room. Init must come first, and a later
// Need may overwrite what Front pointed to. A request beyond the capacity yields at most the
// capacity.
HRESULT CInputWindow::Init(std::string* error)
{
    try {
        data.resize(capacity * channels);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CInputWindow::Need(size_t frames, size_t* available, std::string* error)
{
    if (end - begin < frames && !atEnd) {
        if (begin > 0) {
            std::memmove(data.data(), data.data() + begin * channels, (end - begin) * channels * sizeof(float));
            end -= begin;
            begin = 0;
        }
        while (end < capacity && !atEnd) {
            size_t got = 0;
            HRESULT hr = input.Read(data.data() + end * channels, capacity - end, &got, error);
            if (FAILED(hr)) return hr;
            if (got == 0) atEnd = true;
            end += got;
            if (end - begin >= frames) break;
        }
    }
    *available = end - begin;
    return S_OK;
}
