// Every entry a run appends is made from an outcome in one place: each kind, with and
// without the names, exactly as the log has always worded it.
#include "batch/file_outcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace txtenc {
namespace {

TEST(FileOutcome, EachKindGivesItsEntry) {
  struct Case {
    FileOutcome outcome;
    const char* entry;
  };
  FileOutcome big5 = FileOutcome::LeftAlone("BIG5", "GBK", Reason::kOtherEncoding, "/t/d.txt");
  big5.named = "BIG5";
  const Case cases[] = {
      {FileOutcome::Converted("GBK", "UTF-8", "/t/a.txt"), "已修改编码【GBK >> UTF-8】：/t/a.txt"},
      {FileOutcome::Already("UTF-8", "UTF-8", "/t/b.txt"),
       "无需修改编码【UTF-8 = UTF-8】：/t/b.txt"},
      {FileOutcome::LeftAlone(Reason::kUnreadable, "/t/c.txt"),
       "未修改编码【文件无法读取】：/t/c.txt"},
      {big5, "未修改编码【BIG5 >> GBK】（可能是BIG5编码）：/t/d.txt"},
      {FileOutcome::LeftAlone("GBK", "GBK", Reason::kNul, "/t/e.txt"),
       "未修改编码【GBK = GBK】（内容含有空字符）：/t/e.txt"},
      {FileOutcome::Converted("GBK", "UTF-8", "/t/f.txt").LeftAloneFor(Reason::kWriteFailed),
       "未修改编码【GBK >> UTF-8】（写入失败）：/t/f.txt"},
      {FileOutcome::LeftAlone(Reason::kFolderChanged, "/t/g.txt"),
       "未修改编码【文件目录在运行中被更改】：/t/g.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryText(c.outcome), c.entry);
  EXPECT_EQ(
      FileOutcome::Converted("GBK", "UTF-8", "/t/f.txt").LeftAloneFor(Reason::kWriteFailed).kind,
      OutcomeKind::kLeftAlone);
}

// A plan's reason carries over with its names: the detector's name for another
// encoding, and none at all when no encoding fits.
TEST(FileOutcome, APlansReasonKeepsItsNames) {
  TextPlan other;
  other.reason = LeaveReason::kOtherEncoding;
  other.source = "EUC-KR";
  other.otherName = "EUC-KR";
  EXPECT_EQ(EntryText(FileOutcome::LeftAloneByPlan(other, "UTF-8", "/t/k.txt")),
            "未修改编码【EUC-KR >> UTF-8】（可能是EUC-KR编码）：/t/k.txt");
  TextPlan unknown;
  unknown.reason = LeaveReason::kUnknown;
  unknown.source = "GBK";
  EXPECT_EQ(EntryText(FileOutcome::LeftAloneByPlan(unknown, "UTF-8", "/t/u.txt")),
            "未修改编码【无法识别编码】：/t/u.txt");
}

// Each reason has words of its own, so that no two read alike in the log.
TEST(FileOutcome, EveryReasonHasItsOwnText) {
  std::set<std::string> texts;
  for (int r = static_cast<int>(Reason::kUnreadable);
       r <= static_cast<int>(Reason::kNotRegularFile); ++r) {
    const std::string text = ReasonText(static_cast<Reason>(r), "X");
    EXPECT_FALSE(text.empty()) << r;
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
  EXPECT_EQ(ReasonText(Reason::kNone), "");
}

}  // namespace
}  // namespace txtenc
