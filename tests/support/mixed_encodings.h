#pragma once
// A tree's worth of short texts in encodings that a conversion run must not garble:
// other East Asian encodings, GBK bytes that are also valid UTF-8, GBK that is mostly
// ASCII, a GB18030 euro sign, HZ. Every non-UTF-8 form is made here with the
// converter (the C library's iconv), so the fixtures never go stale.

#include <string>
#include <string_view>
#include <vector>

#include "codec/convert.h"

namespace txtenc::testing {

struct MixedCase {
  const char* file;      // file name, ending in ".txt"
  const char* utf8;      // the text, as UTF-8
  const char* encoding;  // what the file holds; null: the bytes are given in `raw`
  const char* raw = "";  // the file's bytes when `encoding` is null
};

// Traditional Chinese, Japanese and Korean prose, long enough that the detector
// names the encoding.
inline constexpr const char* kTraditional =
    "我們今天去公園散步，天氣很好，陽光明媚。小朋友們在草地上玩耍，老人們在樹下下棋聊天。"
    "這是一個美麗的星期天，大家都很開心，晚上回家以後還一起吃了晚飯，聽了音樂。";
inline constexpr const char* kJapanese =
    "私たちは今日公園へ散歩に行きました。天気がとても良くて、日差しが明るかったです。"
    "子供たちは芝生で遊び、お年寄りは木の下で将棋を指していました。";
inline constexpr const char* kKorean =
    "우리는 오늘 공원에 산책을 갔습니다. 날씨가 아주 좋고 햇빛이 밝았습니다. "
    "아이들은 잔디밭에서 놀고 노인들은 나무 아래에서 장기를 두었습니다.";
inline constexpr const char* kCodeWithComment =
    "int main(int argc, char** argv) {\n"
    "  int total = 0;\n"
    "  for (int i = 0; i < argc; ++i) total += i;\n"
    "  return total;  // 注释\n"
    "}\n";

inline std::vector<MixedCase> MixedCases() {
  return {
      {"big5.txt", kTraditional, "BIG5"},
      {"sjis.txt", kJapanese, "SHIFT_JIS"},
      {"eucjp.txt", kJapanese, "EUC-JP"},
      {"euckr.txt", kKorean, "EUC-KR"},
      {"big5-short.txt", "中文", "BIG5"},
      {"cat-utf8.txt", "猫", "UTF-8"},
      {"cat-gbk.txt", "猫", "GBK"},
      {"cats-utf8.txt", "猫路梅煤眉卤霉茅貌", "UTF-8"},
      {"cats-gbk.txt", "猫路梅煤眉卤霉茅貌", "GBK"},
      {"euro-gb18030.txt", "今天的价格是100€，我们觉得很贵。明天再去商店看看有没有更便宜的东西。",
       "GB18030"},
      // "中文" in HZ: GB2312 D6D0 CEC4 with the high bits cleared between ~{ and ~}.
      {"hz.txt", "中文", nullptr, "HZ: ~{VPND~} text\n"},
      {"code-gbk.txt", kCodeWithComment, "GBK"},
      {"gbk-1.txt", "好", "GBK"},
      {"gbk-2.txt", "中文", "GBK"},
      {"gbk-4.txt", "今天天气", "GBK"},
      {"prose-gbk.txt", "我们今天去公园散步，天气很好，阳光明媚。小朋友们在草地上玩耍。", "GBK"},
      {"prose-utf8.txt", "我们今天去公园散步，天气很好，阳光明媚。小朋友们在草地上玩耍。", "UTF-8"},
  };
}

// The file's bytes for a case.
inline std::string MixedCaseBytes(const MixedCase& c) {
  if (c.encoding == nullptr) return c.raw;
  return ConvertEncodingChecked(c.utf8, "UTF-8", c.encoding, false).bytes;
}

}  // namespace txtenc::testing
