#pragma once
// Originals are kept compressed: text shrinks to a third or less.

#include <optional>
#include <string>
#include <string_view>

namespace txtenc::journal {

// One zstd frame holding `bytes`; nothing when compression fails (out of memory).
std::optional<std::string> Compress(std::string_view bytes);

// The bytes of one frame, which must come to exactly `size` bytes; nothing when the
// frame is damaged or of another size.
std::optional<std::string> Decompress(std::string_view frame, std::size_t size);

}  // namespace txtenc::journal
