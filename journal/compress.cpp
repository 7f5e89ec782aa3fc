#include "journal/compress.h"

#include <zstd.h>

#include <memory>
#include <new>
#include <utility>

namespace txtenc::journal {
namespace {

// Level 1: most of the gain at a fraction of the default level's time, which
// matters because every replaced file passes through here before its rename.
constexpr int kLevel = 1;

ZSTD_CCtx* ContextAt(std::size_t pledged) {
  // Made again after a failure to make it (no memory then), never cached empty.
  thread_local std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(nullptr,
                                                                             ZSTD_freeCCtx);
  if (!context) context.reset(ZSTD_createCCtx());
  ZSTD_CCtx* cctx = context.get();
  if (cctx == nullptr ||
      ZSTD_isError(ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kLevel)) ||
      ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx, pledged))) {
    return nullptr;
  }
  return cctx;
}

}  // namespace

std::optional<JoinedFrame> CompressJoined(std::span<const std::string_view> pieces) {
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  try {
    ZSTD_CCtx* cctx = ContextAt(total);
    if (cctx == nullptr) return std::nullopt;
    // Pieces are small (a group's are held in memory together): the frame is made
    // straight into room for the largest it could be, and stays there.
    const std::size_t bound = ZSTD_compressBound(total);
    std::unique_ptr<char[]> room(new char[bound]);
    ZSTD_outBuffer out{room.get(), bound, 0};
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      ZSTD_inBuffer in{pieces[k].data(), pieces[k].size(), 0};
      const ZSTD_EndDirective mode = k + 1 == pieces.size() ? ZSTD_e_end : ZSTD_e_continue;
      for (;;) {
        const std::size_t left = ZSTD_compressStream2(cctx, &out, &in, mode);
        if (ZSTD_isError(left)) return std::nullopt;
        if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) break;
        if (out.pos == out.size) return std::nullopt;  // past the bound: cannot be
      }
    }
    if (pieces.empty()) {
      ZSTD_inBuffer in{nullptr, 0, 0};
      if (ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end) != 0) return std::nullopt;
    }
    return JoinedFrame(std::move(room), out.pos);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> Compress(std::string_view bytes) {
  // The frame is made window by window into room reserved for the largest it could
  // be: only the pages it fills are ever touched, so a large original is held once
  // more only by what it compresses to, never by the bound and a copy besides.
  constexpr std::size_t kWindow = std::size_t{1} << 16;
  // Below this the frame is copied to its own size: small frames wait in memory for
  // their group by the thousand, where room reserved would count.
  constexpr std::size_t kFitBelow = std::size_t{1} << 20;
  try {
    ZSTD_CCtx* cctx = ContextAt(bytes.size());
    if (cctx == nullptr) return std::nullopt;
    std::string frame;
    frame.reserve(ZSTD_compressBound(bytes.size()));
    std::unique_ptr<char[]> window(new char[kWindow]);
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    for (;;) {
      ZSTD_outBuffer out{window.get(), kWindow, 0};
      const std::size_t left = ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end);
      if (ZSTD_isError(left)) return std::nullopt;
      frame.append(window.get(), out.pos);
      if (left == 0) break;
    }
    if (bytes.size() < kFitBelow) frame.shrink_to_fit();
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

std::optional<std::string> DecompressWhole(std::string_view frame, std::size_t limit) {
  const unsigned long long stated = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (stated == ZSTD_CONTENTSIZE_UNKNOWN || stated == ZSTD_CONTENTSIZE_ERROR || stated > limit) {
    return std::nullopt;
  }
  return Decompress(frame, static_cast<std::size_t>(stated));
}

}  // namespace txtenc::journal
