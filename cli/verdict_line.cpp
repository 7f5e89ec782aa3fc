/*
 * Reads one file once and records which encoding the detector names. It then asks the text planner
 * what a run would do toward UTF-8 and toward the default encoding. It prints the detected name,
 * the detector, and both verdicts as tab-separated fields. WhatARunDoes turns a TextPlan into a
 * RunVerdict with outcome strings, and Shown formats a verdict by comparing those strings.
 */
#include "cli/verdict_line.h"

#include "codec/detect.h"
#include "codec/encoding_names.h"
#include "codec/text_plan.h"
#include "platform/files.h"

namespace txtenc::cli {
namespace {

RunVerdict WhatARunDoes(const std::string& bytes, const std::string& target, bool fromDetected) {
  PlanOptions options;
  options.fromDetected = fromDetected;
  const TextPlan plan = PlanText(bytes, target, options);
  switch (plan.action) {
    case PlanAction::kConvert:
      // plan.source is kept, since Shown prints it after "convert from".
      return RunVerdict{"convert", plan.source, Reason::kNone, {}};
    case PlanAction::kAlready:
      return RunVerdict{"already", {}, Reason::kNone, {}};
    case PlanAction::kLeaveAlone:
      break;
  }
  // kLeaveAlone, or any value outside the switch, lands here. The plan's reason is mapped with
  // ReasonOf, and otherName is kept for ReasonText.
  return RunVerdict{"left_alone", {}, ReasonOf(plan.reason), plan.otherName};
}

std::string Shown(const std::string& target, const RunVerdict& verdict) {
  // Shown tests the same outcome strings WhatARunDoes writes, and any other string is shown as
  // left alone.
  if (verdict.outcome == "convert") return target + ": convert from " + verdict.source;
  if (verdict.outcome == "already") return target + ": already";
  return target + ": left alone (" + ReasonText(verdict.reason, verdict.named) + ")";
}

}  // namespace

std::optional<FileVerdict> VerdictOf(const std::string& path, bool fromDetected) {
  const platform::FileRead raw = platform::ReadRegularFile(path);
  // An empty file still gets a verdict; any other read status gives none.
  if (raw.status != platform::ReadStatus::kOk && raw.status != platform::ReadStatus::kEmpty) {
    return std::nullopt;
  }
  FileVerdict verdict;
  verdict.detector = DetectEncodingInDetail(raw.bytes, DefaultEncodingName()).detectorName;
  verdict.toUtf8 = WhatARunDoes(raw.bytes, "UTF-8", fromDetected);
  // The second verdict uses DefaultEncodingName(), which also labels its field in VerdictLine.
  verdict.toGbk = WhatARunDoes(raw.bytes, DefaultEncodingName(), fromDetected);
  return verdict;
}

std::string VerdictLine(const std::string& path, const std::string& detectedName,
                        bool fromDetected) {
  const std::optional<FileVerdict> verdict = VerdictOf(path, fromDetected);
  // An empty string means the file could not be read as a regular file.
  if (!verdict) return {};
  // An empty detector name is printed as "-", so the line always has four tab-separated fields.
  return detectedName + "\t" + (verdict->detector.empty() ? "-" : verdict->detector) + "\t" +
         Shown("UTF-8", verdict->toUtf8) + "\t" + Shown(DefaultEncodingName(), verdict->toGbk);
}

}  // namespace txtenc::cli
