// Each thread keeps one detector and resets it before every use, instead of making
// a new one per file. Over many texts, whole and cut short, one after another on one
// thread (so that every text follows others of other kinds), the product's detection
// must name each text exactly as a new detector of the library's own does. Any
// shortcut in detection must pass this too: the short repeated characters below are
// texts where the multibyte probers are sure of GB18030 and the detector still names
// a single-byte code page. The texts: our own fixtures, the
// library's test texts (from its source package, in many languages and encodings),
// and real Chinese prose, the installed Simplified Chinese manual pages, in UTF-8
// and in GBK.
#include <gtest/gtest.h>
#include <uchardet.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "codec/convert.h"
#include "codec/uchardet_glue.h"
#include "tests/support/archive_texts.h"
#include "tests/support/fixtures.h"
#include "tests/support/manual_pages.h"

namespace txtenc {
namespace {

using namespace txtenc::testing;
namespace fs = std::filesystem;

// A new detector for every text, as the library's own interface gives it.
detail::DetectorVerdict NewDetectorVerdict(std::string_view bytes) {
  detail::DetectorVerdict verdict;
  uchardet_t detector = uchardet_new();
  bool fed = true;
  for (std::string_view rest = bytes; !rest.empty() && fed;) {
    const std::string_view piece = rest.substr(0, detail::kDetectorPiece);
    fed = uchardet_handle_data(detector, piece.data(), piece.size()) == 0;
    rest.remove_prefix(piece.size());
  }
  if (fed) {
    uchardet_data_end(detector);
    verdict.accepted = true;
    verdict.name = uchardet_get_charset(detector);
  }
  uchardet_delete(detector);
  return verdict;
}

// The text whole and cut short at several lengths, in whatever bytes it has: short
// texts are where every prober runs to the end and the last verdict is closest.
std::vector<std::string> WholeAndShort(const std::string& text) {
  std::vector<std::string> pieces = {text};
  // Around 1024 bytes, where the detector's probers begin to reach their shortcuts.
  for (std::size_t length : {6, 17, 40, 90, 200, 500, 1000, 1024, 1025, 1200, 3000}) {
    if (length < text.size()) pieces.push_back(text.substr(0, length));
  }
  return pieces;
}

// Every piece named by the kept detector as a new one names it; how many compared.
int CompareOnOneThread(const std::vector<std::string>& texts) {
  int compared = 0;
  for (const std::string& text : texts) {
    for (const std::string& piece : WholeAndShort(text)) {
      const detail::DetectorVerdict kept = detail::RunCharsetDetector(piece);
      const detail::DetectorVerdict fresh = NewDetectorVerdict(piece);
      EXPECT_EQ(kept.accepted, fresh.accepted) << Hex(piece.substr(0, 40));
      EXPECT_EQ(kept.name, fresh.name) << Hex(piece.substr(0, 40));
      ++compared;
    }
  }
  return compared;
}

TEST(KeptDetector, NamesOurFixturesAndTheLibrarysTestTextsAsANewOne) {
  std::vector<std::string> texts = {
      std::string(kProseGbk), std::string(kProseUtf8), std::string(kShortGbk),
      std::string(kShortUtf8), std::string(kLatin1Cafe), "plain ascii\n",
      // 好 ten times and 了 sixteen times, in GBK
      "\xBA\xC3\xBA\xC3\xBA\xC3\xBA\xC3\xBA\xC3\xBA\xC3\xBA\xC3\xBA\xC3\xBA\xC3\xBA\xC3\n",
      "\xC1\xCB\xC1\xCB\xC1\xCB\xC1\xCB\xC1\xCB\xC1\xCB\xC1\xCB\xC1\xCB"
      "\xC1\xCB\xC1\xCB\xC1\xCB\xC1\xCB\xC1\xCB\xC1\xCB\xC1\xCB\xC1\xCB",
      "\x1B$B"
      "F|K\\"
      "\x1B(B",
      "~{<:Ky2;S{#,NR~}"};
  for (const MixedCase& c : AllArchiveCases()) texts.push_back(MixedCaseBytes(c));
  const fs::path library = UCHARDET_TEST_TEXTS;
  ASSERT_TRUE(fs::is_directory(library)) << library;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(library)) {
    if (entry.is_regular_file() && entry.path().filename() != "CMakeLists.txt") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 50U) << "the library's test texts are missing from " << library;
  for (const fs::path& file : files) texts.push_back(FileBytes(file));
  const int compared = CompareOnOneThread(texts);
  // The same texts again in the opposite order: each now follows other neighbours.
  std::reverse(texts.begin(), texts.end());
  EXPECT_EQ(CompareOnOneThread(texts), compared);
}

TEST(KeptDetector, NamesChineseManualPagesInUtf8AndGbkAsANewOne) {
  // Every fourth page, so that the test stays quick: some 300 pages, 9 pieces each.
  const std::vector<std::string> pages = ManualPages("/usr/share/man/zh_CN", 4);
  if (pages.empty()) GTEST_SKIP() << "no Simplified Chinese manual pages installed";
  std::vector<std::string> texts;
  for (const std::string& utf8 : pages) {
    const Converted gbk = ConvertEncodingChecked(utf8, "UTF-8", "GBK", false);
    if (gbk.lossless) texts.push_back(gbk.bytes);
    texts.push_back(utf8);
  }
  ASSERT_FALSE(texts.empty());
  CompareOnOneThread(texts);
}

// East Asian manual pages in the encodings their languages were long written in,
// where the multibyte probers disagree most: each must still be named as the
// library's own detector names it.
TEST(KeptDetector, NamesEastAsianManualPagesInTheirOwnEncodingsAsANewOne) {
  struct Language {
    const char* pages;
    std::vector<const char*> encodings;
  };
  const std::vector<Language> languages = {
      {"/usr/share/man/zh_TW", {"BIG5", "GBK"}},
      {"/usr/share/man/ja", {"EUC-JP", "SHIFT_JIS"}},
      {"/usr/share/man/ko", {"EUC-KR"}},
  };
  int compared = 0;
  for (const Language& language : languages) {
    std::vector<std::string> texts;
    for (const std::string& utf8 : ManualPages(language.pages, 8)) {
      for (const char* encoding : language.encodings) {
        texts.push_back(ConvertEncodingChecked(utf8, "UTF-8", encoding, true).bytes);
      }
    }
    compared += CompareOnOneThread(texts);
  }
  if (compared == 0) GTEST_SKIP() << "no East Asian manual pages installed";
}

}  // namespace
}  // namespace txtenc
