#include "batch/run_control.h"

#include <system_error>
#include <utility>

namespace txtenc {

RunControl::RunControl(CaptionButton& button, std::function<Job()> prepare,
                       std::function<void()> onFinished)
    : button_(button), prepare_(std::move(prepare)), onFinished_(std::move(onFinished)) {}

RunControl::~RunControl() {
  StopAll();
  for (const std::shared_ptr<Worker>& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void RunControl::ToggleRun() {
  ReapFinished();
  showsStop_ = !showsStop_;
  if (showsStop_) {
    button_.SetCaption(kStopCaption);  // before the worker exists
    slot_ = StartWorker(prepare_());
  } else {
    button_.SetCaption(kStartCaption);
    if (slot_) StopWorker(*slot_);  // the slot keeps the worker
  }
}

std::shared_ptr<Worker> RunControl::StartWorker(Job job) {
  auto worker = std::make_shared<Worker>();
  // A stopped run may still be finishing the file in hand; the new run starts only
  // after it, so two runs never work on the same tree at once.
  std::shared_ptr<Worker> previous = workers_.empty() ? nullptr : workers_.back();
  try {
    worker->thread = std::thread([this, worker, previous, job = std::move(job)] {
      if (previous) previous->finished.wait(false);
      if (!worker->stop.stop_requested()) job(worker->stop.get_token());
      worker->finished.store(true);
      worker->finished.notify_all();
      if (onFinished_) onFinished_();
    });
  } catch (const std::system_error&) {
    return nullptr;  // no thread, no run; the next click resets the caption
  }
  workers_.push_back(worker);
  return worker;
}

void RunControl::StopWorker(Worker& worker) {
  if (worker.finished.load()) return;
  worker.stop.request_stop();  // also wakes it from its pause between files
}

void RunControl::StopAll() {
  for (const std::shared_ptr<Worker>& worker : workers_) StopWorker(*worker);
}

bool RunControl::AnyRunning() const {
  for (const std::shared_ptr<Worker>& worker : workers_) {
    if (!worker->finished.load()) return true;
  }
  return false;
}

void RunControl::ReapFinished() {
  // Keep the last worker (a new one waits for it); join the others that ended.
  for (std::size_t i = 0; i + 1 < workers_.size();) {
    if (workers_[i]->finished.load()) {
      if (workers_[i]->thread.joinable()) workers_[i]->thread.join();
      workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace txtenc
