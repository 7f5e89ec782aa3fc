#pragma once
// Originals are kept compressed: text shrinks to a third or less.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace txtenc::journal {

// One zstd frame holding `bytes`; nothing when compression fails (out of memory).
std::optional<std::string> Compress(std::string_view bytes);

// A frame shared by pieces holds at most this many bytes: undo decompresses one
// whole, and believes no frame that states more.
constexpr std::size_t kJoinedFrameLimit = std::size_t{64} << 20;

// A frame made in room reserved for the largest it could be, of which only the
// pages it fills are touched. It is written out from there as it is: copying a
// group's frame to its own size cost a tenth of the keeping thread's time.
class JoinedFrame {
 public:
  JoinedFrame(std::unique_ptr<char[]> room, std::size_t size)
      : room_(std::move(room)), size_(size) {}
  [[nodiscard]] std::string_view bytes() const { return {room_.get(), size_}; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> room_;
  std::size_t size_;
};

// One frame holding `pieces` one after another. A group's small originals share a
// frame: each does not pay for tables of its own (on text of 5-15 KB that halves the
// time) and the text before it helps to compress it.
std::optional<JoinedFrame> CompressJoined(std::span<const std::string_view> pieces);

// The bytes of one frame, which must come to exactly `size` bytes; nothing when the
// frame is damaged or of another size.
std::optional<std::string> Decompress(std::string_view frame, std::size_t size);

// The bytes of one frame, of the size it states (at most `limit`); nothing when it
// is damaged or states no size or a larger one.
std::optional<std::string> DecompressWhole(std::string_view frame, std::size_t limit);

}  // namespace txtenc::journal
