#pragma once
// One button starts and stops a run. The control keeps the run state the button
// shows: a click while it shows "批量修改" starts a run on a new worker thread and
// shows "停止"; a click while it shows "停止" shows "批量修改" again and stops the run
// started last. A run that ends by itself leaves "停止", so the next click only resets
// it. Everything here runs on the window's thread and returns at once.

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace txtenc {

inline constexpr const char* kStartCaption = "批量修改";
inline constexpr const char* kStopCaption = "停止";

// The start/stop button as the run control sees it: it only shows a caption.
class CaptionButton {
 public:
  virtual ~CaptionButton() = default;
  virtual void SetCaption(const std::string& caption) = 0;
};

// One worker thread and its run's stop request.
struct Worker {
  std::stop_source stop;
  std::atomic<bool> finished{false};
  std::thread thread;
};

class RunControl {
 public:
  // What a worker runs, with its stop request.
  using Job = std::function<void(std::stop_token)>;

  // `prepare` is called on the window's thread by the click that starts a run, and
  // returns the job the new worker runs (RunBatch with what the window shows at that
  // moment). `onFinished`, if given, is called on the worker thread as it ends (the
  // window uses it to wake its own loop).
  RunControl(CaptionButton& button, std::function<Job()> prepare,
             std::function<void()> onFinished = {});
  // Stops every worker and joins it. A worker still finishing its file runs
  // `onFinished` during this, so whatever that touches must outlive the control.
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // The click handler.
  void ToggleRun();

  // Asks every worker to stop; returns at once.
  void StopAll();
  // True while any worker started here has not ended.
  bool AnyRunning() const;

 private:
  std::shared_ptr<Worker> StartWorker(Job job);
  static void StopWorker(Worker& worker);
  void ReapFinished();

  CaptionButton& button_;
  std::function<Job()> prepare_;
  std::function<void()> onFinished_;
  bool showsStop_ = false;  // what the button shows: "停止" while true
  std::shared_ptr<Worker> slot_;
  std::vector<std::shared_ptr<Worker>> workers_;
};

}  // namespace txtenc
