// The registry's text form: a REGEDIT4 file with one [ROOT\path] section per
// key and "name"=value lines. Formatting then parsing gives back exactly the
// tree that was formatted (names, case, order, types and bytes).
#pragma once

#include "platform/win32/RegistryTree.h"

#include <string>
#include <string_view>

namespace ndx::reg {

struct ParseError {
    int line = 0; // 1-based line of the fault
    std::string what;
};

std::string FormatRegistryText(const Tree& tree);
// Fills tree (which should be empty) from text; false with err on the first
// fault. An empty text is an empty registry.
bool ParseRegistryText(std::string_view text, Tree& tree, ParseError& err);

} // namespace ndx::reg
