#include "codec/iconv_cache.h"

#include <cstddef>
#include <string>
#include <vector>

namespace txtenc::detail {
namespace {

// A run uses a handful of directions (to and from the two targets, the lenient
// policy's, and with --from-detected the source encodings met); beyond this many
// idle descriptors the oldest is closed.
constexpr std::size_t kMostIdle = 16;

struct Idle {
  std::string to;
  std::string from;
  iconv_t cd;
};

// The calling thread's idle descriptors, oldest first; closed when the thread ends.
class ThreadCache {
 public:
  ThreadCache() = default;
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;
  ~ThreadCache() {
    for (const Idle& idle : idle_) Close(idle.cd);
  }

  // Moves the pair's idle descriptor, if there is one, out of the cache into `cd`.
  bool Take(const char* to, const char* from, iconv_t* cd) {
    for (std::size_t i = idle_.size(); i-- > 0;) {
      if (idle_[i].to == to && idle_[i].from == from) {
        *cd = idle_[i].cd;
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    return false;
  }

  void Give(const char* to, const char* from, iconv_t cd) {
    try {
      if (idle_.size() >= kMostIdle) {
        Close(idle_.front().cd);
        idle_.erase(idle_.begin());
      }
      idle_.push_back(Idle{to, from, cd});
    } catch (...) {
      Close(cd);  // out of memory: the descriptor is simply not kept
    }
  }

 private:
  static void Close(iconv_t cd) { ::iconv_close(cd); }

  std::vector<Idle> idle_;
};

ThreadCache& Cache() {
  thread_local ThreadCache cache;
  return cache;
}

}  // namespace

IconvLease::IconvLease(const char* to, const char* from) : to_(to), from_(from) {
  if (!Cache().Take(to, from, &cd_)) cd_ = ::iconv_open(to, from);
  // Whatever the last use left behind (a shift state, a character held back by a
  // conversion that ended early), this one starts from the initial state.
  if (ok()) ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
}

// A refused pair is not remembered: iconv_open also fails for want of memory or of
// file descriptors (loading a module), and that must not outlast the moment.
IconvLease::~IconvLease() {
  if (ok()) Cache().Give(to_, from_, cd_);
}

}  // namespace txtenc::detail
