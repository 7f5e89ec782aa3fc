// Nothing in the journal is trusted unchecked, and nothing is taken for gone unless
// it is: a damaged database is refused without removing the originals beside it, the
// schema's references are enforced, and a lock probe that fails counts as held.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/file_lock.h"
#include "tests/journal/journal_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_tree.h"

namespace txtenc::journal {
namespace {

using namespace txtenc::testing;

void Overwrite(const std::string& path, std::size_t at, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Damage {
  const char* name;
  void (*apply)(const std::string& db);
};

TEST(JournalTrust, ADamagedOrMissingDatabaseIsRefusedAndItsOriginalsStay) {
  const std::vector<Damage> damages = {
      {"deleted", [](const std::string& db) { ASSERT_EQ(::unlink(db.c_str()), 0); }},
      {"emptied", [](const std::string& db) { ASSERT_EQ(::truncate(db.c_str(), 0), 0); }},
      {"truncated", [](const std::string& db) { ASSERT_EQ(::truncate(db.c_str(), 6000), 0); }},
      // A page of the database overwritten: a table's tree no longer holds together.
      {"overwritten",
       [](const std::string& db) { Overwrite(db, 4096 + 8, std::string(64, '\x5a')); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempTree state;
    TempTree tree;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 40; ++i) {
      files.emplace_back(tree.Write("f" + std::to_string(i) + ".txt", kProseGbk), Bom8(kProseUtf8));
    }
    std::int64_t run = 0;
    {
      std::unique_ptr<Journal> j = OpenJournal(state);
      ASSERT_NE(j, nullptr);
      run = RecordGroup(*j, files);
      RecordRun(*j, {{tree.Write("inline.txt", kShortGbk), Bom8(kShortUtf8)}});
    }
    const std::string db = state.Path("txtenc/journal.db");
    const std::string pack = state.Path("txtenc/originals/" + std::to_string(run) + ".zst");
    const std::string packBytes = ReadAll(pack);
    ASSERT_FALSE(packBytes.empty());
    damage.apply(db);

    for (int attempt = 0; attempt < 2; ++attempt) {  // refused again, not repaired once
      std::string error;
      EXPECT_EQ(Journal::Open(db, &error), nullptr);
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      std::string readError;
      EXPECT_EQ(Journal::OpenToRead(db, &readError), nullptr);
      EXPECT_FALSE(readError.empty());
      EXPECT_EQ(ReadAll(pack), packBytes);
    }
  }
}

TEST(JournalTrust, AFileRecordNeedsItsRunSoAFileOfAVanishedRunIsNotReplaced) {
  TempTree state;
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  std::unique_ptr<RunRecorder> run = j->BeginRun(Face::kCommandLine, tree.root(), "UTF-8", nullptr);
  ASSERT_NE(run, nullptr);
  // Its run's record goes (by hand, through a connection that enforces nothing).
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(state.Path("txtenc/journal.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM runs", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // Without the reference enforced, the original would be kept under no run, where
  // no undo would ever find it, and the file replaced.
  const platform::FileRead before = platform::ReadRegularFile(a);
  std::string error;
  EXPECT_FALSE(ReplaceKeepingOriginal(run.get(), a, Bom8(kProseUtf8), &before.identity, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk));
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

TEST(LockProbe, OnlyASuccessfulProbeThatFindsNoHolderReadsAsFree) {
  TempTree dir;
  const std::string path = dir.Path("a.lock");
  EXPECT_EQ(platform::ProbeLock(path), platform::LockProbe::kMissing);
  {
    std::unique_ptr<platform::FileLock> held = platform::FileLock::TryAcquire(path);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(platform::ProbeLock(path), platform::LockProbe::kHeld);
    EXPECT_EQ(platform::FileLock::TryAcquire(path), nullptr);
  }
  EXPECT_EQ(platform::ProbeLock(path), platform::LockProbe::kFree);
  // The probe cannot even open the file: counts as held.
  dir.Write("plain", "x");
  EXPECT_EQ(platform::ProbeLock(dir.Path("plain/a.lock")), platform::LockProbe::kHeld);
  // No descriptor left (a low open-file limit): counts as held.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int spare = ::dup(0);
    rlimit limit{static_cast<rlim_t>(spare), static_cast<rlim_t>(spare)};
    if (spare < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    ::_exit(platform::ProbeLock(path) == platform::LockProbe::kHeld ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A holder that removes the file while holding it leaves nothing to be taken.
  std::unique_ptr<platform::FileLock> first = platform::FileLock::TryAcquire(path);
  ASSERT_NE(first, nullptr);
  first->RemoveWhileHeld();
  EXPECT_EQ(platform::ProbeLock(path), platform::LockProbe::kMissing);
}

}  // namespace
}  // namespace txtenc::journal
