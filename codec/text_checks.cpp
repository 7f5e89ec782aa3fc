#include "codec/text_checks.h"

#include <cstddef>

#include "codec/encoding_names.h"
#include "codec/iconv_glue.h"

namespace txtenc {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte structure of GBK alone: ASCII, the single byte 80 (the converter's euro
// sign), or a lead byte 81-FE followed by a trail byte 40-7E or 80-FE. Cheap, and
// fails early on almost all UTF-8 text.
bool HasGbkStructure(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c <= 0x80) continue;
    if (c == 0xFF || i + 1 == bytes.size()) return false;
    const auto t = static_cast<unsigned char>(bytes[++i]);
    if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
  }
  return true;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;   // bounds of the second byte, which rule out overlong
    unsigned char high = 0xBF;  // forms, surrogates and values above U+10FFFF
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length) return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (!IsContinuation(static_cast<unsigned char>(bytes[i + k]))) return false;
    }
    i += length;
  }
  return true;
}

bool IsValidGbk(std::string_view bytes) {
  if (!HasGbkStructure(bytes)) return false;
  if (bytes.empty()) return true;
  // Some pairs of the right shape are unassigned; the converter has the last word.
  return detail::IconvConvertsCleanly("UTF-8", DefaultEncodingName(), bytes) ==
         detail::IconvMatch::kEqual;
}

}  // namespace txtenc
