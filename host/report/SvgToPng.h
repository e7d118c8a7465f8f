// PNG pictures from SVG through librsvg's converter, rsvg-convert (Debian's
// librsvg2-bin), run as a child process that reads the SVG on its standard
// input and writes the PNG to the given descriptor.
#pragma once

#include "platform/win32/Types.h"

#include <string>

// The converter's path on PATH; empty when it is not installed.
std::string FindSvgConverter();

// E_FAIL with a sentence when the converter is missing, cannot start or fails.
HRESULT ConvertSvgToPng(const std::string& svg, int outFd, std::string* error);
