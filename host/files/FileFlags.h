// The open() flags the host's file code uses, on both builds. Windows'
// C runtime has neither O_CLOEXEC, O_NONBLOCK nor O_NOCTTY (its descriptors
// are not inherited unless asked, opening never waits, and there are no
// controlling terminals), but it translates line ends unless a file is
// opened as binary, which every file here is.
#pragma once

#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#define O_CLOEXEC O_BINARY
#define O_NONBLOCK 0
#define O_NOCTTY 0
#endif
