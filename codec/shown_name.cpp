#include "codec/shown_name.h"

#include "codec/convert.h"
#include "codec/text_checks.h"

namespace txtenc {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t Utf8SequenceAt(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong form
    if (lead == 0xed) high = 0x9f;  // no surrogate
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xbf) return 0;
  }
  return length;
}

// Valid UTF-8 kept, each malformed byte shown as U+FFFD.
std::string WithReplacements(std::string_view piece) {
  std::string out;
  out.reserve(piece.size() + 8);
  std::size_t i = 0;
  while (i < piece.size()) {
    const std::size_t length = Utf8SequenceAt(piece.substr(i));
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(piece.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string ShownPiece(std::string_view piece) {
  if (IsValidUtf8(piece)) return std::string(piece);
  // GBK pairs are often valid UTF-8 on their own (说 is CB B5), which a
  // byte-by-byte guess would split: the piece is read as GBK as a whole or not at all.
  const Converted gbk = ConvertEncodingChecked(piece, "GBK", "UTF-8", false);
  if (gbk.lossless) return gbk.bytes;
  return WithReplacements(piece);
}

}  // namespace

std::string ShownName(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string shown;
  shown.reserve(bytes.size() + bytes.size() / 2);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = bytes.find('/', start);
    shown +=
        ShownPiece(bytes.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    shown += '/';
    start = slash + 1;
  }
  return shown;
}

}  // namespace txtenc
