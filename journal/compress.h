#pragma once
// Originals are kept compressed: text shrinks to a third or less.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace txtenc::journal {

// One zstd frame holding `bytes`; nothing when compression fails (out of memory).
std::optional<std::string> Compress(std::string_view bytes);

// A frame shared by pieces holds at most this many bytes: undo decompresses one
// whole, and believes no frame that states more.
constexpr std::size_t kJoinedFrameLimit = std::size_t{64} << 20;

// One frame holding `pieces` one after another. A group's small originals share a
// frame: each does not pay for tables of its own (on text of 5-15 KB that halves the
// time) and the text before it helps to compress it.
std::optional<std::string> CompressJoined(std::span<const std::string_view> pieces);

// The bytes of one frame, which must come to exactly `size` bytes; nothing when the
// frame is damaged or of another size.
std::optional<std::string> Decompress(std::string_view frame, std::size_t size);

// The bytes of one frame, of the size it states (at most `limit`); nothing when it
// is damaged or states no size or a larger one.
std::optional<std::string> DecompressWhole(std::string_view frame, std::size_t limit);

}  // namespace txtenc::journal
