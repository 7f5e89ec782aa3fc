#pragma once
// Whether bytes that are valid GBK are plausibly Chinese text written in GBK, rather
// than text in another encoding whose bytes happen to form GBK pairs. European
// single-byte text often does: "gemäß" in Latin-1 ends in E4 DF, a GBK character.
// Short Chinese texts, which the detector cannot name, must still pass.

#include <cstddef>
#include <string_view>

namespace txtenc {

// What the test counts, for tools that measure it on real text.
struct GbkPairCounts {
  std::size_t pairs = 0;   // double-byte characters
  std::size_t common = 0;  // of those, commonly used Hanzi or Chinese punctuation not
                           // joined to an ASCII word
};

// Counts the double-byte characters of `bytes`, which must be valid GBK.
GbkPairCounts CountGbkPairs(std::string_view bytes);

// Valid GBK whose double-byte characters are mostly commonly used Hanzi and Chinese
// punctuation (pure ASCII passes: it reads the same in every encoding here).
bool IsPlausibleGbk(std::string_view bytes);

}  // namespace txtenc
