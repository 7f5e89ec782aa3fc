// Whole runs over texts as real archives hold them: every file reaches the target
// with exactly its text, or keeps every byte, and says why.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "batch/run_batch.h"
#include "codec/convert.h"
#include "tests/support/archive_texts.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using namespace txtenc::testing;
using Entries = std::vector<std::string>;

class QuietWindow : public RunWindow {
 public:
  std::string folder;
  bool utf8 = true;
  Entries log;
  std::string ReadFolderText() override { return folder; }
  bool IsUtf8Checked() override { return utf8; }
  void AppendLog(const std::string& text) override { log.push_back(text); }
};

Entries RunOver(const std::string& folder, bool toUtf8, BatchOptions options = {}) {
  QuietWindow window;
  window.folder = folder;
  window.utf8 = toUtf8;
  options.pauseBetweenFiles = false;
  std::atomic<bool> stop{false};
  RunBatch(window, stop, options);
  return window.log;
}

// The text as a file in the target holds it: UTF-8 behind its mark, or GBK (empty
// when GBK lacks a character of it).
std::string InTarget(const MixedCase& c, bool toUtf8) {
  if (toUtf8) return "\xEF\xBB\xBF" + std::string(c.utf8);
  const Converted gbk = ConvertEncodingChecked(c.utf8, "UTF-8", "GBK", false);
  return gbk.lossless ? gbk.bytes : std::string();
}

// Every entry a run over these files may give, and nothing else. Matched by hand:
// std::regex trips GCC 12's uninitialised-use warning in the sanitizer build.
bool Take(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

bool TakeName(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && ((s[n] >= 'A' && s[n] <= 'Z') || (s[n] >= '0' && s[n] <= '9') ||
                          s[n] == '_' || s[n] == '-'))
    ++n;
  s.remove_prefix(n);
  return n > 0;
}

bool TakeTarget(std::string_view& s) { return Take(s, "UTF-8") || Take(s, "GBK"); }

bool TakeReason(std::string_view& s) {
  if (Take(s, "可能是")) return TakeName(s) && Take(s, "编码");
  for (std::string_view reason : {"可能已是GBK编码", "无法转换此编码", "内容含有空字符",
                                  "转换会丢失字符", "写入后无法正确读回"})
    if (Take(s, reason)) return true;
  return false;
}

bool TakeHead(std::string_view& s) {
  if (Take(s, "已修改编码【")) return TakeName(s) && Take(s, " >> ") && TakeTarget(s) && Take(s, "】");
  if (Take(s, "无需修改编码【")) return (Take(s, "UTF-8 = UTF-8】") || Take(s, "GBK = GBK】"));
  if (!Take(s, "未修改编码【")) return false;
  if (Take(s, "无法识别编码】")) return true;
  return TakeName(s) && (Take(s, " >> ") || Take(s, " = ")) && TakeTarget(s) && Take(s, "】（") &&
         TakeReason(s) && Take(s, "）");
}

bool IsTabledEntry(std::string_view entry) {
  if (entry == "修改完毕") return true;
  return TakeHead(entry) && Take(entry, "：");
}

std::map<std::string, std::string> Contents(const TempTree& tree,
                                            const std::vector<MixedCase>& cases) {
  std::map<std::string, std::string> bytes;
  for (const MixedCase& c : cases) bytes[c.file] = ReadAll(tree.Path(c.file));
  return bytes;
}

class AlternatingRuns : public ::testing::TestWithParam<bool> {};

