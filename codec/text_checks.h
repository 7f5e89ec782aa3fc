#pragma once
// Strict checks on raw bytes, for deciding whether a detected name can be trusted
// before a file is rewritten from it.

#include <string_view>

namespace txtenc {

// Well-formed UTF-8 throughout: no stray continuation byte, no truncated sequence
// (the end included), no overlong form, no surrogate, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// GBK throughout as the converter reads it: every byte sequence is a character that
// converts from GBK without loss (a lead byte 81-FE must have its trail byte).
bool IsValidGbk(std::string_view bytes);

}  // namespace txtenc
