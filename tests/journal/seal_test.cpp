// A journal's seal lets a later open leave out the whole-database check only while
// nothing has written the database since a session closed it cleanly: any other
// write, by SQLite or not, by a live session or one that died, breaks it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/seal.h"
#include "platform/file_times.h"
#include "tests/journal/journal_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_tree.h"

namespace txtenc::journal {
namespace {

using namespace txtenc::testing;

struct Breach {
  const char* name;
  // `open`: a session to keep open until the seal has been looked at.
  std::function<void(const TempTree& state, const std::string& db,
                     std::unique_ptr<Journal>* open)>
      apply;
};

TEST(JournalSeal, HoldsOnlyUntilSomethingWritesTheDatabase) {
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
         std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(5000);
         f.put('\x5a');
         f.close();
         ASSERT_TRUE(platform::SetModificationTime(db, *time));
       }},
      {"a session that is open now",
       [](const TempTree& state, const std::string&, std::unique_ptr<Journal>* open) {
         *open = OpenJournal(state);
         ASSERT_NE(*open, nullptr);
       }},
      {"a session that died after writing",
       [](const TempTree& state, const std::string&, std::unique_ptr<Journal>*) {
         const pid_t pid = ::fork();
         if (pid == 0) {
           std::unique_ptr<Journal> j = OpenJournal(state);
           TempTree tree;
           RecordRun(*j, {{tree.Write("b.txt", kProseGbk), Bom8(kProseUtf8)}});
           ::_exit(j != nullptr ? 0 : 1);  // never closed
         }
         int status = 0;
         ASSERT_EQ(::waitpid(pid, &status, 0), pid);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
      EXPECT_FALSE(IsSealed(j->path()));  // a session holds it
      RecordRun(*j, {{tree.Write("a.txt", kProseGbk), Bom8(kProseUtf8)}});
    }
    const std::string db = state.Path("txtenc/journal.db");
    ASSERT_TRUE(IsSealed(db));  // closed cleanly
    if (!breach.apply) continue;
    std::unique_ptr<Journal> open;
    breach.apply(state, db, &open);
    EXPECT_FALSE(IsSealed(db));
  }
}

// A session that opens a journal whose seal is broken checks it whole, and seals it
// again once it closes: a damaged one stays refused, a sound one is opened as before.
TEST(JournalSeal, ABrokenSealMeansTheNextOpenChecksAndSealsAgain) {
  TempTree state;
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  { ASSERT_NE(OpenJournal(state), nullptr); }
  const std::string db = state.Path("txtenc/journal.db");
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE unknown(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);
  ASSERT_FALSE(IsSealed(db));
  {
    std::unique_ptr<Journal> j = OpenJournal(state);
    ASSERT_NE(j, nullptr);
    RecordRun(*j, {{a, Bom8(kProseUtf8)}});
  }
  EXPECT_TRUE(IsSealed(db));
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->Runs().size(), 1u);
}

}  // namespace
}  // namespace txtenc::journal
