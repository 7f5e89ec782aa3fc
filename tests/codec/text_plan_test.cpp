// The decision on a file's bytes: through Unicode, on the text, with the plausibility
// test for GBK. Compared with the earlier way (through the GBK text) wherever that
// converted correctly: the bytes written must not change.
#include "codec/text_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "codec/convert.h"
#include "codec/detect.h"
#include "codec/encoding_names.h"
#include "codec/gbk_plausibility.h"
#include "codec/read_file.h"
#include "codec/text_checks.h"
#include "codec/uchardet_glue.h"
#include "tests/support/archive_texts.h"
#include "tests/support/fixtures.h"
#include "tests/support/pivot_reference.h"

namespace txtenc {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using namespace txtenc::testing;

std::string Gbk(std::string_view utf8) {
  return ConvertEncodingChecked(utf8, "UTF-8", "GBK", false).bytes;
}

// The earlier decision: read to the GBK text, write that in the target, read back.
// Returns the bytes it would write, or nullopt where it left the file alone.
std::optional<std::string> EarlierWay(std::string_view bytes, const std::string& target,
                                      bool mark) {
  const TextFile file = DecodeTextBytes(bytes);
  static constexpr std::string_view kOthers[] = {"BIG5",  "BIG5-HKSCS", "EUC-TW", "SHIFT_JIS",
                                                 "CP932", "EUC-JP",     "EUC-KR", "UHC",
                                                 "CP949", "JOHAB",      "CP950"};
  for (std::string_view other : kOthers) {
    if (EqualsIgnoringAsciiCase(file.detectorName, other)) return std::nullopt;
  }
  if (file.detectorName.rfind("ISO-2022-", 0) == 0) return std::nullopt;
  const bool unmarkedUtf8 = file.encodingName == "UTF-8" && file.markLength == 0;
  if (unmarkedUtf8 && !file.validUtf8) return std::nullopt;
  if (file.encodingName == target) return std::nullopt;
  if (unmarkedUtf8 && file.validGbk && target == "GBK") return std::nullopt;
  if (!CanConvertToPivot(file.encodingName.c_str()) || file.cutAtNul) return std::nullopt;
  EncodedFile encoded = EncodeForFileChecked(file.text, "GBK", target.c_str());
  if (!mark && target == "UTF-8") encoded.bytes.erase(0, 3);
  if (!file.lossless || !encoded.lossless) return std::nullopt;
  if (!DecodesExactlyTo(encoded.bytes, file.text)) return std::nullopt;
  return encoded.bytes;
}

struct Input {
  std::string name;
  std::string bytes;
  std::string utf8;  // the text, when known
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs = {
      {"empty", "", ""},
      {"ascii", "plain ascii\n", "plain ascii\n"},
      {"prose-gbk", std::string(kProseGbk), std::string(kProseUtf8)},
      {"marked-utf8", Bom8(kProseUtf8), std::string(kProseUtf8)},
      {"utf16le", "\xFF\xFE" + std::string(kShortUtf16Le), ""},
      {"utf16be", "\xFE\xFF" + std::string(kShortUtf16Be), ""},
  };
  for (const MixedCase& c : AllArchiveCases()) {
    inputs.push_back({c.file, MixedCaseBytes(c), c.encoding != nullptr ? c.utf8 : ""});
  }
  return inputs;
}

std::string InTarget(const std::string& utf8, const std::string& target, bool mark) {
  if (target == "UTF-8") return (mark ? "\xEF\xBB\xBF"s : ""s) + utf8;
  return Gbk(utf8);
}

TEST(PlanText, WhereTheEarlierWayConvertedCorrectlyTheBytesAreTheSame) {
  int compared = 0;
  for (const Input& in : Inputs()) {
    for (const std::string target : {"UTF-8", "GBK"}) {
      for (const bool mark : {true, false}) {
        PlanOptions options;
        options.utf8Mark = mark;
        const TextPlan plan = PlanText(in.bytes, target, options);
        const std::optional<std::string> earlier = EarlierWay(in.bytes, target, mark);
        const std::string where = in.name + " to " + target + (mark ? "" : " unmarked");
        if (plan.action == PlanAction::kConvert && !in.utf8.empty()) {
          EXPECT_EQ(Hex(plan.bytes), Hex(InTarget(in.utf8, target, mark))) << where;
        }
        if (!earlier) continue;
        const bool earlierRight = in.utf8.empty() || *earlier == InTarget(in.utf8, target, mark);
        if (!earlierRight) {
          // The earlier way garbled it; now it must not be written at all.
          EXPECT_NE(plan.action, PlanAction::kConvert) << where;
          continue;
        }
        ++compared;
        if (plan.action != PlanAction::kConvert) {
          // Only where the next run would refuse what the earlier way wrote (kana
          // written as GBK read back as EUC-JP).
          EXPECT_EQ(plan.reason, LeaveReason::kReadBack) << where;
          EXPECT_EQ(PlanText(*earlier, target, options).action, PlanAction::kLeaveAlone) << where;
          continue;
        }
        EXPECT_EQ(Hex(plan.bytes), Hex(*earlier)) << where;
      }
    }
  }
  EXPECT_GT(compared, 20);
}

// Without keepText a file already in the target has its bytes checked, not decoded
// into a text nobody uses, and text on its way to UTF-8 becomes the new bytes in
// place; every decision must be the one that keeping the text gives.
TEST(PlanText, NotKeepingTheTextChangesNoDecision) {
  std::vector<Input> inputs = Inputs();
  inputs.push_back({"marked utf-8, broken after the mark",
                    "\xEF\xBB\xBF"
                    "ab\xE4\xB8",
                    ""});
  inputs.push_back({"marked utf-8 with a nul",
                    "\xEF\xBB\xBF"
                    "a\0b"s,
                    ""});
  inputs.push_back({"ascii with a nul", "a\0b"s, ""});
  int already = 0;
  int toUtf8 = 0;
  for (const Input& in : inputs) {
    for (const std::string target : {"UTF-8", "GBK"}) {
      for (const bool mark : {true, false}) {
        PlanOptions kept;
        kept.keepText = true;
        kept.utf8Mark = mark;
        PlanOptions dropped;
        dropped.utf8Mark = mark;
        const TextPlan full = PlanText(in.bytes, target, kept);
        const TextPlan plan = PlanText(in.bytes, target, dropped);
        const std::string where = in.name + " to " + target + (mark ? "" : " unmarked");
        EXPECT_EQ(plan.action, full.action) << where;
        EXPECT_EQ(plan.reason, full.reason) << where;
        EXPECT_EQ(plan.source, full.source) << where;
        EXPECT_EQ(Hex(plan.bytes), Hex(full.bytes)) << where;
        const bool textDropped = full.action == PlanAction::kAlready ||
                                 (full.action == PlanAction::kConvert && target == "UTF-8");
        already += full.action == PlanAction::kAlready;
        toUtf8 += full.action == PlanAction::kConvert && target == "UTF-8";
        if (textDropped) {
          EXPECT_TRUE(plan.text.empty()) << where;
        } else {
          EXPECT_EQ(plan.text, full.text) << where;
        }
      }
    }
  }
  // Both shortcuts were taken.
  EXPECT_GT(already, 5);
  EXPECT_GT(toUtf8, 5);
}

// European and other East Asian text whose bytes happen to be GBK, and short real GBK
// texts.
TEST(GbkPlausibility, EuropeanAndEastAsianWordsAreNotChineseAndShortChineseIs) {
  struct Case {
    const char* utf8;
    const char* encoding;
    bool plausible;
  };
  const Case cases[] = {
      {"gemäß", "ISO-8859-1", false},
      {"Die Größe ist gemäß der Regel für alle gleich.", "ISO-8859-1", false},
      {"Jagiełły", "ISO-8859-2", false},
      {"Aby rozpocząć, wpisz", "ISO-8859-2", false},
      {"żółć gęśla jaźń", "ISO-8859-2", false},
      {"Łódź", "CP1250", false},
      {"Ça coûte 5 € à Noël", "CP1252", false},
      {"好", "GBK", true},
      {"中文", "GBK", true},
      {"今天天气", "GBK", true},
      {"我们去公园散步", "GBK", true},
      {"int x = 0;  // 计数器\n", "GBK", true},
      {"使用 ls 命令列出文件。", "GBK", true},
      {"plain ascii", "GBK", true},
      // Short Japanese, Korean and traditional Chinese, whose bytes are common Hanzi
      // in GBK: "戳机の锡浆", "茄惫绢", "叫拜".
      {"漢字の練習", "EUC-JP", false},
      {"会議の記録", "EUC-JP", false},
      {"한국어", "EUC-KR", false},
      {"옵션을 지정합니다", "EUC-KR", false},
      {"請問", "BIG5", false},
      {"我们去公园散步，天气很好。", "GBK", true},
  };
  for (const Case& c : cases) {
    const std::string bytes = ConvertEncodingChecked(c.utf8, "UTF-8", c.encoding, false).bytes;
    EXPECT_EQ(IsPlausibleGbk(bytes), c.plausible) << c.utf8 << " in " << c.encoding;
  }
  // Not GBK at all.
  EXPECT_FALSE(IsPlausibleGbk("caf\xE9 au lait"sv));
}

// A short text that reads as common Hanzi but more like another East Asian language
// is left alone and named as that language's encoding, whatever the detector said:
// nothing at all, a Western code page, or GB18030 (which it takes the first for).
TEST(PlanText, ShortEastAsianTextIsNamedAsItsLikelyEncoding) {
  const struct {
    const char* utf8;
    const char* encoding;
  } cases[] = {
      {"상대 주소와 절대 주소를", "EUC-KR"},
      {"한국어", "EUC-KR"},
      {"漢字の練習", "EUC-JP"},
      {"請問", "BIG5"},
  };
  for (const auto& c : cases) {
    const std::string bytes = ConvertEncodingChecked(c.utf8, "UTF-8", c.encoding, false).bytes;
    for (const char* target : {"UTF-8", "GBK"}) {
      const TextPlan plan = PlanText(bytes, target, {});
      EXPECT_EQ(plan.action, PlanAction::kLeaveAlone) << c.utf8 << " to " << target;
      EXPECT_EQ(plan.reason, LeaveReason::kOtherEncoding) << c.utf8;
      EXPECT_EQ(plan.otherName, c.encoding) << c.utf8;
    }
  }
  // The first is one the detector names GB18030, which is trusted otherwise.
  EXPECT_EQ(DecodeTextBytes(ConvertEncodingChecked(cases[0].utf8, "UTF-8", "EUC-KR", false).bytes)
                .detectorName,
            "GB18030");
  // Chinese prose that the detector names GB18030 is converted as before.
  const TextPlan prose = PlanText(Gbk("我们今天去公园散步，天气很好，阳光明媚。"), "UTF-8", {});
  EXPECT_EQ(prose.action, PlanAction::kConvert);
  EXPECT_EQ(prose.source, "GB18030");
}

class PlanSeamTest : public ::testing::Test {
 protected:
  void TearDown() override { detail::SetCharsetDetectorForTesting(nullptr); }
};

detail::DetectorVerdict SayUtf8(std::string_view) { return {true, "UTF-8"}; }
detail::DetectorVerdict SayNothing(std::string_view) { return {true, ""}; }

TEST_F(PlanSeamTest, ShortGbkTakenForUtf8IsConvertedAsGbkAndNeitherIsUnknown) {
  detail::SetCharsetDetectorForTesting(&SayUtf8);
  const std::string gbk = Gbk("好");
  const TextPlan plan = PlanText(gbk, "UTF-8", {});
  EXPECT_EQ(plan.action, PlanAction::kConvert);
  EXPECT_EQ(plan.source, "GBK");
  EXPECT_EQ(plan.bytes, "\xEF\xBB\xBF好");
  // Neither UTF-8 nor GBK: its entry names no encoding.
  const TextPlan neither = PlanText("ab\xFF\xFE\xFF"sv, "UTF-8", {});
  EXPECT_EQ(neither.action, PlanAction::kLeaveAlone);
  EXPECT_EQ(neither.reason, LeaveReason::kUnknown);
  detail::SetCharsetDetectorForTesting(&SayNothing);
  EXPECT_EQ(PlanText("\xA4\xA4\xA4\xE5"sv, "GBK", {}).reason, LeaveReason::kUnknown);
}

TEST_F(PlanSeamTest, ACharacterTheTargetLacksIsTheReasonWhateverElseIsTrue) {
  detail::SetCharsetDetectorForTesting(&SayUtf8);
  // An emoji in UTF-8 is a valid GBK byte sequence too; still, GBK lacks it.
  ASSERT_TRUE(IsValidGbk("\xF0\x9F\x98\x80"sv));
  const TextPlan plan = PlanText("\xF0\x9F\x98\x80"sv, "GBK", {});
  EXPECT_EQ(plan.action, PlanAction::kLeaveAlone);
  EXPECT_EQ(plan.reason, LeaveReason::kLoss);
  // A tag character, which the C library's GBK converter drops without a word: lost
  // too, even with the read-back check off.
  PlanOptions unchecked;
  unchecked.checkReadBack = false;
  const TextPlan tag = PlanText("\xE4\xB8\xAD\xF3\xA0\x81\x81"sv, "GBK", unchecked);
  EXPECT_EQ(tag.action, PlanAction::kLeaveAlone);
  EXPECT_EQ(tag.reason, LeaveReason::kLoss);
}

}  // namespace
}  // namespace txtenc
