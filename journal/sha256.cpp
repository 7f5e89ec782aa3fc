#include "journal/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace txtenc::journal {

std::string Sha256(std::string_view bytes) {
  Sha256Stream hash;
  std::string digest = hash.Update(bytes) ? hash.Digest() : std::string();
  // The library fails only for want of memory: reported as such.
  if (digest.empty()) throw std::bad_alloc();
  return digest;
}

namespace {

// The digest fetched from the library's provider once: given EVP_sha256(), every
// context's start looks it up again, under the library's locks, which cost as much
// as hashing a 10 KB file. Kept for the process's life.
const EVP_MD* Sha256Digest() {
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched != nullptr ? fetched : EVP_sha256();
}

}  // namespace

Sha256Stream::Sha256Stream() noexcept : context_(EVP_MD_CTX_new()) {
  if (context_ != nullptr &&
      EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), Sha256Digest(), nullptr) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
    context_ = nullptr;
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

bool Sha256Stream::Update(std::string_view piece) noexcept {
  if (context_ != nullptr &&
      EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), piece.data(), piece.size()) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
    context_ = nullptr;
  }
  return context_ != nullptr;
}

std::string Sha256Stream::Digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (context_ == nullptr ||
      EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length) != 1 ||
      length != 32) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace txtenc::journal
