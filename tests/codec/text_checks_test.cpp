/*
 * Runs every byte row through IsValidUtf8 and IsValidGbk on the whole buffer and compares each
 * verdict with the row's own flag. It then checks which encoding names CanConvertToPivot accepts.
 * Across the rows the two verdicts take every combination: valid in both, in one only, or in
 * neither.
 */
#include "codec/text_checks.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/fixtures.h"
#include "tests/support/pivot_reference.h"

namespace txtenc {
namespace {

using namespace std::string_view_literals;
using namespace txtenc::testing;

// One row holds a label, the bytes, and what each check must say about them. The two flags are set
// separately, so a row can be valid in both, either or neither.
struct BytesCase {
  const char* what;
  std::string_view bytes;
  bool utf8;
  bool gbk;
};

class TextChecksTest : public ::testing::TestWithParam<BytesCase> {};

TEST_P(TextChecksTest, JudgesTheWholeBuffer) {
  const BytesCase& c = GetParam();
  // Hex(c.bytes) is streamed into the failure message so that a failing row shows its bytes.
  EXPECT_EQ(IsValidUtf8(c.bytes), c.utf8) << Hex(c.bytes);
  EXPECT_EQ(IsValidGbk(c.bytes), c.gbk) << Hex(c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextChecksTest,
    ::testing::Values(BytesCase{"empty", ""sv, true, true},
                      BytesCase{"ascii", "plain text\n"sv, true, true},
                      BytesCase{"utf-8 prose", kProseUtf8, true, false},
                      BytesCase{"gbk prose", kProseGbk, false, true},
                      // "猫" in GBK is also "è" in UTF-8.
                      BytesCase{"gbk cat", "\xC3\xA8"sv, true, true},
                      BytesCase{"utf-8 cat", "猫"sv, true, false},
                      BytesCase{"outside the bmp", kOutsideGbkUtf8, true, true},
                      BytesCase{"truncated at the end", "ab\xE4\xB8"sv, false, true},
                      BytesCase{"stray continuation",
                                "a\x80"
                                "b"sv,
                                false, true},
                      BytesCase{"overlong slash", "\xC0\xAF"sv, false, true},
                      BytesCase{"overlong three bytes", "\xE0\x80\xAF"sv, false, false},
                      BytesCase{"surrogate", "\xED\xA0\x80"sv, false, true},
                      BytesCase{"above U+10FFFF", "\xF4\x90\x80\x80"sv, false, true},
                      BytesCase{"lead byte FF", "\xFF\xA1"sv, false, false},
                      BytesCase{"gbk lead without trail", "\xD6\xD0\xCE"sv, false, false},
                      BytesCase{"gbk trail 7F", "\x81\x7F"sv, false, false},
                      BytesCase{"latin-1", kLatin1Cafe, false, false}),
    CaseNamer());

// The names are plain C strings. The empty name and an unknown name must both be refused as well.
TEST(CanConvertToPivot, OnlyNamesTheConverterCanOpen) {
  for (const char* name : {"GBK", "UTF-8", "UTF-16", "UTF-32", "GB18030", "BIG5"}) {
    EXPECT_TRUE(CanConvertToPivot(name)) << name;
  }
  // Detection names HZ text "HZ-GB-2312", which the name table does not list.
  for (const char* name : {"HZ-GB-2312", "", "NO-SUCH-CODE"}) {
    EXPECT_FALSE(CanConvertToPivot(name)) << name;
  }
}

}  // namespace
}  // namespace txtenc
