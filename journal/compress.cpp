#include "journal/compress.h"

#include <zstd.h>

#include <new>

namespace txtenc::journal {
namespace {

// Level 1: most of the gain at a fraction of the default level's time, which
// matters because every replaced file passes through here before its rename.
constexpr int kLevel = 1;

}  // namespace

std::optional<std::string> Compress(std::string_view bytes) {
  try {
    std::string frame(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t n =
        ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), kLevel);
    if (ZSTD_isError(n)) return std::nullopt;
    frame.resize(n);
    frame.shrink_to_fit();  // the bound is the whole input: keep only what is used
    return frame;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> Decompress(std::string_view frame, std::size_t size) {
  const unsigned long long stated = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (stated != size) return std::nullopt;
  try {
    std::string bytes(size, '\0');
    const std::size_t n = ZSTD_decompress(bytes.data(), bytes.size(), frame.data(), frame.size());
    if (ZSTD_isError(n) || n != size) return std::nullopt;
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace txtenc::journal
