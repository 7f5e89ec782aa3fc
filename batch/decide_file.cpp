#include "batch/decide_file.h"

#include <cstdint>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "codec/encoding_names.h"
#include "codec/text_plan.h"
#include "platform/file_times.h"
#include "platform/memory.h"

namespace txtenc {
namespace {

// Deciding a file holds several copies of it at once (its bytes, the text, the new
// bytes, and what reading them back gives): a file this many times larger than the
// memory the process can still take is left alone instead of ending the process.
constexpr std::uint64_t kCopiesHeld = 6;

bool FitsInMemory(std::int64_t fileSize) {
  if (fileSize <= 0) return true;
  const auto size = static_cast<std::uint64_t>(fileSize);
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max() / kCopiesHeld;
  return platform::HasRoomFor(size > kLargest ? std::numeric_limits<std::uint64_t>::max()
                                              : size * kCopiesHeld);
}

bool Stopped(const DecideOptions& options) {
  return options.stop != nullptr && options.stop->load();
}

FileDecision Decided(FileOutcome outcome) {
  FileDecision decision;
  decision.outcome = std::move(outcome);
  return decision;
}

FileDecision StoppedDecision() {
  FileDecision decision;
  decision.stopped = true;
  return decision;
}

FileDecision DecideOrThrow(const std::string& path, const FilePlace& place,
                           const std::string& target, const DecideOptions& options) {
  // A link may point anywhere, a folder may have been swapped: the run never reads
  // or writes but in the folders it listed.
  if (!place.file) return Decided(FileOutcome::LeftAlone(place.reason, path));
  const platform::FileAt& file = *place.file;
  // Told the size once the file is open, before it is read: too large to decide, or
  // not let in by the caller (a stop came while it waited).
  bool tooLarge = false;
  platform::FileRead original =
      platform::ReadRegularFile(file, options.stop, [&](std::int64_t size) {
        if (!FitsInMemory(size)) {
          tooLarge = true;
          return false;
        }
        return !options.admit || options.admit(size);
      });
  switch (original.status) {
    case platform::ReadStatus::kOk:
    case platform::ReadStatus::kEmpty:
      break;
    case platform::ReadStatus::kDeclined:
      if (tooLarge) return Decided(FileOutcome::LeftAlone(Reason::kTooLarge, path));
      return StoppedDecision();
    case platform::ReadStatus::kStopped:
      return StoppedDecision();
    case platform::ReadStatus::kMissing:
    case platform::ReadStatus::kNotRegular:
    case platform::ReadStatus::kUnreadable:
      return Decided(FileOutcome::LeftAlone(Reason::kUnreadable, path));
  }
  PlanOptions planning;
  planning.utf8Mark = options.utf8Mark;
  planning.fromDetected = options.fromDetected;
  planning.checkReadBack = options.checkReadBack;
  planning.streamAbove = options.makeBytesAbove;
  planning.stop = options.stop;
  TextPlan plan = PlanText(original.bytes, target, planning);
  if (plan.stopped || Stopped(options)) return StoppedDecision();
  FileFacts facts;
  facts.bytesBefore = static_cast<std::int64_t>(original.bytes.size());
  facts.bytesAfter = facts.bytesBefore;
  auto withFacts = [&facts](FileDecision decision) {
    decision.facts = facts;
    return decision;
  };
  if (plan.action == PlanAction::kAlready) {
    return withFacts(Decided(FileOutcome::Already(plan.source, target, path)));
  }
  if (plan.action == PlanAction::kLeaveAlone) {
    return withFacts(Decided(FileOutcome::LeftAloneByPlan(plan, target, path)));
  }
  facts.bytesAfter = static_cast<std::int64_t>(plan.made ? plan.made->size : plan.bytes.size());
  FileDecision decision = withFacts(Decided(FileOutcome::Converted(plan.source, target, path)));
  // A file that already holds exactly these bytes (GBK prose named "GB18030", on
  // its way to GBK) keeps its inode, its time and its hard links.
  // (Made bytes begin with the mark, which the original does not: never the same.)
  if (!plan.made && platform::FileHoldsExactly(file, plan.bytes, original.identity)) {
    return decision;
  }
  // The user marked it read-only: a run respects that, and a dry run says so too.
  if (platform::IsReadOnly(file)) {
    return withFacts(Decided(decision.outcome.LeftAloneFor(Reason::kReadOnly)));
  }
  decision.replace = true;
  decision.bytes = std::move(plan.bytes);
  decision.made = std::move(plan.made);
  decision.identity = original.identity;
  decision.writeFailed = decision.outcome.LeftAloneFor(Reason::kWriteFailed);
  decision.journalFailed = decision.outcome.LeftAloneFor(Reason::kOriginalNotKept);
  if (options.keepOriginalUpTo > 0 && original.bytes.size() <= options.keepOriginalUpTo) {
    if (decision.made) decision.madeFrom = original.bytes;
    decision.original = std::move(original);
  } else if (decision.made) {
    decision.madeFrom = std::move(original.bytes);
  }
  return decision;
}

}  // namespace

FileDecision DecideFile(const std::string& path, const FilePlace& place, const std::string& target,
                        const DecideOptions& options) {
  try {
    return DecideOrThrow(path, place, target, options);
  } catch (const std::bad_alloc&) {
    return Decided(FileOutcome::LeftAlone(Reason::kUnreadable, path));
  }
}

FileDecision DecideFile(const std::string& path, const std::string& folderReal,
                        const std::string& target, const DecideOptions& options) {
  FilePlaces places(nullptr, folderReal);
  return DecideFile(path, places.Find(0, path), target, options);
}

platform::Contents FileDecision::NewBytes(const std::atomic<bool>* stop) const {
  if (!made) return platform::Contents(bytes);
  return platform::Contents(
      [this, stop](const platform::Contents::Piece& piece) {
        return MakeBytes(madeFrom, *made, piece, stop);
      },
      made->size);
}

void RestoreReadTime(const platform::FileAt& file, const platform::FileIdentity& read) {
  platform::SetModificationTimeAt(*file.folder, file.name,
                                  {read.mtimeSeconds, read.mtimeNanoseconds});
}

}  // namespace txtenc
