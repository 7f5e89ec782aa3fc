#pragma once
// SHA-256 of a byte string: how the journal knows a file still holds what a run wrote.

#include <string>
#include <string_view>

namespace txtenc::journal {

// The 32-byte digest.
std::string Sha256(std::string_view bytes);

// SHA-256 of bytes that come in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Update(std::string_view piece);
  // The 32-byte digest of every piece so far; the stream is done with.
  std::string Digest();

 private:
  void* context_;  // the library's digest context
};

// Lower-case hexadecimal of any bytes.
std::string ToHex(std::string_view bytes);

}  // namespace txtenc::journal
