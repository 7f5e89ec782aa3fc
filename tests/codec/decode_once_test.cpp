// Reading detects each file once, and the read-back of new bytes is checked without a
// second copy of the text: both must give exactly what the longer ways gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/convert.h"
#include "codec/detect.h"
#include "codec/read_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/mixed_encodings.h"
#include "tests/support/pivot_reference.h"

namespace txtenc {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using namespace txtenc::testing;

// Inputs of every kind that detection tells apart, refusals included.
std::vector<std::string> Inputs() {
  std::vector<std::string> inputs = {
      "",
      "plain ascii",
      std::string(kProseGbk),
      std::string(kProseUtf8),
      Bom8(kProseUtf8),
      Bom8(""),
      "\xFF\xFE" + std::string(kShortUtf16Le),
      "\xFE\xFF" + std::string(kShortUtf16Be),
      "\xFF\xFE\x00\x00"s + std::string(kShortUtf32Le),
      std::string(kLatin1Cafe),
      std::string(kOutsideGbkGb18030),
      "ab\0cd"s,
      "\x80\x81\xFE\xFF\x00\x01\x02"s,
  };
  for (const MixedCase& c : MixedCases()) inputs.push_back(MixedCaseBytes(c));
  return inputs;
}

TEST(DetectOnce, ConvertingFromTheDetectedNameGivesWhatDetectingAgainGave) {
  for (const std::string& input : Inputs()) {
    std::size_t mark = 0;
    const std::optional<std::string> name = DetectEncoding(input, nullptr, &mark);
    for (const char* to : {"GBK", "UTF-8"}) {
      const Converted again = ConvertDetectedEncodingChecked(input, to, true);
      const Converted once =
          ConvertFromDetectedChecked(input, name ? name->c_str() : nullptr, mark, to, true);
      EXPECT_EQ(Hex(once.bytes), Hex(again.bytes)) << Hex(input) << " to " << to;
      EXPECT_EQ(once.lossless, again.lossless) << Hex(input) << " to " << to;
    }
    // Reading as a whole: the text up to its first NUL, and whether anything was lost.
    const TextFile file = DecodeTextBytes(input);
    const Converted whole = ConvertDetectedEncodingChecked(input, "GBK", true);
    EXPECT_EQ(Hex(file.text), Hex(whole.bytes.substr(0, whole.bytes.find('\0')))) << Hex(input);
    EXPECT_EQ(file.lossless, whole.lossless) << Hex(input);
    EXPECT_EQ(file.cutAtNul, whole.bytes.find('\0') != std::string::npos) << Hex(input);
  }
}

TEST(DecodesExactlyTo, AgreesWithReadingTheBytesInFull) {
  // Longer than one window of the piecewise comparison, differing only at the end.
  std::string longUtf8;
  std::string longGbk;
  while (longGbk.size() < 300000) {
    longUtf8 += kProseUtf8;
    longGbk += kProseGbk;
  }
  std::string longGbkOtherEnd = longGbk;
  longGbkOtherEnd.back() = 'x';
  struct Case {
    std::string bytes;
    std::string meant;
  };
  const std::vector<Case> cases = {
      {Bom8(kProseUtf8), std::string(kProseGbk)},
      {Bom8(kProseUtf8), std::string(kProseGbk) + "x"},
      {Bom8(kProseUtf8), std::string(kProseGbk).substr(1)},
      {Bom8(longUtf8), longGbk},
      {Bom8(longUtf8), longGbkOtherEnd},
      {Bom8(longUtf8), longGbk.substr(0, longGbk.size() - 2)},
      {Bom8(""), ""},
      {Bom8(""), "x"},
      {Bom8("abc"), ""},
      {Bom8("a\0b"sv), "a"},
      {Bom8("a\0b"sv), "a\0b"s},
      {Bom8("\xE4\xB8"sv), ""},        // cut short
      {Bom8("caf\xC3\xA9"sv), "caf"},  // outside GBK
      {Bom8(std::string(kOutsideGbkUtf8)), std::string(kOutsideGbkGb18030)},
      {Bom8(Bom8("abc")), "abc"},                        // a second mark
      {std::string(kProseGbk), std::string(kProseGbk)},  // no mark: read in full
      {std::string(kShortGbk), std::string(kShortGbk)},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    const TextFile full = DecodeTextBytes(c.bytes);
    const bool expected = full.lossless && !full.cutAtNul && full.text == c.meant;
    EXPECT_EQ(DecodesExactlyTo(c.bytes, c.meant), expected)
        << Hex(c.bytes.substr(0, 40)) << " / " << Hex(c.meant.substr(0, 40));
  }
}

}  // namespace
}  // namespace txtenc
