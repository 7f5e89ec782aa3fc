// The wildcard matcher against a plain dynamic-programming matcher of the same rules.
// Input: the pattern, a NUL byte, the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/dir_search.h"

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 character at the start of `s`, as the matcher counts it.
std::size_t CharLength(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (n > s.size()) n = s.size();
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
  }
  return n;
}

// The matching rules written as a table over (pattern position, name position):
// can(i, j) says whether the pattern from i matches the name from byte j.
bool Reference(std::string_view p, std::string_view n) {
  const std::size_t w = n.size() + 1;
  std::vector<char> can((p.size() + 1) * w, 0);
  auto at = [&](std::size_t i, std::size_t j) -> char& { return can[i * w + j]; };
  const bool dotStarTail = p.size() >= 2 && p.substr(p.size() - 2) == ".*";
  for (std::size_t j = 0; j <= n.size(); ++j) at(p.size(), j) = j == n.size();
  for (std::size_t i = p.size(); i-- > 0;) {
    for (std::size_t j = n.size() + 1; j-- > 0;) {
      bool ok = false;
      if (dotStarTail && i == p.size() - 2 && j == n.size()) {
        ok = true;  // "x.*" also matches a name that ends right after "x"
      } else if (p[i] == '*') {
        ok = at(i + 1, j) || (j < n.size() && at(i, j + 1));
      } else if (j < n.size()) {
        if (p[i] == '?') {
          ok = at(i + 1, j + CharLength(n.substr(j)));
        } else {
          ok = Fold(p[i]) == Fold(n[j]) && at(i + 1, j + 1);
        }
      }
      at(i, j) = ok;
    }
  }
  return at(0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view name = input.substr(nul + 1);
  if (pattern.size() > 64 || name.size() > 256) return 0;
  if (txtenc::platform::MatchesWildcard(pattern, name) != Reference(pattern, name)) std::abort();
  return 0;
}
