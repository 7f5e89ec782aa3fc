// Short texts cut from real Korean, Japanese and traditional Chinese text, in the
// encodings those languages were long written in. Their bytes are nearly always valid
// GBK made of common Hanzi, and the detector cannot name a text of a few characters:
// a run must not rewrite one as if it were GBK, which would garble it for good where
// no journal keeps the original. Short Chinese cut from real pages must still reach
// the target. Three characters can read as well one way as the other; from eight on,
// none may be taken for Chinese.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "codec/convert.h"
#include "codec/text_plan.h"
#include "tests/support/manual_pages.h"

namespace txtenc {
namespace {

namespace fs = std::filesystem;
using namespace txtenc::testing;

// The characters of UTF-8 text, each as its bytes.
std::vector<std::string_view> CodePoints(std::string_view utf8) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(utf8.substr(i, n));
    i += n;
  }
  return out;
}

// Every run of non-ASCII characters (single spaces within it kept, as Korean writes
// them), cut to its first 3, 5, 8, 13 and 20 of those characters, spaces not
// counted: what a note, a title or a subtitle line holds.
struct Snippet {
  std::string utf8;
  std::size_t characters = 0;
};

std::vector<Snippet> ShortRuns(std::string_view utf8) {
  std::vector<Snippet> snippets;
  const std::vector<std::string_view> chars = CodePoints(utf8);
  std::size_t i = 0;
  while (i < chars.size()) {
    if (chars[i].size() == 1) {
      ++i;
      continue;
    }
    std::vector<std::string_view> run;
    while (i < chars.size() &&
           (chars[i].size() > 1 ||
            (chars[i] == " " && i + 1 < chars.size() && chars[i + 1].size() > 1))) {
      run.push_back(chars[i++]);
    }
    std::string snippet;
    std::size_t characters = 0;
    for (std::string_view c : run) {
      snippet += c;
      if (c == " ") continue;
      ++characters;
      if (characters == 3 || characters == 5 || characters == 8 || characters == 13 ||
          characters == 20) {
        snippets.push_back({snippet, characters});
      }
    }
  }
  return snippets;
}

TextPlan PlanToUtf8(std::string_view bytes, bool fromDetected = false) {
  PlanOptions options;
  options.utf8Mark = true;
  options.fromDetected = fromDetected;
  return PlanText(bytes, "UTF-8", options);
}

bool ConvertedAsGbk(const TextPlan& plan) {
  return plan.action == PlanAction::kConvert && (plan.source == "GBK" || plan.source == "GB18030");
}

std::string TestText(const char* relative) {
  const fs::path path = fs::path(UCHARDET_TEST_TEXTS) / relative;
  const std::string bytes = FileBytes(path);
  EXPECT_FALSE(bytes.empty()) << "the library's test text is missing: " << path;
  return bytes;
}

struct Source {
  std::string where;
  std::string utf8;
  const char* encoding;
};

TEST(ShortEastAsianText, IsNeverGarbled) {
  // The detector's own test texts (always there: fetched with its sources), then the
  // installed manual pages of each language, every eighth.
  std::vector<Source> sources = {
      {"the detector's Japanese text", TestText("ja/utf-8.txt"), "EUC-JP"},
      {"the detector's Korean text", TestText("ko/utf-8.txt"), "EUC-KR"},
      {"the detector's Big5 text",
       ConvertEncodingChecked(TestText("zh/big5.txt"), "BIG5", "UTF-8", false).bytes, "BIG5"},
  };
  const struct {
    const char* folder;
    const char* encoding;
  } pages[] = {{"/usr/share/man/ja", "EUC-JP"},
               {"/usr/share/man/ko", "EUC-KR"},
               {"/usr/share/man/zh_TW", "BIG5"}};
  for (const auto& language : pages) {
    for (std::string& page : ManualPages(language.folder, 8)) {
      sources.push_back({language.folder, std::move(page), language.encoding});
    }
  }
  // A plan that converts must give back the text itself.
  std::size_t tried = 0;
  std::size_t garbled = 0;
  for (const Source& source : sources) {
    for (const Snippet& snippet : ShortRuns(source.utf8)) {
      const Converted encoded =
          ConvertEncodingChecked(snippet.utf8, "UTF-8", source.encoding, false);
      if (!encoded.lossless) continue;
      ++tried;
      const TextPlan plan = PlanToUtf8(encoded.bytes);
      if (plan.action != PlanAction::kConvert || plan.bytes == "\xEF\xBB\xBF" + snippet.utf8) {
        continue;
      }
      ++garbled;
      EXPECT_LT(snippet.characters, 8U) << snippet.utf8 << " in " << source.encoding
                                        << " taken for " << plan.source << ", from "
                                        << source.where;
    }
  }
  // The detector's texts alone give over a hundred; the installed pages, thousands.
  EXPECT_GT(tried, 100U);
  EXPECT_LE(garbled * 1000, tried) << garbled << " of " << tried << " garbled";
}

// Told to trust the detector's other names, a run still does not convert from the
// code page it guessed a text that reads as Korean or Japanese.
TEST(ShortEastAsianText, ALookalikeIsNotConvertedFromTheDetectorsGuess) {
  const struct {
    const char* utf8;
    const char* encoding;
  } cases[] = {{"은 유", "EUC-KR"}, {"한국어", "EUC-KR"}, {"会議の記録", "EUC-JP"}};
  for (const auto& c : cases) {
    const std::string bytes = ConvertEncodingChecked(c.utf8, "UTF-8", c.encoding, false).bytes;
    const TextPlan plan = PlanToUtf8(bytes, true);
    EXPECT_EQ(plan.action, PlanAction::kLeaveAlone) << c.utf8 << " as " << plan.source;
    EXPECT_EQ(plan.otherName, c.encoding) << c.utf8;
  }
}

TEST(ShortEastAsianText, ShortChineseFromRealPagesStillConverts) {
  const std::vector<std::string> pages = ManualPages("/usr/share/man/zh_CN", 8);
  if (pages.empty()) GTEST_SKIP() << "no Simplified Chinese manual pages installed";
  std::size_t tried = 0;
  std::size_t converted = 0;
  for (const std::string& page : pages) {
    for (const Snippet& snippet : ShortRuns(page)) {
      const Converted gbk = ConvertEncodingChecked(snippet.utf8, "UTF-8", "GBK", false);
      if (!gbk.lossless) continue;
      ++tried;
      const TextPlan plan = PlanToUtf8(gbk.bytes);
      converted += ConvertedAsGbk(plan);
      // Whatever is converted is converted right.
      if (ConvertedAsGbk(plan)) {
        EXPECT_EQ(plan.bytes, "\xEF\xBB\xBF" + snippet.utf8) << snippet.utf8;
      }
    }
  }
  ASSERT_GT(tried, 1000U);
  // Leaving a short text alone is safe but misses the target: it stays the exception
  // (about one in forty here).
  EXPECT_GE(converted * 100, tried * 95) << converted << " of " << tried << " converted";
}

}  // namespace
}  // namespace txtenc
