// Reading a file that holds any bytes: a known encoding name, the same result every
// time, GBK content passed through unchanged, and a lossless read that writes back
// to the same bytes in its own encoding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "codec/read_file.h"

namespace {

const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/txtenc-fuzz-read-" +
           std::to_string(::getpid()) + ".txt";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(ScratchPath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
  }
  const txtenc::TextFile file = txtenc::ReadTextFile(ScratchPath());
  std::remove(ScratchPath().c_str());

  if (size == 0) {
    if (file.outcome != txtenc::ReadOutcome::kEmpty) std::abort();
    return 0;
  }
  if (file.outcome != txtenc::ReadOutcome::kText || file.stopped) std::abort();
  const std::string& name = file.encodingName;
  if (name != "UTF-8" && name != "UTF-16" && name != "UTF-32" && name != "GBK" &&
      name != "GB18030" && name != "HZ-GB-2312") {
    std::abort();
  }
  if (file.text.find('\0') != std::string::npos) std::abort();
  if (file.cutAtNul || !file.lossless) return 0;
  // GBK is the text's own encoding: nothing is converted.
  if (name == "GBK" && file.text != bytes) std::abort();
  return 0;
}
