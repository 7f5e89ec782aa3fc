#include "codec/gbk_plausibility.h"

#include <utility>

#include "codec/character_frequency.h"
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

// The languages are told apart by this many double-byte characters at most, the
// first of the text: a couple of hundred characters settle it, and scoring every
// character of a long file four times over would cost a run a third of its time.
constexpr std::size_t kScoredPairs = 256;

// The language whose frequent characters the bytes hold most of, where that is not
// Chinese.
const char* Likelier(const GbkPairCounts& counts) {
  const char* name = nullptr;
  ReadingScore most = counts.chinese;
  for (const auto& [score, encoding] : {std::pair{counts.korean, "EUC-KR"},
                                        std::pair{counts.japanese, "EUC-JP"},
                                        std::pair{counts.big5, "BIG5"}}) {
    if (score > most) {
      most = score;
      name = encoding;
    }
  }
  return name;
}

void Score(ReadingScore* score, int order) {
  if (order < 0) return;
  score->frequent += order < 512;
  score->fairly += order < 1500;
}

// The counts of CountGbkPairs(), or with `scoredOnly` only as far as the characters
// scored for their languages.
GbkPairCounts CountPairs(std::string_view bytes, bool scoredOnly) {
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
      if (scoredOnly && counts.pairs + runPairs == kScoredPairs) return counts;
      const auto lead = static_cast<unsigned char>(bytes[i]);
      const auto trail = static_cast<unsigned char>(bytes[i + 1]);
      if (trail >= 0x30 && trail <= 0x39) {  // GB18030's four bytes: no pair of these
        i += 4;
        continue;
      }
      ++runPairs;
      if (IsCommonChinese(lead, trail)) ++runCommon;
      if (counts.pairs + runPairs <= kScoredPairs) {
        const FrequencyOrders orders = FrequencyOrdersOf(lead, trail);
        Score(&counts.chinese, orders.chinese);
        Score(&counts.korean, orders.korean);
        Score(&counts.japanese, orders.japanese);
        Score(&counts.big5, orders.big5);
      }
      i += 2;
    }
    const unsigned char after = i < n ? static_cast<unsigned char>(bytes[i]) : ' ';
    const bool inWord = IsAsciiLetter(before) || IsAsciiLetter(after);
    counts.pairs += runPairs;
    if (!(inWord && runPairs <= kWordRun)) counts.common += runCommon;
  }
  return counts;
}

}  // namespace

GbkPairCounts CountGbkPairs(std::string_view bytes) { return CountPairs(bytes, false); }

namespace {

// Real Chinese text keeps nearly every character among the common ones; allow a name
// or a rare character in four.
bool MostlyCommon(const GbkPairCounts& counts) { return counts.common * 4 >= counts.pairs * 3; }

}  // namespace

GbkJudgement JudgeGbk(std::string_view bytes) {
  GbkJudgement judged;
  if (!IsValidGbk(bytes)) return judged;
  const GbkPairCounts counts = CountGbkPairs(bytes);
  if (counts.pairs == 0) {
    judged.plausible = true;
    return judged;
  }
  if (!MostlyCommon(counts)) return judged;
  // Korean, Japanese and Big5 text land among the common characters too (their
  // characters' rows lie where GB2312's first level does), but as characters chosen
  // at random: read in its own encoding, such text is made of that language's
  // frequent characters, read as Chinese it seldom is. Ties go to Chinese; a text of
  // one or two characters can still read well both ways.
  judged.lookalike = Likelier(counts);
  judged.plausible = judged.lookalike == nullptr;
  return judged;
}

bool IsPlausibleGbk(std::string_view bytes) { return JudgeGbk(bytes).plausible; }

const char* LikelierEastAsianEncoding(std::string_view bytes) {
  return Likelier(CountPairs(bytes, true));
}

}  // namespace txtenc
