#include "batch/file_outcome.h"

#include <utility>

namespace txtenc {

FileOutcome FileOutcome::Converted(std::string detected, std::string target, std::string path) {
  return FileOutcome{OutcomeKind::kConverted, std::move(detected), std::move(target), {},
                     std::move(path)};
}

FileOutcome FileOutcome::Already(std::string detected, std::string target, std::string path) {
  return FileOutcome{OutcomeKind::kAlready, std::move(detected), std::move(target), {},
                     std::move(path)};
}

FileOutcome FileOutcome::LeftAlone(std::string reason, std::string path) {
  return FileOutcome{OutcomeKind::kLeftAlone, {}, {}, std::move(reason), std::move(path)};
}

FileOutcome FileOutcome::LeftAlone(std::string detected, std::string target, std::string reason,
                                   std::string path) {
  return FileOutcome{OutcomeKind::kLeftAlone, std::move(detected), std::move(target),
                     std::move(reason), std::move(path)};
}

FileOutcome FileOutcome::LeftAloneFor(std::string why) const {
  return LeftAlone(detected, target, std::move(why), path);
}

std::string EntryText(const FileOutcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::kConverted:
      return "已修改编码【" + outcome.detected + " >> " + outcome.target + "】：" + outcome.path;
    case OutcomeKind::kAlready:
      return "无需修改编码【" + outcome.detected + " = " + outcome.target + "】：" + outcome.path;
    case OutcomeKind::kLeftAlone:
      break;
  }
  if (outcome.detected.empty() && outcome.target.empty()) {
    return "未修改编码【" + outcome.reason + "】：" + outcome.path;
  }
  const char* between = outcome.detected == outcome.target ? " = " : " >> ";
  return "未修改编码【" + outcome.detected + between + outcome.target + "】（" + outcome.reason +
         "）：" + outcome.path;
}

}  // namespace txtenc
