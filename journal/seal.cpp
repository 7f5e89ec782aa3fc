#include "journal/seal.h"

#include <cerrno>
#include <cstdint>
#include <sstream>

#include "platform/file_status.h"
#include "platform/files.h"

namespace txtenc::journal {
namespace {

constexpr const char* kHeading = "txtenc journal seal 1";

std::string SealPathFor(const std::string& path) { return path + ".sealed"; }

// Everything a write would change: the file, its size, its times.
std::string Describe(const platform::PathStatus& status) {
  std::ostringstream out;
  out << kHeading << '\n'
      << status.device << ' ' << status.inode << ' ' << status.size << ' '
      << status.modified.seconds << ' ' << status.modified.nanoseconds << ' '
      << status.changed.seconds << ' ' << status.changed.nanoseconds << '\n';
  return out.str();
}

// A log of writes beside the database (SQLite's write-ahead log, or a rollback
// journal) that still holds anything: the file alone is not the whole database.
bool LogBeside(const std::string& path) {
  for (const char* suffix : {"-wal", "-journal"}) {
    const platform::PathStatus log = platform::StatusOf(path + suffix);
    const bool none = log.kind == platform::PathKind::kMissing && log.error == ENOENT;
    const bool empty = log.kind == platform::PathKind::kFile && log.size == 0;
    if (!none && !empty) return true;  // one that cannot be looked at counts too
  }
  return false;
}

}  // namespace

bool IsSealed(const std::string& path) {
  const platform::PathStatus status = platform::StatusOf(path);
  if (status.kind != platform::PathKind::kFile || LogBeside(path)) return false;
  const platform::FileRead seal = platform::ReadRegularFile(SealPathFor(path));
  return seal.status == platform::ReadStatus::kOk && seal.bytes == Describe(status);
}

void BreakSeal(const std::string& path) { platform::RemoveFile(SealPathFor(path)); }

void Seal(const std::string& path) {
  if (LogBeside(path)) return;
  const std::optional<platform::PathStatus> settled = platform::SettledStatusOf(path);
  if (!settled || settled->kind != platform::PathKind::kFile || LogBeside(path)) return;
  // A torn or lost seal breaks itself: it no longer matches the file.
  if (!platform::ReplaceFileContents(SealPathFor(path), Describe(*settled))) {
    BreakSeal(path);
  }
}

}  // namespace txtenc::journal
