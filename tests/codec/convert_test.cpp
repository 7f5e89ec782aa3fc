#include "codec/convert.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/encoding_names.h"
#include "codec/iconv_glue.h"
#include "tests/support/fixtures.h"
#include "tests/support/pivot_reference.h"

namespace txtenc {
namespace {

using namespace std::string_view_literals;
using namespace txtenc::testing;

struct ConvertCase {
  const char* what;
  std::string_view input;
  const char* from;
  const char* to;
  bool lenient;
  std::string_view expected;
  bool lossless;
};

class ConvertTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTest, GivesTheSpecifiedBytesAndSaysWhetherAnythingWasLost) {
  const ConvertCase& c = GetParam();
  const Converted got = ConvertEncodingChecked(c.input, c.from, c.to, c.lenient);
  EXPECT_EQ(Hex(got.bytes), Hex(c.expected));
  EXPECT_EQ(got.lossless, c.lossless);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ConvertTest,
    ::testing::Values(
        // Equal names (ignoring case) and unlisted names copy without the converter.
        ConvertCase{"gbk to gbk lower", kProseGbk, "GBK", "gbk", true, kProseGbk, true},
        ConvertCase{"gbk to ansi", "\xFF\xFE\x80"sv, "GBK", "ANSI", true, "\xFF\xFE\x80"sv, true},
        ConvertCase{"unlisted source", "\xFF\x01"sv, "UNICODE", "UTF-8", true, "\xFF\x01"sv, true},
        ConvertCase{"hz-gb-2312 is unlisted", "~{<:~}"sv, "HZ-GB-2312", "GBK", true, "~{<:~}"sv,
                    true},
        ConvertCase{"empty in", ""sv, "GBK", "UTF-8", true, ""sv, true},
        ConvertCase{"empty in unlisted", ""sv, "X", "Y", false, ""sv, true},
        // The conversions the tool performs.
        ConvertCase{"gbk to utf-8", kShortGbk, "GBK", "UTF-8", true, kShortUtf8, true},
        ConvertCase{"utf-8 to gbk", kProseUtf8, "UTF-8", "GBK", true, kProseGbk, true},
        ConvertCase{"gb18030 to gbk", kShortGbk, "GB18030", "GBK", true, kShortGbk, true},
        ConvertCase{"utf-16le to gbk", kShortUtf16Le, "UTF-16LE", "GBK", true, kShortGbk, true},
        ConvertCase{"gb2312 is converted", "abc"sv, "GB2312", "GBK", true, "abc"sv, true},
        // Lenient: what the target cannot hold is transliterated or left out.
        ConvertCase{"outside gbk transliterated",
                    "a\xF0\xA0\x80\x80"
                    "b"sv,
                    "UTF-8", "GBK", true, "a?b"sv, false},
        ConvertCase{"invalid utf-8 skipped",
                    "ab\xFF"
                    "cd"sv,
                    "UTF-8", "GBK", true, "abcd"sv, false},
        ConvertCase{"gb18030 four-byte in gbk", "x\x95\x32\x82\x36y"sv, "GBK", "UTF-8", true,
                    "x26y"sv, false},
        // Every character skipped: the input comes back unchanged, not empty.
        ConvertCase{"all skipped", "\xFF\xFE\xFF"sv, "UTF-8", "GBK", true, "\xFF\xFE\xFF"sv, false},
        // Not lenient: the converted prefix, then the rest untouched from the bad byte on.
        ConvertCase{"strict prefix and rest",
                    "\xD6\xD0"
                    "a\xFF\xD6\xD0"sv,
                    "GBK", "UTF-8", false,
                    "\xE4\xB8\xAD"
                    "a\xFF\xD6\xD0"sv,
                    false},
        // An incomplete sequence at the end is kept as it was.
        ConvertCase{"incomplete tail", "ab\xE4\xB8"sv, "UTF-8", "GBK", true, "ab\xE4\xB8"sv,
                    false}),
    CaseNamer());

// The C library's converters to GBK, Big5, UCS-2 and other sets that lack them drop
// the tag characters (U+E0000 to U+E007F) without reporting anything: such text is
// lost, not converted, from whichever form holds them; the full Unicode forms and
// GB18030 keep them.
TEST(ConvertEncoding, TagCharactersTheCLibraryDropsAreReportedLost) {
  // "a", U+E0041 (TAG LATIN CAPITAL LETTER A), "b" in each source form.
  const struct {
    const char* from;
    std::string_view input;
  } sources[] = {{"UTF-8", "a\xF3\xA0\x81\x81" "b"sv},
                 {"UTF-16BE", "\x00" "a\xDB\x40\xDC\x41\x00" "b"sv},
                 {"UTF-32LE", "a\x00\x00\x00\x41\x00\x0E\x00" "b\x00\x00\x00"sv},
                 {"GB18030", "a\xD3\x36\x9C\x33" "b"sv}};
  for (const auto& source : sources) {
    // UCS-2 is a Unicode form, and drops them all the same.
    const struct {
      const char* to;
      std::string_view ab;
    } targets[] = {{"GBK", "ab"sv}, {"BIG5", "ab"sv}, {"ISO-8859-1", "ab"sv},
                   {"UCS-2BE", "\x00" "a\x00" "b"sv}};
    for (const auto& [to, ab] : targets) {
      const std::string where = std::string(source.from) + " to " + to;
      // The C library still drops it, or this test no longer shows anything.
      const detail::IconvResult raw = detail::RunIconv(to, source.from, source.input);
      ASSERT_EQ(raw.outcome, detail::IconvOutcome::kConverted) << where;
      EXPECT_EQ(Hex(raw.output), Hex(ab)) << where;
      EXPECT_FALSE(raw.clean) << where;
      EXPECT_FALSE(ConvertEncodingChecked(source.input, source.from, to, false).lossless) << where;
      EXPECT_FALSE(ConvertEncodingChecked(source.input, source.from, to, true).lossless) << where;
      EXPECT_EQ(detail::IconvConvertsCleanly(to, source.from, source.input),
                detail::IconvMatch::kDiffers)
          << where;
    }
    for (const char* to : {"UTF-8", "UTF-16LE", "GB18030"}) {
      if (EqualsIgnoringAsciiCase(source.from, to)) continue;
      const Converted kept = ConvertEncodingChecked(source.input, source.from, to, false);
      EXPECT_TRUE(kept.lossless) << source.from << " to " << to;
      EXPECT_EQ(Hex(ConvertEncodingChecked(kept.bytes, to, source.from, false).bytes),
                Hex(source.input))
          << source.from << " to " << to;
    }
  }
  // Text without one is not touched by the check.
  EXPECT_TRUE(ConvertEncodingChecked("a\xE4\xB8\xAD" "b"sv, "UTF-8", "GBK", false).lossless);
}

TEST(ConvertEncoding, NamesTheCLibraryLacksConvertNothingAndAreNeverGuessedFromTheBytes) {
  // HZ and MacRoman are in the table, but this C library cannot open them.
  ASSERT_EQ(detail::RunIconv("UTF-8", "HZ", "x").outcome, detail::IconvOutcome::kCannotOpen)
      << "this C library opens HZ; the test needs another missing name";
  ASSERT_EQ(detail::RunIconv("UTF-8", "MacRoman", "x").outcome, detail::IconvOutcome::kCannotOpen);
  // Whether as source or target, the input comes back unchanged and not lossless:
  // GBK bytes said to be MacRoman are not converted as the GBK they look like.
  const struct {
    std::string_view input;
    const char* from;
    const char* to;
  } cases[] = {{"plain text"sv, "HZ", "UTF-8"},
               {kShortGbk, "MacRoman", "UTF-8"},
               {kShortGbk, "GBK", "MacRoman"}};
  for (const auto& c : cases) {
    for (const bool lenient : {true, false}) {
      const Converted got = ConvertEncodingChecked(c.input, c.from, c.to, lenient);
      EXPECT_EQ(Hex(got.bytes), Hex(c.input)) << c.from << " to " << c.to;
      EXPECT_FALSE(got.lossless) << c.from << " to " << c.to;
    }
  }
}

TEST(ConvertEncoding, CrossesManyWindowsAndKeepsEveryByte) {
  // Far more than one 64 KiB window, with a multi-byte character on every boundary.
  std::string gbk;
  std::string utf8;
  while (gbk.size() < 300000) {
    gbk += "x";
    gbk += kShortGbk;
    utf8 += "x";
    utf8 += kShortUtf8;
  }
  const Converted forth = ConvertEncodingChecked(gbk, "GBK", "UTF-8", true);
  EXPECT_TRUE(forth.lossless);
  EXPECT_TRUE(forth.bytes == utf8);
  const Converted back = ConvertEncodingChecked(utf8, "UTF-8", "GBK", true);
  EXPECT_TRUE(back.lossless);
  EXPECT_TRUE(back.bytes == gbk);
  // A single invalid byte deep inside is skipped by the lenient policy and noticed.
  std::string broken = utf8;
  broken.insert(200001, "\xFF");
  const Converted skipped = ConvertEncodingChecked(broken, "UTF-8", "GBK", true);
  EXPECT_FALSE(skipped.lossless);
  EXPECT_TRUE(skipped.bytes == gbk);
}

TEST(ConvertEncoding, ABrokenConverterIsAFailedConversionNotACrash) {
  // The C library's ISO-2022-CN-EXT decoder reads past these two bytes and reports a
  // count of bytes left that wrapped around; trusting it meant appending exabytes.
  // Told to skip what it cannot convert, the same decoder reads on until it faults.
  for (bool lenient : {true, false}) {
    for (std::string_view input : {"\xF6\x0E"sv, ":\x0E"sv}) {
      for (const char* to : {"UTF-8", "UTF-16LE"}) {
        Converted got;
        ASSERT_NO_THROW(got = ConvertEncodingChecked(input, "ISO-2022-CN-EXT", to, lenient));
        EXPECT_FALSE(got.lossless) << Hex(input) << " to " << to;
        EXPECT_LE(got.bytes.size(), 8u) << Hex(got.bytes);
      }
    }
  }
}

// The C library's Shift_JISX0213 decoder, on these malformed bytes, keeps giving
// back a character it holds without ever taking the next byte: asked again and
// again, it filled memory forever. The conversion must end, without a lossless claim.
TEST(ConvertEncoding, AConverterThatGivesWithoutTakingStillEnds) {
  const std::string input = std::string(73, '\x86') + "\xFD\xC0\xFF";
  for (bool lenient : {false, true}) {
    for (const char* to : {"UTF-32LE", "UTF-8"}) {
      const Converted got = ConvertEncodingChecked(input, "Shift_JISX0213", to, lenient);
      EXPECT_FALSE(got.lossless) << to;
      EXPECT_FALSE(got.stopped) << to;
      EXPECT_LT(got.bytes.size(), 64u * input.size()) << to;
    }
  }
}

struct FlushCase {
  const char* what;
  const char* to;
  std::string_view utf8;
  std::string_view expected;
};

class FlushTest : public ::testing::TestWithParam<FlushCase> {};

// Converters that hold a character back until they know the next one, and stateful
// targets, need the final flush call; without it the last character was lost (or
// the shift state left open) while the result still claimed to be lossless.
TEST_P(FlushTest, TheLastCharacterAndTheClosingShiftArrive) {
  const FlushCase& c = GetParam();
  const Converted there = ConvertEncodingChecked(c.utf8, "UTF-8", c.to, true);
  EXPECT_EQ(Hex(there.bytes), Hex(c.expected));
  EXPECT_TRUE(there.lossless);
  const Converted back = ConvertEncodingChecked(there.bytes, c.to, "UTF-8", true);
  EXPECT_EQ(Hex(back.bytes), Hex(c.utf8));
  EXPECT_TRUE(back.lossless);
}

// Expected bytes: printf '%s' TEXT | iconv -f UTF-8 -t NAME | xxd -p
INSTANTIATE_TEST_SUITE_P(
    Targets, FlushTest,
    ::testing::Values(FlushCase{"cp1258", "CP1258", "Hello", "Hello"},
                      FlushCase{"cp1258 vowel", "CP1258", "Vi\xE1\xBB\x87t", "Vi\xEA\xF2t"},
                      FlushCase{"tcvn", "TCVN", "Hello", "Hello"},
                      FlushCase{"cp1255", "CP1255", "Shalom", "Shalom"},
                      FlushCase{"utf-7 ends its base64 run", "UTF-7", "a\xE4\xB8\xAD", "a+Ti0-"},
                      FlushCase{"iso-2022-jp back to ascii", "ISO-2022-JP", "\xE6\x97\xA5",
                                "\x1B\x24\x42\x46\x7C\x1B\x28\x42"}),
    CaseNamer());

// Descriptors are kept between conversions on a thread: whatever one use leaves in a
// descriptor (here a comparison that gives up inside a shifted run, with no closing
// shift) must not reach the next use of the same direction.
TEST(ConvertEncoding, AKeptDescriptorStartsEveryUseFromTheInitialState) {
  struct Direction {
    const char* to;
    const char* from;
    std::string_view shifted;  // leaves the converter outside its initial state
  };
  // "日本" in ISO-2022-JP: ESC $ B, then two JIS X 0208 pairs; printf '日本' | iconv -t ISO-2022-JP
  const Direction directions[] = {
      {"UTF-8", "ISO-2022-JP", "\x1B\x24\x42\x46\x7C\x4B\x5C"sv},
      {"ISO-2022-JP", "UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC"sv},
  };
  for (const Direction& d : directions) {
    SCOPED_TRACE(std::string(d.from) + " to " + d.to);
    ASSERT_EQ(detail::IconvGivesExactly(d.to, d.from, d.shifted, "x"),
              detail::IconvMatch::kDiffers);
    const detail::IconvResult plain = detail::RunIconv(d.to, d.from, "abcd");
    EXPECT_EQ(plain.output, "abcd");
    EXPECT_TRUE(plain.clean);
    ASSERT_EQ(detail::IconvGivesExactly(d.to, d.from, d.shifted, "x"),
              detail::IconvMatch::kDiffers);
    EXPECT_EQ(detail::IconvGivesExactly(d.to, d.from, "abcd", "abcd"), detail::IconvMatch::kEqual);
  }
}

TEST(ConvertEncoding, AStopRequestEndsALongConversionWithoutAResult) {
  std::string utf8;
  while (utf8.size() < 1000000) utf8 += kShortUtf8;
  const std::atomic<bool> stop{true};
  const Converted stopped = ConvertEncodingChecked(utf8, "UTF-8", "GBK", true, &stop);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_TRUE(stopped.bytes.empty());
  EXPECT_EQ(detail::RunIconv("GBK", "UTF-8", utf8, &stop).outcome, detail::IconvOutcome::kStopped);
  const std::atomic<bool> go{false};
  const Converted done = ConvertEncodingChecked(utf8, "UTF-8", "GBK", true, &go);
  EXPECT_FALSE(done.stopped);
  EXPECT_TRUE(done.lossless);
  EXPECT_TRUE(ConvertDetectedEncodingChecked(utf8, "GBK", true, &stop).stopped);
}

TEST(ConvertEncoding, OneInputByteMayNeedMoreRoomThanItself) {
  // "a" to UTF-32 needs four output bytes from a one-byte window.
  EXPECT_EQ(Hex(ConvertEncodingChecked("a"sv, "ASCII", "UTF-32BE", true).bytes), "00 00 00 61");
}

struct DetectedCase {
  const char* what;
  std::string_view input;
  std::string_view expected;
};

class ConvertDetectedTest : public ::testing::TestWithParam<DetectedCase> {};

TEST_P(ConvertDetectedTest, DropsTheMarkAndConvertsToGbk) {
  const DetectedCase& c = GetParam();
  EXPECT_EQ(Hex(ConvertDetectedEncodingChecked(c.input, "GBK", true).bytes), Hex(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ConvertDetectedTest,
    ::testing::Values(DetectedCase{"utf-8 with mark",
                                   "\xEF\xBB\xBF"
                                   "\xE4\xB8\xAD"
                                   "abc"sv,
                                   "\xD6\xD0"
                                   "abc"sv},
                      DetectedCase{"utf-16le mark",
                                   "\xFF\xFE"
                                   "\x2d\x4e\x87\x65\x0c\xff\x60\x4f\x7d\x59\x01\xff"sv,
                                   kShortGbk},
                      DetectedCase{"utf-16be mark",
                                   "\xFE\xFF"
                                   "\x4e\x2d\x65\x87\xff\x0c\x4f\x60\x59\x7d\xff\x01"sv,
                                   kShortGbk},
                      DetectedCase{"utf-32le mark",
                                   std::string_view("\xFF\xFE\x00\x00"
                                                    "\x2d\x4e\x00\x00",
                                                    8),
                                   "\xd6\xd0"sv},
                      DetectedCase{"utf-32be mark",
                                   std::string_view("\x00\x00\xFE\xFF"
                                                    "\x00\x00\x4e\x2d",
                                                    8),
                                   "\xd6\xd0"sv},
                      DetectedCase{"mark alone", "\xFF\xFE"sv, ""sv},
                      DetectedCase{"utf-8 prose", kProseUtf8, kProseGbk},
                      DetectedCase{"gbk prose", kProseGbk, kProseGbk},
                      DetectedCase{"hz passes unconverted", "~{<:Ky2;S{#,NpJ)l6HK!#~}"sv,
                                   "~{<:Ky2;S{#,NpJ)l6HK!#~}"sv}),
    CaseNamer());

TEST(ConvertDetectedEncoding, BothUtf16ByteOrdersGiveTheSameText) {
  const std::string little = "\xFF\xFE" + std::string(kShortUtf16Le);
  const std::string big = "\xFE\xFF" + std::string(kShortUtf16Be);
  EXPECT_EQ(ConvertDetectedEncodingChecked(little, "GBK", true).bytes,
            ConvertDetectedEncodingChecked(big, "GBK", true).bytes);
  EXPECT_EQ(Hex(ConvertDetectedEncodingChecked(big, "UTF-8", true).bytes), Hex(kShortUtf8));
}

TEST(ConvertDetectedEncoding, AnUnlistedTargetLeavesTheBytesAfterTheMark) {
  EXPECT_EQ(ConvertDetectedEncodingChecked(Bom8("\xE4\xB8\xAD"), "ANSI", true).bytes,
            "\xE4\xB8\xAD");
}

}  // namespace
}  // namespace txtenc
