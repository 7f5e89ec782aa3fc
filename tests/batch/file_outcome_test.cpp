// Every entry a run appends is made from an outcome in one place: each kind, with and
// without the names, exactly as the log has always worded it.
#include "batch/file_outcome.h"

#include <gtest/gtest.h>

namespace txtenc {
namespace {

TEST(FileOutcome, EachKindGivesItsEntry) {
  struct Case {
    FileOutcome outcome;
    const char* entry;
  };
  const Case cases[] = {
      {FileOutcome::Converted("GBK", "UTF-8", "/t/a.txt"), "已修改编码【GBK >> UTF-8】：/t/a.txt"},
      {FileOutcome::Already("UTF-8", "UTF-8", "/t/b.txt"), "无需修改编码【UTF-8 = UTF-8】：/t/b.txt"},
      {FileOutcome::LeftAlone("文件无法读取", "/t/c.txt"), "未修改编码【文件无法读取】：/t/c.txt"},
      {FileOutcome::LeftAlone("BIG5", "GBK", "可能是BIG5编码", "/t/d.txt"),
       "未修改编码【BIG5 >> GBK】（可能是BIG5编码）：/t/d.txt"},
      {FileOutcome::LeftAlone("GBK", "GBK", "内容含有空字符", "/t/e.txt"),
       "未修改编码【GBK = GBK】（内容含有空字符）：/t/e.txt"},
      {FileOutcome::Converted("GBK", "UTF-8", "/t/f.txt").LeftAloneFor("写入失败"),
       "未修改编码【GBK >> UTF-8】（写入失败）：/t/f.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryText(c.outcome), c.entry);
  EXPECT_EQ(FileOutcome::Converted("GBK", "UTF-8", "/t/f.txt").LeftAloneFor("写入失败").kind,
            OutcomeKind::kLeftAlone);
}

}  // namespace
}  // namespace txtenc
