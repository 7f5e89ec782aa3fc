/*
 * Hands the bytes to a piece taker, checking a maker's pieces against size().
 */
#include "platform/contents.h"

namespace txtenc::platform {

bool Contents::Make(const Piece& piece) const {
  if (!make_) return piece(held_);
  std::uint64_t made = 0;
  const bool whole = make_([&](std::string_view part) {
    made += part.size();
    // An overrunning piece is refused, not delivered.
    return made <= size_ && piece(part);
  });
  return whole && made == size_;
}

}  // namespace txtenc::platform
