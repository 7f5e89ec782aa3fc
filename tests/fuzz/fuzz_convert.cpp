// Conversion between any two listed names: no crash, no hang, and between the forms a
// run reads and writes, a result marked lossless converts back to the very bytes.
//
// Input: byte 0 picks the source, byte 1 the target, byte 2's low bit the lenient
// policy; the rest is converted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/convert.h"
#include "codec/encoding_names.h"

namespace {

// The byte-exact forms behind what a run reads and writes: detection's UTF-16 and
// UTF-32 are decoded in the order their mark states, and written big-endian.
constexpr const char* kRunForms[] = {"UTF-8",    "UTF-16LE", "UTF-16BE", "UTF-32LE",
                                     "UTF-32BE", "GBK",      "GB18030"};
constexpr std::size_t kRunFormCount = sizeof kRunForms / sizeof kRunForms[0];

// Names 0..kRunFormCount-1 are the run's forms (chosen more often), the rest the table.
const char* NameFor(std::uint8_t pick) {
  const std::size_t table = txtenc::EncodingNameTableSize();
  const std::size_t i = pick % (kRunFormCount + table);
  return i < kRunFormCount ? kRunForms[i] : txtenc::EncodingNameTableEntry(i - kRunFormCount);
}

bool IsRunForm(const char* name) {
  for (const char* form : kRunForms) {
    if (std::string_view(form) == name) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const char* from = NameFor(data[0]);
  const char* to = NameFor(data[1]);
  const bool lenient = (data[2] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);

  const txtenc::Converted there = txtenc::ConvertEncodingChecked(input, from, to, lenient);
  if (there.stopped) std::abort();
  if (!input.empty() && there.bytes.empty()) std::abort();  // never nothing for something
  if (!there.lossless || !IsRunForm(from) || !IsRunForm(to)) return 0;
  const txtenc::Converted back = txtenc::ConvertEncodingChecked(there.bytes, to, from, false);
  if (back.bytes != input) std::abort();
  return 0;
}
