#pragma once
// Whether a double-byte character is among the most frequent of a language's text,
// by the frequency tables the detector itself is built on (its own sources, fetched
// with the probers). The same two bytes mean different characters in GBK, EUC-KR,
// EUC-JP and Big5; in the encoding a short text was really written in, most of its
// characters are frequent ones, while read in another they fall anywhere.

namespace txtenc {

// The character's place in the frequency order of each language's text, reading the
// two bytes in that language's encoding (0 for the most frequent; the first 512 make
// up about four in five characters of running text, by the tables' own notes), or
// -1 where the pair names no character the table ranks.
struct FrequencyOrders {
  int chinese = -1;   // GB2312, the common part of GBK
  int korean = -1;    // EUC-KR
  int japanese = -1;  // EUC-JP
  int big5 = -1;      // Big5 (traditional Chinese)
};

FrequencyOrders FrequencyOrdersOf(unsigned char lead, unsigned char trail);

}  // namespace txtenc
