#pragma once
// What a run did with one listed file, or with something its search left out, as
// data: the command line counts and prints it, the window shows its entry. The
// entry's text is made from it here and nowhere else.

#include <string>

namespace txtenc {

enum class OutcomeKind {
  kConverted,  // 已修改编码【X >> Y】：PATH
  kAlready,    // 无需修改编码【X = Y】：PATH
  kLeftAlone,  // 未修改编码【X >> Y】（REASON）：PATH, or 未修改编码【REASON】：PATH
};

struct FileOutcome {
  OutcomeKind kind = OutcomeKind::kLeftAlone;
  std::string detected;  // X: what the file was read as; empty when the entry names none
  std::string target;    // Y: the run's target; empty when the entry names none
  std::string reason;    // why it was left alone, as the entry words it; empty otherwise
  std::string path;      // as listed

  static FileOutcome Converted(std::string detected, std::string target, std::string path);
  static FileOutcome Already(std::string detected, std::string target, std::string path);
  // Left alone for a reason that names no encoding.
  static FileOutcome LeftAlone(std::string reason, std::string path);
  // Left alone on its way from `detected` to `target` ("X = Y" when they are equal).
  static FileOutcome LeftAlone(std::string detected, std::string target, std::string reason,
                               std::string path);
  // The same file and names, left alone for `why` after all (a write that failed).
  FileOutcome LeftAloneFor(std::string why) const;
};

// The log entry, exactly as a run appends it.
std::string EntryText(const FileOutcome& outcome);

}  // namespace txtenc
