#include "batch/stoppable_wait.h"

#include <condition_variable>
#include <mutex>

namespace txtenc {

bool WaitUnlessStopped(std::stop_token stop, std::chrono::nanoseconds length) {
  // Nothing else notifies this variable: only the stop request (through the token)
  // or the end of the time ends the wait. A spurious wake-up waits again for what is
  // left, since the predicate is false until the stop.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> lock(mutex);
  wake.wait_for(lock, stop, length, [] { return false; });
  return stop.stop_requested();
}

}  // namespace txtenc
