#pragma once
// Converter descriptors kept per thread and per direction, so that a run over many
// files opens each direction once per worker instead of once per file: opening one
// can load a conversion module under the C library's loader lock, which serializes
// the workers. Only iconv_glue uses it.

#include <iconv.h>

namespace txtenc::detail {

// A descriptor for the pair `to`/`from`, taken from the calling thread's cache (or
// opened) and in its initial shift state; handed back to the cache when the lease
// ends. A lease owns its descriptor alone: a second lease for the same pair on the
// same thread, while the first is held, gets a descriptor of its own.
class IconvLease {
 public:
  IconvLease(const char* to, const char* from);
  IconvLease(const IconvLease&) = delete;
  IconvLease& operator=(const IconvLease&) = delete;
  ~IconvLease();

  // False when iconv_open refused the pair.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  const char* to_;
  const char* from_;
  iconv_t cd_;
};

}  // namespace txtenc::detail
