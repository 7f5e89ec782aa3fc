#pragma once
// Waiting out a shortage that the process's own other work ends soon: no descriptor
// left while the files in hand give theirs back, a lock held for a moment.

#include <chrono>
#include <thread>

namespace txtenc::platform {

// Calls `attempt` until `stillShort` no longer holds of its result, every 5 ms for
// about five seconds at most, and returns the last result.
template <typename Attempt, typename StillShort>
auto RetryWhileShort(Attempt attempt, StillShort stillShort) {
  auto result = attempt();
  for (int wait = 0; stillShort(result) && wait < 1000; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    result = attempt();
  }
  return result;
}

}  // namespace txtenc::platform
