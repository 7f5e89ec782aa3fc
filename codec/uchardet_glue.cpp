#include "codec/uchardet_glue.h"

#include <uchardet.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include "nsCodingStateMachine.h"
#include "nsGB2312Prober.h"
#include "nsMBCSGroupProber.h"
#include "nsUTF8Prober.h"
#include "nsUniversalDetector.h"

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

// A short text is put to the detector's group of multibyte probers alone first. The
// detector hands a text this short to its probers in one piece, the multibyte group
// first: when the group finds its answer outright, the detector reports it before
// any other prober sees the text. Otherwise the detector names the most confident
// prober, the group winning a tie; no single-byte prober can be more confident than
// 0.99, nor reach its own shortcut, which needs more pairs of letters than a text
// this short holds. So when the group is sure (0.99), the detector names what the
// group names, and the hundred single-byte probers, which would otherwise run over
// every short text to its end, are spared.
constexpr std::size_t kShortText = 1024;

std::optional<DetectorVerdict> ShortTextVerdict(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kShortText) return std::nullopt;
  // A byte-order mark is the detector's own first decision, and a text with no byte
  // above ASCII but the no-break space never reaches its probers.
  const auto first = static_cast<unsigned char>(bytes.front());
  if (first == 0xEF || first == 0xFE || first == 0xFF || first == 0x00) return std::nullopt;
  if (std::none_of(bytes.begin(), bytes.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 && u != 0xA0;
      })) {
    return std::nullopt;
  }
  // Made as the detector makes it (every language), and reset before every use.
  thread_local std::unique_ptr<nsMBCSGroupProber> group;
  if (!group) {
    group = std::make_unique<nsMBCSGroupProber>(NS_FILTER_ALL);
  } else {
    group->Reset();
  }
  const nsProbingState state = group->HandleData(bytes.data(), static_cast<PRUint32>(bytes.size()));
  if (state != eFoundIt && !(group->GetConfidence() >= 0.99f)) return std::nullopt;
  DetectorVerdict verdict;
  verdict.accepted = true;
  verdict.name = group->GetCharSetName();
  return verdict;
}

DetectorVerdict RunInstalledDetector(std::string_view bytes, const std::atomic<bool>* stop) {
  if (std::optional<DetectorVerdict> quick = ShortTextVerdict(bytes)) return *std::move(quick);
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
