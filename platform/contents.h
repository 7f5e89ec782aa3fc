#pragma once
// What a replacement writes into its temporary: bytes held in memory, or bytes made
// piece by piece as they are written (a large conversion, so that the new bytes are
// never held whole beside the old ones). Either way the same bytes every time they
// are asked for: a caller may make them once to hash them and again to write them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace txtenc::platform {

class Contents {
 public:
  // Takes each piece in order; false ends the making (a write failed, a stop).
  using Piece = std::function<bool(std::string_view)>;
  // Hands every piece to its argument; false when a piece was refused or the bytes
  // could not be made.
  using Maker = std::function<bool(const Piece&)>;

  // Held bytes; they must outlive the Contents.
  Contents(std::string_view bytes) : held_(bytes), size_(bytes.size()) {}  // NOLINT(google-explicit-constructor)
  Contents(const std::string& bytes) : Contents(std::string_view(bytes)) {}  // NOLINT(google-explicit-constructor)
  Contents(const char* bytes) : Contents(std::string_view(bytes)) {}  // NOLINT(google-explicit-constructor)
  // Bytes made by `make`, `size` of them in all.
  Contents(Maker make, std::uint64_t size) : make_(std::move(make)), size_(size) {}

  [[nodiscard]] std::uint64_t size() const { return size_; }
  // Every piece in order to `piece`: the held bytes as one piece, or what the maker
  // makes. False when a piece was refused, the maker failed, or the pieces did not
  // add up to size().
  [[nodiscard]] bool Make(const Piece& piece) const;

 private:
  std::string_view held_;
  Maker make_;
  std::uint64_t size_ = 0;
};

}  // namespace txtenc::platform
