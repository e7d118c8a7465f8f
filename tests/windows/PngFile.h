// A picture written as PNG without a library: 8-bit RGB, every row
// unfiltered, the image data in stored (uncompressed) deflate blocks. Large,
// but any viewer reads it, and it is exactly the pixels given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// rgb holds height rows of width pixels, 3 bytes each, top row first.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

} // namespace testsupport
