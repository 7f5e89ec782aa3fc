#pragma once
// SHA-256 of a byte string: how the journal knows a file still holds what a run wrote.

#include <string>
#include <string_view>

namespace txtenc::journal {

// The 32-byte digest.
std::string Sha256(std::string_view bytes);

// Lower-case hexadecimal of any bytes.
std::string ToHex(std::string_view bytes);

}  // namespace txtenc::journal
