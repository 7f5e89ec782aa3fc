#include "cli/verdict_line.h"

#include "codec/detect.h"
#include "codec/encoding_names.h"
#include "codec/text_plan.h"
#include "platform/files.h"

namespace txtenc::cli {
namespace {

std::string WhatARunDoes(const std::string& bytes, const std::string& target, bool fromDetected) {
  PlanOptions options;
  options.fromDetected = fromDetected;
  const TextPlan plan = PlanText(bytes, target, options);
  switch (plan.action) {
    case PlanAction::kConvert:
      return target + ": convert from " + plan.source;
    case PlanAction::kAlready:
      return target + ": already";
    case PlanAction::kLeaveAlone:
      break;
  }
  return target + ": left alone (" + LeaveReasonText(plan) + ")";
}

}  // namespace

std::string VerdictLine(const std::string& path, const std::string& detectedName,
                        bool fromDetected) {
  const platform::FileRead raw = platform::ReadRegularFile(path);
  if (raw.status != platform::ReadStatus::kOk && raw.status != platform::ReadStatus::kEmpty) {
    return {};
  }
  const Detection detection = DetectEncodingInDetail(raw.bytes, DefaultEncodingName());
  const std::string verdict = detection.detectorName.empty() ? "-" : detection.detectorName;
  return detectedName + "\t" + verdict + "\t" + WhatARunDoes(raw.bytes, "UTF-8", fromDetected) +
         "\t" + WhatARunDoes(raw.bytes, DefaultEncodingName(), fromDetected);
}

}  // namespace txtenc::cli
