// A journal's seal lets an open leave the whole-database check out only while
// nothing has written the database since a session closed it cleanly, and only for a
// bounded number of opens and time: any other write, by SQLite or not, by a live
// session or one that died, breaks it, and damage that leaves the file's status
// alone is found by the next whole check.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/seal.h"
#include "platform/file_status.h"
#include "platform/file_times.h"
#include "tests/journal/journal_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_tree.h"

namespace txtenc::journal {
namespace {

using namespace txtenc::testing;

// A child that opens the journal, records a run and dies without closing it.
void DieWhileWriting(const TempTree& state) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::unique_ptr<Journal> j = OpenJournal(state);
    TempTree tree;
    if (j) RecordRun(*j, {{tree.Write("b.txt", kProseGbk), Bom8(kProseUtf8)}});
    ::_exit(j != nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void OverwriteFrom(const std::string& path, std::size_t at, std::size_t count) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  const std::string bytes(count, '\x5a');
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Whether this file system's change times tell apart two changes some milliseconds
// apart. Where they do not (times of a second), no seal is kept at all, which the
// damage tests of the journal cover; what these tests look for cannot be seen there.
bool TimesTellApart(const TempTree& dir) {
  const std::string probe = dir.Write("probe", "a");
  const platform::PathStatus first = platform::StatusOf(probe);
  ::usleep(20000);
  dir.Write("probe", "b");
  return platform::StatusOf(probe).changed != first.changed;
}

#define SKIP_WHERE_TIMES_ARE_COARSE(dir)                                            \
  if (!TimesTellApart(dir)) {                                                       \
    GTEST_SKIP() << "this file system's change times are too coarse for a seal"; \
  }

struct Breach {
  const char* name;
  // `open`: a session to keep open until the seal has been read.
  std::function<void(const TempTree& state, const std::string& db,
                     std::unique_ptr<Journal>* open)>
      apply;
};

TEST(JournalSeal, HoldsOnlyUntilSomethingWritesTheDatabase) {
  {
    TempTree probe;
    SKIP_WHERE_TIMES_ARE_COARSE(probe);
  }
  const std::vector<Breach> breaches = {
      {"nothing", nullptr},
      {"written through SQLite by another program",
       [](const TempTree&, const std::string& db, std::unique_ptr<Journal>*) {
         sqlite3* h = nullptr;
         ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(h, "UPDATE runs SET target = 'GBK'", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(h);
       }},
      // The same size and modification time as before: only the change time tells.
      {"one byte overwritten, its time put back",
       [](const TempTree&, const std::string& db, std::unique_ptr<Journal>*) {
         const std::optional<platform::FileTime> time = platform::ModificationTime(db);
         ASSERT_TRUE(time);
         OverwriteFrom(db, 5000, 1);
         ASSERT_TRUE(platform::SetModificationTime(db, *time));
       }},
      {"a session that is open now",
       [](const TempTree& state, const std::string&, std::unique_ptr<Journal>* open) {
         *open = OpenJournal(state);
         ASSERT_NE(*open, nullptr);
       }},
      // The second one closes cleanly, but the first still has the database open.
      {"two sessions, the second closed",
       [](const TempTree& state, const std::string&, std::unique_ptr<Journal>* open) {
         *open = OpenJournal(state);
         ASSERT_NE(*open, nullptr);
         ASSERT_NE(OpenJournal(state), nullptr);
       }},
      {"a session that died after writing",
       [](const TempTree& state, const std::string&, std::unique_ptr<Journal>*) {
         DieWhileWriting(state);
       }},
      // What it wrote is still in the log beside the database, not in the file.
      {"a session that died after writing, the seal put back",
       [](const TempTree& state, const std::string& db, std::unique_ptr<Journal>*) {
         const std::string kept = ReadAll(db + ".sealed");
         DieWhileWriting(state);
         ASSERT_FALSE(std::filesystem::exists(db + ".sealed"));
         std::ofstream(db + ".sealed", std::ios::binary) << kept;
       }},
      {"the seal itself cut short",
       [](const TempTree&, const std::string& db, std::unique_ptr<Journal>*) {
         ASSERT_EQ(::truncate((db + ".sealed").c_str(), 10), 0);
       }},
  };
  for (const Breach& breach : breaches) {
    SCOPED_TRACE(breach.name);
    TempTree state;
    TempTree tree;
    {
      std::unique_ptr<Journal> j = OpenJournal(state);
      ASSERT_NE(j, nullptr);
      RecordRun(*j, {{tree.Write("a.txt", kProseGbk), Bom8(kProseUtf8)}});
    }
    const std::string db = state.Path("txtenc/journal.db");
    ASSERT_TRUE(ReadSeal(db));  // closed cleanly
    if (!breach.apply) continue;
    std::unique_ptr<Journal> open;
    breach.apply(state, db, &open);
    EXPECT_FALSE(ReadSeal(db));
  }
}

// Each open under the seal counts; past the bound of opens or of time the check runs
// again, and finds damage the seal could not see (here the seal is forged to match
// the damaged file, as a failing disk would leave it).
TEST(JournalSeal, TheWholeCheckComesBackAfterItsBound) {
  TempTree state;
  SKIP_WHERE_TIMES_ARE_COARSE(state);
  const std::string db = state.Path("txtenc/journal.db");
  { ASSERT_NE(OpenJournal(state), nullptr); }
  std::optional<SealState> seal = ReadSeal(db);
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->opensSince, 0);
  for (int open = 1; open <= kOpensBetweenChecks; ++open) {
    { ASSERT_NE(OpenJournal(state), nullptr); }
    seal = ReadSeal(db);
    ASSERT_TRUE(seal);
    EXPECT_EQ(seal->opensSince, open);
  }
  { ASSERT_NE(OpenJournal(state), nullptr); }  // checked whole
  seal = ReadSeal(db);
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->opensSince, 0);

  struct Case {
    const char* name;
    SealState forged;
    bool checked;
  };
  const std::vector<Case> cases = {
      {"a recent check", {Now(), 0}, false},
      {"as many opens as the bound", {Now(), kOpensBetweenChecks}, true},
      {"a check a day ago", {Now() - kSecondsBetweenChecks, 0}, true},
      {"a check in the future (a clock set back)", {Now() + 3600, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree fresh;
    const std::string path = fresh.Path("txtenc/journal.db");
    { ASSERT_NE(OpenJournal(fresh), nullptr); }
    Seal(path, c.forged);
    ASSERT_EQ(ReadSeal(path), c.forged);
    { ASSERT_NE(OpenJournal(fresh), nullptr); }
    seal = ReadSeal(path);
    ASSERT_TRUE(seal);
    EXPECT_EQ(seal->opensSince == 0, c.checked);
    if (!c.checked) continue;
    // The same bound with the file damaged under a matching seal: refused.
    OverwriteFrom(path, 4096 + 8, 64);
    Seal(path, c.forged);
    ASSERT_TRUE(ReadSeal(path));
    std::string error;
    EXPECT_EQ(Journal::Open(path, &error), nullptr);
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  }
}

// A session that opened under the seal and then met damage in what it read leaves
// no seal behind, so the next open checks and refuses.
TEST(JournalSeal, ASessionThatMetDamageIsNotSealed) {
  TempTree state;
  SKIP_WHERE_TIMES_ARE_COARSE(state);
  TempTree tree;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 200; ++i) {
    files.emplace_back(tree.Write("f" + std::to_string(i) + ".txt", kProseGbk), Bom8(kProseUtf8));
  }
  const std::string db = state.Path("txtenc/journal.db");
  std::int64_t run = 0;
  {
    std::unique_ptr<Journal> j = OpenJournal(state);
    ASSERT_NE(j, nullptr);
    run = RecordRun(*j, files);
  }
  ASSERT_TRUE(ReadSeal(db));
  {
    std::unique_ptr<Journal> j = OpenJournal(state);  // the check waits
    ASSERT_NE(j, nullptr);
    // Every page but the first (the schema, already read) overwritten.
    const std::uintmax_t size = std::filesystem::file_size(db);
    OverwriteFrom(db, 4096, static_cast<std::size_t>(size - 4096));
    j->Runs();
    j->FilesToUndo(run);
  }
  EXPECT_FALSE(ReadSeal(db));
  std::string error;
  EXPECT_EQ(Journal::Open(db, &error), nullptr);
}

}  // namespace
}  // namespace txtenc::journal
