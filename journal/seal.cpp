#include "journal/seal.h"

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <utility>

#include "platform/file_status.h"
#include "platform/files.h"

namespace txtenc::journal {
namespace {

constexpr const char* kHeading = "txtenc journal seal 2";

std::string SealPathFor(const std::string& path) { return path + ".sealed"; }

// Everything a write would change: the file, its size, its times.
std::string DescribeFile(const platform::PathStatus& status) {
  std::ostringstream out;
  out << status.device << ' ' << status.inode << ' ' << status.size << ' '
      << status.modified.seconds << ' ' << status.modified.nanoseconds << ' '
      << status.changed.seconds << ' ' << status.changed.nanoseconds;
  return out.str();
}

std::pair<std::int64_t, std::int64_t> Key(const platform::FileTime& t) {
  return {t.seconds, t.nanoseconds};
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

std::optional<SealState> ReadSeal(const std::string& path) {
  const platform::PathStatus status = platform::StatusOf(path);
  if (status.kind != platform::PathKind::kFile || LogBeside(path)) return std::nullopt;
  const platform::FileRead seal = platform::ReadRegularFile(SealPathFor(path));
  if (seal.status != platform::ReadStatus::kOk) return std::nullopt;
  std::istringstream in(seal.bytes);
  std::string heading, file, rest;
  SealState state;
  if (!std::getline(in, heading) || heading != kHeading || !std::getline(in, file) ||
      file != DescribeFile(status) || !(in >> state.checkedAt >> state.opensSince) ||
      (in >> rest)) {
    return std::nullopt;
  }
  return state;
}

bool CheckMayWait(const SealState& state, std::int64_t now) {
  return state.opensSince < kOpensBetweenChecks && now >= state.checkedAt &&
         now - state.checkedAt < kSecondsBetweenChecks;
}

void BreakSeal(const std::string& path) { platform::RemoveFile(SealPathFor(path)); }

void Seal(const std::string& path, const SealState& state) {
  if (LogBeside(path)) return;
  const std::optional<platform::PathStatus> settled = platform::SettledStatusOf(path);
  if (!settled || settled->kind != platform::PathKind::kFile || LogBeside(path)) return;
  std::ostringstream seal;
  seal << kHeading << '\n'
       << DescribeFile(*settled) << '\n'
       << state.checkedAt << ' ' << state.opensSince << '\n';
  const std::string sealPath = SealPathFor(path);
  if (!platform::ReplaceFileContents(sealPath, seal.str())) {
    BreakSeal(path);  // a torn one would not match anyway
    return;
  }
  // The seal was stamped by the same file system as the database. Unless its change
  // time is later than the database's, the file system's times are too coarse (a
  // second, on some) for a write made just after this session's last one to show.
  const platform::PathStatus written = platform::StatusOf(sealPath);
  if (written.kind != platform::PathKind::kFile || Key(written.changed) <= Key(settled->changed) ||
      !(platform::StatusOf(path) == *settled)) {
    BreakSeal(path);
  }
}

}  // namespace txtenc::journal
