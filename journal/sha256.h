#pragma once
// SHA-256 of a byte string: how the journal knows a file still holds what a run wrote.

#include <string>
#include <string_view>

namespace txtenc::journal {

// The 32-byte digest. Throws std::bad_alloc when it cannot be made.
std::string Sha256(std::string_view bytes);

// SHA-256 of bytes that come in pieces. Never throws: a digest that cannot be made
// (no memory for the library's context) fails the piece, and the caller with it.
class Sha256Stream {
 public:
  Sha256Stream() noexcept;
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  // False once the digest cannot be made.
  [[nodiscard]] bool Update(std::string_view piece) noexcept;
  // The 32-byte digest of every piece so far, or empty when it could not be made;
  // the stream is done with.
  std::string Digest();

 private:
  void* context_;  // the library's digest context, or null
};

// Lower-case hexadecimal of any bytes.
std::string ToHex(std::string_view bytes);

}  // namespace txtenc::journal
