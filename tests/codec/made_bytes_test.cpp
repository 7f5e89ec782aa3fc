// A large text on its way to UTF-8 is checked window by window and its new bytes are
// made again as they are written, instead of being held whole beside the old ones.
// Planned that way, every text must be decided exactly as when it is decoded whole,
// and the bytes made must be the bytes the whole text would have given.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "codec/convert.h"
#include "codec/text_plan.h"
#include "tests/support/archive_texts.h"
#include "tests/support/fixtures.h"
#include "tests/support/manual_pages.h"

namespace txtenc {
namespace {

using namespace std::string_literals;
using namespace txtenc::testing;

std::string Encoded(std::string_view utf8, const char* encoding) {
  return ConvertEncodingChecked(utf8, "UTF-8", encoding, true).bytes;
}

std::string Repeated(std::string_view piece, std::size_t atLeast) {
  std::string out;
  while (out.size() < atLeast) out += piece;
  return out;
}

TextPlan Plan(std::string_view bytes, bool made) {
  PlanOptions options;
  options.streamAbove = made ? 0 : std::numeric_limits<std::size_t>::max();
  return PlanText(bytes, "UTF-8", options);
}

std::string MadeBy(std::string_view bytes, const TextPlan& plan) {
  std::string out;
  EXPECT_TRUE(MakeBytes(bytes, *plan.made, [&](std::string_view piece) {
    out += piece;
    return true;
  }));
  return out;
}

// Plans `bytes` both ways; true when the new bytes were made.
bool ExpectSameDecision(const std::string& bytes, const std::string& what) {
  const TextPlan held = Plan(bytes, false);
  const TextPlan made = Plan(bytes, true);
  EXPECT_EQ(made.action, held.action) << what;
  EXPECT_EQ(made.reason, held.reason) << what;
  EXPECT_EQ(made.source, held.source) << what;
  EXPECT_EQ(made.otherName, held.otherName) << what;
  if (!made.made) {
    EXPECT_EQ(made.bytes == held.bytes, true) << what;
    return false;
  }
  EXPECT_TRUE(made.bytes.empty()) << what;
  const std::string out = MadeBy(bytes, made);
  EXPECT_EQ(made.made->size, out.size()) << what;
  EXPECT_TRUE(out == held.bytes) << what << ": the made bytes differ from the held ones";
  return true;
}

TEST(MadeBytes, EveryKindOfTextIsDecidedAsWhenDecodedWhole) {
  const std::string longGbk = Repeated(kProseGbk, 300000);  // many windows of output
  std::string nulLate = longGbk;
  nulLate[nulLate.size() - 5] = '\0';
  std::string badLate = longGbk;
  badLate += '\x81';  // a lead byte with no trail
  std::string badThenNul = badLate;
  badThenNul[10] = '\0';  // both: the lost character decides, as when decoded whole
  struct Case {
    std::string what;
    std::string bytes;
    bool made;  // converted by making its bytes
  };
  const std::vector<Case> cases = {
      {"long GBK", longGbk, true},
      {"GBK with a NUL near its end", nulLate, false},
      {"GBK cut in a character near its end", badLate, false},
      {"a NUL early and a bad byte late", badThenNul, false},
      {"GBK with CRLF", Encoded(Repeated("第一行\r\n第二行\r\n", 3000), "GBK"), true},
      {"GB18030 beyond GBK", Encoded(Repeated("扩展汉字㐀㐁与𠀀𠀁也应保存。", 200000), "GB18030"), true},
      {"UTF-16LE with a mark", "\xFF\xFE"s + Encoded(Repeated("Emoji 😀, 한국어 and ç。", 90000), "UTF-16LE"), true},
      {"UTF-16BE with a mark", "\xFE\xFF"s + Encoded(Repeated("中文，你好！", 90000), "UTF-16BE"), true},
      {"UTF-32LE with a mark", "\xFF\xFE\x00\x00"s + Encoded(Repeated("中文😀", 90000), "UTF-32LE"), true},
      {"UTF-16LE with a lone surrogate", "\xFF\xFE"s + Encoded("ab", "UTF-16LE") + "\x00\xD8\x41\x00"s, false},
      {"only a UTF-16 mark", "\xFF\xFE", true},
      {"UTF-8 with a mark", Bom8(Repeated(kProseUtf8, 100000)), false},
      {"UTF-8 without one", Repeated(kProseUtf8, 100000), false},
      {"ASCII", Repeated("plain ascii text\n", 100000), true},
      {"Big5", Encoded(Repeated("這是繁體中文的句子，我們今天去公園散步。", 20000), "BIG5"), false},
      {"Latin-1", std::string(kLatin1Cafe), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpectSameDecision(c.bytes, c.what), c.made) << c.what;
  for (const MixedCase& c : AllArchiveCases()) ExpectSameDecision(MixedCaseBytes(c), c.file);
}

TEST(MadeBytes, ManualPagesInGbkAndUtf16AreDecidedAsWhenDecodedWhole) {
  const std::vector<std::string> pages = ManualPages("/usr/share/man/zh_CN", 3);
  if (pages.empty()) GTEST_SKIP() << "no Simplified Chinese manual pages installed";
  int made = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string what = "page " + std::to_string(i);
    const Converted gbk = ConvertEncodingChecked(pages[i], "UTF-8", "GBK", false);
    if (gbk.lossless) made += ExpectSameDecision(gbk.bytes, what + " in GBK") ? 1 : 0;
    made += ExpectSameDecision("\xFF\xFE"s + Encoded(pages[i], "UTF-16LE"), what + " in UTF-16")
                ? 1
                : 0;
  }
  EXPECT_GT(made, static_cast<int>(pages.size()));
}

TEST(MadeBytes, MakingEndsWhenAPieceIsRefusedOrTheStopComes) {
  const std::string bytes = Repeated(kProseGbk, 300000);
  const TextPlan plan = Plan(bytes, true);
  ASSERT_TRUE(plan.made);
  std::size_t pieces = 0;
  EXPECT_FALSE(MakeBytes(bytes, *plan.made, [&](std::string_view) { return ++pieces < 3; }));
  EXPECT_EQ(pieces, 3u);
  std::atomic<bool> stop{true};
  std::string out;
  EXPECT_FALSE(MakeBytes(
      bytes, *plan.made,
      [&](std::string_view piece) {
        out += piece;
        return true;
      },
      &stop));
  EXPECT_LT(out.size(), plan.made->size);
}

}  // namespace
}  // namespace txtenc
