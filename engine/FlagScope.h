// CFlagScope: sets a re-entrancy flag for a scope and clears it on every way
// out. The pins use it so that a type check which reaches the other pins
// does not come back into itself.
#pragma once

#include "platform/win32/Types.h"

class CFlagScope {
public:
    explicit CFlagScope(LONG& flag) : flag(flag) { flag = 1; }
    ~CFlagScope() { flag = 0; }
    CFlagScope(const CFlagScope&) = delete;
    CFlagScope& operator=(const CFlagScope&) = delete;

private:
    LONG& flag;
};
