// Planning a file that holds any bytes, for either target: no crash, and what a run
// would write is what the next run finds already in the target, with the same text.
// Planned with its new bytes made as they are written (as a large file is), the
// decision is the same and the bytes made are the bytes held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/text_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* target : {"UTF-8", "GBK"}) {
    for (const bool fromDetected : {false, true}) {
      txtenc::PlanOptions options;
      options.fromDetected = fromDetected;
      options.keepText = true;
      const txtenc::TextPlan plan = txtenc::PlanText(bytes, target, options);
      if (plan.action != txtenc::PlanAction::kConvert) continue;
      if (plan.bytes == bytes) continue;  // decided the same way again
      txtenc::PlanOptions again;
      again.keepText = true;
      const txtenc::TextPlan next = txtenc::PlanText(plan.bytes, target, again);
      const bool settled =
          next.action == txtenc::PlanAction::kAlready ||
          (next.action == txtenc::PlanAction::kConvert && next.bytes == plan.bytes);
      if (!settled || next.text != plan.text) std::abort();
    }
  }
  txtenc::PlanOptions held;
  txtenc::PlanOptions made;
  made.streamAbove = 0;
  const txtenc::TextPlan whole = txtenc::PlanText(bytes, "UTF-8", held);
  const txtenc::TextPlan pieces = txtenc::PlanText(bytes, "UTF-8", made);
  if (whole.action != pieces.action || whole.reason != pieces.reason ||
      whole.source != pieces.source) {
    std::abort();
  }
  if (pieces.made) {
    std::string out;
    const bool madeWhole = txtenc::MakeBytes(bytes, *pieces.made, [&](std::string_view piece) {
      out += piece;
      return true;
    });
    if (!madeWhole || out != whole.bytes || out.size() != pieces.made->size) std::abort();
  } else if (pieces.bytes != whole.bytes) {
    std::abort();
  }
  return 0;
}
