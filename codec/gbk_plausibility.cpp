#include "codec/gbk_plausibility.h"

#include "codec/text_checks.h"

namespace txtenc {
namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The first, most used level of the GB2312 Hanzi (B0A1-D7F9, 3,755 characters that
// make up nearly all of everyday Chinese), and GB2312's punctuation and full-width
// forms (rows A1-A3: "，" "。" "、" "（" ...). Rows A4-A9 (kana, Greek, Cyrillic,
// pinyin, box drawing), the second Hanzi level, and every GBK extension (a trail byte
// below A1) are not counted: those are where European letters land, an accented
// letter followed by an ASCII one ("ü" + "r") or by another accented letter ("äß").
bool IsCommonChinese(unsigned char lead, unsigned char trail) {
  if (trail < 0xA1 || trail == 0xFF) return false;
  return (lead >= 0xA1 && lead <= 0xA3) || (lead >= 0xB0 && lead <= 0xD7);
}

// At most this many double-byte characters joined to an ASCII letter look like the
// accented letters of a European word ("Jagiełły": "e", B3 B3, "y"; "rozpocząć": "z",
// B1 E6, " "). Chinese written beside Latin words is seldom that short; where it is,
// the file is left alone rather than risk garbling a European one.
constexpr std::size_t kWordRun = 2;

}  // namespace

GbkPairCounts CountGbkPairs(std::string_view bytes) {
  GbkPairCounts counts;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c <= 0x80 || i + 1 == n) {
      ++i;
      continue;
    }
    // A run of double-byte characters, and what stands on either side of it.
    const unsigned char before = i > 0 ? static_cast<unsigned char>(bytes[i - 1]) : ' ';
    std::size_t runPairs = 0;
    std::size_t runCommon = 0;
    while (i + 1 < n && static_cast<unsigned char>(bytes[i]) > 0x80) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      const auto trail = static_cast<unsigned char>(bytes[i + 1]);
      ++runPairs;
      if (IsCommonChinese(lead, trail)) ++runCommon;
      i += 2;
    }
    const unsigned char after = i < n ? static_cast<unsigned char>(bytes[i]) : ' ';
    const bool inWord = IsAsciiLetter(before) || IsAsciiLetter(after);
    counts.pairs += runPairs;
    if (!(inWord && runPairs <= kWordRun)) counts.common += runCommon;
  }
  return counts;
}

bool IsPlausibleGbk(std::string_view bytes) {
  if (!IsValidGbk(bytes)) return false;
  const GbkPairCounts counts = CountGbkPairs(bytes);
  if (counts.pairs == 0) return true;
  // Real Chinese text keeps nearly every character among the common ones; allow a
  // name or a rare character in four.
  return counts.common * 4 >= counts.pairs * 3;
}

}  // namespace txtenc