// Three runs (to the target, to the other, to the target again): after each, every
// file holds its earlier bytes or exactly its text in that run's target, and a
// fourth run changes nothing.
TEST_P(AlternatingRuns, NeverGarbleAndSettle) {
  const bool toUtf8 = GetParam();
  const std::vector<MixedCase> cases = AllArchiveCases();
  TempTree tree;
  for (const MixedCase& c : cases) tree.Write(c.file, MixedCaseBytes(c));
  std::map<std::string, std::string> before = Contents(tree, cases);
  for (const bool target : {toUtf8, !toUtf8, toUtf8}) {
    for (const std::string& entry : RunOver(tree.root(), target)) {
      EXPECT_TRUE(IsTabledEntry(entry)) << entry;
    }
    const std::map<std::string, std::string> now = Contents(tree, cases);
    for (const MixedCase& c : cases) {
      const std::string& bytes = now.at(c.file);
      if (bytes == before.at(c.file)) continue;
      EXPECT_EQ(Hex(bytes), Hex(InTarget(c, target)))
          << c.file << " to " << (target ? "UTF-8" : "GBK");
    }
    before = now;
  }
  for (const std::string& entry : RunOver(tree.root(), toUtf8)) {
    EXPECT_TRUE(entry.rfind("已修改编码", 0) != 0 ||
                entry.rfind("已修改编码【GB18030 >> GBK】", 0) == 0)
        << entry;  // GBK text named GB18030 is rewritten to the very same bytes
  }
  EXPECT_EQ(Contents(tree, cases), before);
}

INSTANTIATE_TEST_SUITE_P(BothTargets, AlternatingRuns, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "ToUtf8" : "ToGbk");
                         });

// What each of the archive's texts gets on a first run.
TEST(RealArchive, EachTextIsConvertedOrLeftAloneForItsTrueReason) {
  struct Row {
    const char* file;
    const char* toUtf8;
    const char* toGbk;
  };
  const Row rows[] = {
      {"de-latin1.txt", "未修改编码【ISO-8859-1 >> UTF-8】（可能是ISO-8859-1编码）",
       "未修改编码【ISO-8859-1 >> GBK】（可能是ISO-8859-1编码）"},
      {"emoji-utf16.txt", "已修改编码【UTF-16 >> UTF-8】",
       "未修改编码【UTF-16 >> GBK】（转换会丢失字符）"},
      {"emoji-utf32.txt", "已修改编码【UTF-32 >> UTF-8】",
       "未修改编码【UTF-32 >> GBK】（转换会丢失字符）"},
      {"ext-gb18030.txt", "已修改编码【GB18030 >> UTF-8】",
       "未修改编码【GB18030 >> GBK】（转换会丢失字符）"},
      {"fr-cp1252.txt", "未修改编码【WINDOWS-1252 >> UTF-8】（可能是WINDOWS-1252编码）",
       "未修改编码【WINDOWS-1252 >> GBK】（可能是WINDOWS-1252编码）"},
      {"gbk-1c.txt", "已修改编码【GBK >> UTF-8】", "无需修改编码【GBK = GBK】"},
      {"gbk-2c.txt", "已修改编码【GBK >> UTF-8】", "无需修改编码【GBK = GBK】"},
      {"gbk-4c.txt", "已修改编码【GBK >> UTF-8】", "无需修改编码【GBK = GBK】"},
      // Long enough for the detector, which names it GB18030 (rewritten to the same bytes).
      {"gbk-7c.txt", "已修改编码【GB18030 >> UTF-8】", "已修改编码【GB18030 >> GBK】"},
      {"gbk-comment.txt", "已修改编码【GBK >> UTF-8】", "无需修改编码【GBK = GBK】"},
      {"hk-big5hkscs.txt", "未修改编码【无法识别编码】", "未修改编码【无法识别编码】"},
      // Kana are in GBK, but the next run would take such GBK for EUC-JP.
      {"ja-kana.txt", "无需修改编码【UTF-8 = UTF-8】",
       "未修改编码【UTF-8 >> GBK】（写入后无法正确读回）"},
      {"ko-cp949.txt", "未修改编码【UHC >> UTF-8】（可能是UHC编码）",
       "未修改编码【UHC >> GBK】（可能是UHC编码）"},
      {"pl-latin2.txt", "未修改编码【ISO-8859-2 >> UTF-8】（可能是ISO-8859-2编码）",
       "未修改编码【ISO-8859-2 >> GBK】（可能是ISO-8859-2编码）"},
      {"short-de-latin1.txt", "未修改编码【WINDOWS-1250 >> UTF-8】（可能是WINDOWS-1250编码）",
       "未修改编码【WINDOWS-1250 >> GBK】（可能是WINDOWS-1250编码）"},
      {"short-fr-cp1252.txt", "未修改编码【ISO-8859-1 >> UTF-8】（可能是ISO-8859-1编码）",
       "未修改编码【ISO-8859-1 >> GBK】（可能是ISO-8859-1编码）"},
      {"short-pl-cp1250.txt", "未修改编码【ISO-8859-13 >> UTF-8】（可能是ISO-8859-13编码）",
       "未修改编码【ISO-8859-13 >> GBK】（可能是ISO-8859-13编码）"},
      {"short-pl-latin2.txt",
       "未修改编码【MAC-CENTRALEUROPE >> UTF-8】（可能是MAC-CENTRALEUROPE编码）",
       "未修改编码【MAC-CENTRALEUROPE >> GBK】（可能是MAC-CENTRALEUROPE编码）"},
  };
  const std::vector<MixedCase> cases = ArchiveCases();
  ASSERT_EQ(cases.size(), std::size(rows));
  for (const bool toUtf8 : {true, false}) {
    TempTree tree;
    for (const MixedCase& c : cases) tree.Write(c.file, MixedCaseBytes(c));
    const Entries log = RunOver(tree.root(), toUtf8);
    ASSERT_EQ(log.size(), std::size(rows) + 1);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      EXPECT_EQ(log[i], std::string(toUtf8 ? rows[i].toUtf8 : rows[i].toGbk) + "：" +
                            tree.Path(rows[i].file));
    }
  }
}

