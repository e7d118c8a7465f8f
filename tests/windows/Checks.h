// The Windows test program's check lines: "ok: NAME[: DETAIL]" or
// "FAIL: ...", counted for the last line the script reads.
#pragma once

#include <cstdint>
#include <string>

namespace winecheck {

void Report(bool ok, const std::string& name, const std::string& detail);
std::string Hr(int32_t hr);
int Checks();
int Failures();

} // namespace winecheck
