/*
 * Checks how encoding names resolve against a fixed table of 124 entries. A name matches an entry
 * when it is equal apart from ASCII letter case, or when it is one of a few aliases. A match
 * returns the table's own string pointer, and anything else returns the caller's fallback
 * unchanged. Because the tests compare pointers, a copy of the right text would fail them.
 */
#include "codec/encoding_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace txtenc {
namespace {

struct ResolveCase {
  const char* name;
  const char* expected;  // null: the fallback comes back
};

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, ResolvesToTheTableTextOrTheFallback) {
  const ResolveCase& c = GetParam();
  const char* fallback = "FALLBACK";
  const char* got = ResolveEncodingName(c.name, fallback);
  if (c.expected == nullptr) {
    // Compares pointers, so the very fallback pointer must come back, not merely equal text.
    EXPECT_EQ(got, fallback) << (c.name ? c.name : "(null)");
  } else {
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, c.expected);
  }
}

// Besides case, only listed aliases such as utf8, UCS16 or ucs2 are translated. Extra spaces, a
// "//IGNORE" suffix, truncated or lengthened names, and UTF16 without its alias all get the
// fallback.
INSTANTIATE_TEST_SUITE_P(
    Names, ResolveTest,
    ::testing::Values(ResolveCase{"utf8", "UTF-8"}, ResolveCase{"UTF8", "UTF-8"},
                      ResolveCase{"Utf-8", "UTF-8"}, ResolveCase{"Utf-16", "UTF-16"},
                      ResolveCase{"gb2312", "GB2312"}, ResolveCase{"UCS16", "UTF-16"},
                      ResolveCase{"ucs32", "UTF-32"}, ResolveCase{"ucs2", "UCS-2"},
                      ResolveCase{"UCS4", "UCS-4"}, ResolveCase{"utf7", "UTF-7"},
                      ResolveCase{"georgian-academy", "Georgian-Academy"},
                      ResolveCase{"shift_jisx0213", "Shift_JISX0213"},
                      ResolveCase{"big5-hkscs:2004", "BIG5-HKSCS:2004"}, ResolveCase{"gbk", "GBK"},
                      ResolveCase{"cp936", "CP936"}, ResolveCase{"ANSI", nullptr},
                      ResolveCase{"UNICODE", nullptr}, ResolveCase{"", nullptr},
                      ResolveCase{nullptr, nullptr}, ResolveCase{"UTF-8//IGNORE", nullptr},
                      ResolveCase{" UTF-8", nullptr}, ResolveCase{"UTF-8 ", nullptr},
                      ResolveCase{"UTF16", nullptr},  // only UCS16 is an alias
                      ResolveCase{"UTF-", nullptr}, ResolveCase{"UTF-88", nullptr}));

TEST(EncodingNameTable, Has124DistinctEntriesEachResolvingToItself) {
  ASSERT_EQ(EncodingNameTableSize(), 124u);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < EncodingNameTableSize(); ++i) {
    const char* name = EncodingNameTableEntry(i);
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
    // Every entry resolves to its own constant text, in any letter case.
    EXPECT_EQ(ResolveEncodingName(name, nullptr), name);
    // Lower-cases ASCII A to Z only, so "Shift_JISX0213" becomes "shift_jisx0213" and must still
    // resolve to the original pointer.
    std::string lower = name;
    for (char& ch : lower) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    EXPECT_EQ(ResolveEncodingName(lower.c_str(), nullptr), name);
  }
  // Index 124 is one past the last entry and yields null.
  EXPECT_EQ(EncodingNameTableEntry(124), nullptr);
}

TEST(EncodingNameTable, KeepsTheGbNamesApart) {
  // GBK, GB2312, GB18030 and CP936 are separate entries: none counts as another.
  const char* gbk = ResolveEncodingName("GBK", nullptr);
  for (const char* other : {"GB2312", "GB18030", "CP936", "EUC-CN"}) {
    // A pointer comparison, so each of these names must resolve to its own table entry rather than
    // to GBK's.
    EXPECT_NE(ResolveEncodingName(other, nullptr), gbk) << other;
  }
  EXPECT_STREQ(DefaultEncodingName(), "GBK");
}

TEST(EqualsIgnoringAsciiCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Utf-8", "uTF-8"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("UTF-8", "UTF-8 "));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("UTF_8", "UTF-8"));
  // These two-byte sequences differ outside the ASCII letters, so no folding applies.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));  // É is not é here
}

}  // namespace
}  // namespace txtenc
