#pragma once
// Whether bytes that are valid GBK are plausibly Chinese text written in GBK, rather
// than text in another encoding whose bytes happen to form GBK pairs. European
// single-byte text often does: "gemäß" in Latin-1 ends in E4 DF, a GBK character.
// So does short Korean, Japanese or Big5 text, nearly always: "한국어" in EUC-KR is
// C7 D1 B1 B9 BE EE, three common Hanzi in GBK. Short Chinese texts, which the
// detector cannot name, must still pass.

#include <compare>
#include <cstddef>
#include <string_view>

namespace txtenc {

// How many double-byte characters, read in one language's encoding, are among the
// frequent characters of its text, and among the fairly frequent ones.
struct ReadingScore {
  std::size_t frequent = 0;  // the first 512 in the detector's order
  std::size_t fairly = 0;    // the first 1,500
  auto operator<=>(const ReadingScore&) const = default;
};

// What the test counts, for tools that measure it on real text.
struct GbkPairCounts {
  std::size_t pairs = 0;   // double-byte characters
  std::size_t common = 0;  // of those, commonly used Hanzi or Chinese punctuation not
                           // joined to an ASCII word
  // The first 256 read as Chinese (GBK), Korean (EUC-KR), Japanese (EUC-JP), Big5.
  ReadingScore chinese, korean, japanese, big5;
};

// Counts the double-byte characters of `bytes`, which should be valid GBK (a
// four-byte GB18030 character is passed over).
GbkPairCounts CountGbkPairs(std::string_view bytes);

// Valid GBK whose double-byte characters are mostly commonly used Hanzi and Chinese
// punctuation, and hold at least as many of Chinese text's frequent characters as
// they do of Korean, Japanese or Big5 text's read in that encoding (pure ASCII
// passes: it reads the same in every encoding here).
bool IsPlausibleGbk(std::string_view bytes);

// "EUC-KR", "EUC-JP" or "BIG5" where `bytes` hold more of that language's frequent
// characters read in that encoding than of Chinese ones read as GBK or GB18030
// (fairly frequent ones settle a tie; of the three, the one with the most), judged
// on its first 256 double-byte characters; nullptr otherwise. Real Chinese text is
// never such: not one of Debian's Chinese manual pages, simplified or traditional.
const char* LikelierEastAsianEncoding(std::string_view bytes);

// IsPlausibleGbk() with what it found on the way: for bytes that would be plausibly
// Chinese GBK but for their characters' frequency, the encoding they are most likely
// in ("EUC-KR", "EUC-JP" or "BIG5"); nullptr for any other bytes (European text too,
// whatever its pairs read as). One pass where a caller needs both.
struct GbkJudgement {
  bool plausible = false;
  const char* lookalike = nullptr;
};
GbkJudgement JudgeGbk(std::string_view bytes);

}  // namespace txtenc