// Asked to, a run converts from the encoding the detector names, with the exact text.
TEST(RealArchive, FromDetectedBringsOtherEncodingsToUtf8WithTheirText) {
  std::vector<MixedCase> cases = {
      {"big5.txt", kTraditional, "BIG5"},
      {"sjis.txt", kJapanese, "SHIFT_JIS"},
      {"euckr.txt", kKorean, "EUC-KR"},
  };
  for (const MixedCase& c : ArchiveCases()) {
    if (std::string(c.file) == "fr-cp1252.txt") cases.push_back(c);
  }
  TempTree tree;
  for (const MixedCase& c : cases) tree.Write(c.file, MixedCaseBytes(c));
  BatchOptions options;
  options.decide.fromDetected = true;
  const Entries log = RunOver(tree.root(), true, options);
  for (const std::string& entry : log) {
    EXPECT_TRUE(entry.rfind("已修改编码", 0) == 0 || entry == "修改完毕") << entry;
  }
  for (const MixedCase& c : cases) {
    EXPECT_EQ(ReadAll(tree.Path(c.file)), InTarget(c, true)) << c.file;
  }
  // To GBK, character by character: Traditional Chinese is in GBK, Hangul is not.
  TempTree gbk;
  for (const MixedCase& c : cases) gbk.Write(c.file, MixedCaseBytes(c));
  const Entries toGbk = RunOver(gbk.root(), false, options);
  ASSERT_EQ(toGbk.size(), cases.size() + 1);
  EXPECT_EQ(toGbk[0], "已修改编码【BIG5 >> GBK】：" + gbk.Path("big5.txt"));
  EXPECT_EQ(ReadAll(gbk.Path("big5.txt")), InTarget(cases[0], false));
  EXPECT_EQ(toGbk[1], "未修改编码【UHC >> GBK】（转换会丢失字符）：" + gbk.Path("euckr.txt"));
  EXPECT_EQ(ReadAll(gbk.Path("euckr.txt")), MixedCaseBytes(cases[2]));
  // Without the option the same files keep their bytes.
  TempTree plain;
  for (const MixedCase& c : cases) plain.Write(c.file, MixedCaseBytes(c));
  RunOver(plain.root(), true);
  for (const MixedCase& c : cases) {
    EXPECT_EQ(ReadAll(plain.Path(c.file)), MixedCaseBytes(c)) << c.file;
  }
}

}  // namespace
}  // namespace txtenc
