// Detection of any bytes: the same name every time, and with the fallback always one
// of the names the rest of the system knows how to handle.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "codec/detect.h"

namespace {

bool IsKnownName(const std::string& name) {
  for (const char* known : {"UTF-8", "UTF-16", "UTF-32", "GBK", "GB18030", "HZ-GB-2312"}) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t markLength = 99;
  const std::optional<std::string> first = txtenc::DetectEncoding(bytes, "GBK", &markLength);
  if (!first || !IsKnownName(*first) || markLength > 4 || markLength > size) std::abort();
  if (txtenc::DetectEncoding(bytes, "GBK") != first) std::abort();
  // Without a fallback the answer is either nothing or the same name.
  const std::optional<std::string> bare = txtenc::DetectEncoding(bytes, nullptr);
  if (bare && *bare != *first) std::abort();
  return 0;
}
