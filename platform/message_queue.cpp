/*
 * A per-thread message queue whose posts also raise an eventfd counter, so that a thread can sleep
 * in poll on that counter and a timerfd at once and wake for whichever comes first. Post appends
 * under the mutex and then writes the eventfd; PumpMessages takes messages off and runs their
 * handlers; MsgWaitForTimer waits and clears the descriptor that fired. WaitableTimer wraps a
 * one-shot monotonic timerfd. A thread's queue is made on first use unless AdoptThreadQueue gives
 * it one.
 */
#include "platform/message_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace txtenc::platform {

// Should eventfd fail, wakeFd_ stays negative: Post still queues, but MsgWaitForTimer returns
// kFailed.
MessageQueue::MessageQueue() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MessageQueue::~MessageQueue() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void MessageQueue::Post(Message message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(message));
  }
  // The message is queued before the counter rises, so a reader woken by this write finds it.
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    // A full counter still wakes the reader; nothing to do on failure.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

bool MessageQueue::Peek(Message* out, bool remove) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (messages_.empty()) return false;
  if (remove) {
    *out = std::move(messages_.front());
    messages_.pop_front();
  } else {
    *out = messages_.front();
  }
  return true;
}

void MessageQueue::ConsumeWake() {
  if (wakeFd_ < 0) return;
  std::uint64_t count = 0;
  // Without EFD_SEMAPHORE one read resets the counter to zero, so many posts make one wake; the
  // pump then drains them all. An empty counter gives EAGAIN instead of blocking.
  [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
}

namespace {

std::shared_ptr<MessageQueue>& ThreadQueueSlot() {
  thread_local std::shared_ptr<MessageQueue> queue;
  return queue;
}

}  // namespace

std::shared_ptr<MessageQueue> CurrentThreadQueue() {
  std::shared_ptr<MessageQueue>& slot = ThreadQueueSlot();
  if (!slot) slot = std::make_shared<MessageQueue>();
  return slot;
}

void AdoptThreadQueue(std::shared_ptr<MessageQueue> queue) { ThreadQueueSlot() = std::move(queue); }

void TranslateMessage(const Message&) {}

void DispatchMessage(const Message& message) {
  if (message.handler) message.handler();
}

bool PumpMessages(MessageQueue& queue, QuitHandling quit) {
  bool sawQuit = false;
  Message message;
  while (queue.Peek(&message, false)) {
    if (message.id == kQuitMessage) {
      sawQuit = true;
      // With kKeep the quit message stays at the front, so the next pump sees it again at once.
      if (quit == QuitHandling::kKeep) return true;
    }
    if (!queue.Peek(&message, true)) break;
    TranslateMessage(message);
    DispatchMessage(message);
  }
  return sawQuit;
}

std::unique_ptr<WaitableTimer> WaitableTimer::Create() {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::unique_ptr<WaitableTimer>(new WaitableTimer(fd));
}

WaitableTimer::~WaitableTimer() { ::close(fd_); }

bool WaitableTimer::Set(std::chrono::nanoseconds dueIn) {
  // A due time of zero would disarm the timer: make it fire at once instead.
  const long long ns = dueIn.count() > 0 ? dueIn.count() : 1;
  itimerspec due{};
  // For 1.5 s, 1500000000 ns gives tv_sec 1 and tv_nsec 500000000; it_interval stays zero, so the
  // timer fires once.
  due.it_value.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  due.it_value.tv_nsec = static_cast<long>(ns % 1000000000LL);
  return ::timerfd_settime(fd_, 0, &due, nullptr) == 0;
}

WakeReason MsgWaitForTimer(MessageQueue& queue, WaitableTimer& timer) {
  if (queue.WakeDescriptor() < 0) return WakeReason::kFailed;
  pollfd fds[2] = {{timer.Descriptor(), POLLIN, 0}, {queue.WakeDescriptor(), POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WakeReason::kFailed;
    }
    // The timer is looked at first, so when both are ready the wake counter stays set and the next
    // wait returns kMessage at once.
    if (fds[0].revents & POLLIN) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t r =
          ::read(timer.Descriptor(), &expirations, sizeof expirations);
      return WakeReason::kTimer;
    }
    if (fds[1].revents & POLLIN) {
      queue.ConsumeWake();
      return WakeReason::kMessage;
    }
    // Neither descriptor readable and no error: poll again.
    if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL)) return WakeReason::kFailed;
  }
}

}  // namespace txtenc::platform
