#pragma once
// Work handed to a thread that waits in poll(): any thread posts a task, which makes
// WakeDescriptor() readable; the owning thread, woken, runs what was posted, in order.

#include <deque>
#include <functional>
#include <mutex>

namespace txtenc::platform {

class TaskQueue {
 public:
  TaskQueue();
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Any thread.
  void Post(std::function<void()> task);

  // Becomes readable when a task is posted (-1 if none could be made: the owner then
  // has to look now and then, with a timeout on its wait).
  int WakeDescriptor() const { return wakeFd_; }

  // The owning thread: clears the wake-up and runs every task posted so far, and any
  // posted while they run. Never waits.
  void RunPending();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  int wakeFd_ = -1;
};

}  // namespace txtenc::platform
