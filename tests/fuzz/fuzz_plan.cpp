// Planning a file that holds any bytes, for either target: no crash, and what a run
// would write is what the next run finds already in the target, with the same text.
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
  return 0;
}
