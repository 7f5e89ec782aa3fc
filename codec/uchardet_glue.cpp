#include "codec/uchardet_glue.h"

#include <uchardet.h>

#include <atomic>
#include <limits>
#include <memory>
#include <type_traits>

#include "nsCodingStateMachine.h"
#include "nsGB2312Prober.h"
#include "nsUTF8Prober.h"

namespace txtenc::detail {
namespace {

std::atomic<DetectorOverride> g_detectorOverride{nullptr};

static_assert(kDetectorPiece <= std::numeric_limits<PRUint32>::max());

bool Stopped(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// Calls `feed(piece)` for consecutive pieces of at most kDetectorPiece bytes, each
// with a length that fits the library's 32 bits; false when `feed` refused a piece
// or the stop request came.
template <typename Feed>
bool FeedInPieces(std::string_view bytes, const std::atomic<bool>* stop, Feed feed) {
  while (!bytes.empty()) {
    if (Stopped(stop)) return false;
    const std::string_view piece = bytes.substr(0, kDetectorPiece);
    if (!feed(piece.data(), static_cast<PRUint32>(piece.size()))) return false;
    bytes.remove_prefix(piece.size());
  }
  return true;
}

using DetectorHandle =
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)>;

// The calling thread's detector, made on first use and reset before every use: a
// new detector allocates and builds some hundred probers, which costs a short text
// as much as examining it. A reset detector gives exactly the verdict a new one
// would (the library's reset resets every prober it made).
uchardet_t ThreadDetector() {
  thread_local DetectorHandle detector(nullptr, &uchardet_delete);
  if (!detector) {
    detector.reset(uchardet_new());
  } else {
    uchardet_reset(detector.get());
  }
  return detector.get();
}

DetectorVerdict RunInstalledDetector(std::string_view bytes, const std::atomic<bool>* stop) {
  DetectorVerdict verdict;
  uchardet_t detector = ThreadDetector();
  if (detector == nullptr) return verdict;
  const bool fed = FeedInPieces(bytes, stop, [&](const char* data, PRUint32 length) {
    return uchardet_handle_data(detector, data, length) == 0;
  });
  if (!fed) return verdict;
  uchardet_data_end(detector);
  const char* name = uchardet_get_charset(detector);
  verdict.accepted = true;
  verdict.name = name != nullptr ? name : "";  // copied before the detector is reused
  return verdict;
}

}  // namespace

DetectorVerdict RunCharsetDetector(std::string_view bytes, const std::atomic<bool>* stop) {
  if (DetectorOverride replacement = g_detectorOverride.load()) return replacement(bytes);
  return RunInstalledDetector(bytes, stop);
}

void SetCharsetDetectorForTesting(DetectorOverride replacement) {
  g_detectorOverride.store(replacement);
}

ArbitrationMeasures MeasureUtf8AndGb18030(std::string_view bytes, const std::atomic<bool>* stop) {
  ArbitrationMeasures measures;
  if (bytes.empty()) return measures;

  nsUTF8Prober utf8;
  FeedInPieces(bytes, stop, [&](const char* data, PRUint32 length) {
    utf8.HandleData(data, length);
    return true;
  });
  measures.utf8Confidence = utf8.GetConfidence();

  nsGB18030Prober gb(PR_TRUE);
  FeedInPieces(bytes, stop, [&](const char* data, PRUint32 length) {
    gb.HandleData(data, length);
    return true;
  });
  measures.gb18030Confidence = gb.GetConfidence();

  // The prober's loop ignores its machine's error state, so run that same machine
  // here. Both the error and the its-me state are absorbing: the first one reached
  // decides.
  nsCodingStateMachine machine(&GB18030SMModel);
  FeedInPieces(bytes, stop, [&](const char* data, PRUint32 length) {
    for (PRUint32 i = 0; i < length; ++i) {
      const PRUint32 state = machine.NextState(data[i]);
      if (state == eError) {
        measures.gb18030NotMe = true;
        return false;
      }
      if (state == eItsMe) return false;
    }
    return true;
  });
  return measures;
}

}  // namespace txtenc::detail
