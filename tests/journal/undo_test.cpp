// Taking a run back: byte for byte where the file still holds what the run wrote,
// left alone (and said so) everywhere else.
#include "journal/undo.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "tests/journal/journal_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_tree.h"

namespace txtenc::journal {
namespace {

using namespace txtenc::testing;

struct Heard {
  std::vector<std::pair<std::string, FileVerdict>> files;
  auto Listener() {
    return
        [this](const std::string& path, FileVerdict verdict) { files.emplace_back(path, verdict); };
  }
};

UndoResult Undo(Journal& j, Heard& heard, std::optional<std::int64_t> run = std::nullopt) {
  std::atomic<bool> stop{false};
  return UndoRun(j, run, stop, heard.Listener());
}

TEST(Undo, PutsBackEveryUntouchedFileWithItsModeAndLeavesTheEditedOne) {
  TempTree state;
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  const std::string b = tree.Write("sub/b.txt", kShortGbk);
  const std::string c = tree.Write("c.txt", "");
  ASSERT_EQ(::chmod(b.c_str(), 0640), 0);
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  const std::int64_t run =
      RecordRun(*j, {{a, Bom8(kProseUtf8)}, {b, Bom8(kShortUtf8)}, {c, "\xEF\xBB\xBF"}});
  tree.Write("c.txt", "edited after the run");

  Heard heard;
  const UndoResult result = Undo(*j, heard);
  EXPECT_EQ(result.outcome, UndoOutcome::kSomeLeftAlone);
  EXPECT_EQ(result.run, run);
  EXPECT_EQ(result.putBack, 2);
  EXPECT_EQ(result.leftAlone, 1);
  const std::vector<std::pair<std::string, FileVerdict>> newestFirst = {
      {c, FileVerdict::kChangedSince}, {b, FileVerdict::kRestored}, {a, FileVerdict::kRestored}};
  EXPECT_EQ(heard.files, newestFirst);
  EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk));
  EXPECT_EQ(Hex(ReadAll(b)), Hex(kShortGbk));
  EXPECT_EQ(StatOf(b).st_mode & 07777, 0640u);
  EXPECT_EQ(ReadAll(c), "edited after the run");
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  // Undone in part: the file left alone can be tried again.
  EXPECT_FALSE(j->Runs().at(0).undone);
  EXPECT_TRUE(j->Runs().at(0).partlyUndone);
  EXPECT_EQ(j->Runs().at(0).filesLeft, 1);

  // Not by default (that is for runs not undone at all); by its number, only the file
  // left, with the same checks: still changed, it is left alone again, and a file
  // already put back is not touched even when it holds the run's bytes once more.
  tree.Write("a.txt", Bom8(kProseUtf8));
  {
    Heard again;
    EXPECT_EQ(Undo(*j, again).outcome, UndoOutcome::kNothingToUndo);
    EXPECT_TRUE(again.files.empty());
    const UndoResult retried = Undo(*j, again, run);
    EXPECT_EQ(retried.outcome, UndoOutcome::kSomeLeftAlone);
    EXPECT_EQ(retried.putBack + retried.leftAlone, 1);
    EXPECT_EQ(again.files,
              (std::vector<std::pair<std::string, FileVerdict>>{{c, FileVerdict::kChangedSince}}));
    EXPECT_EQ(ReadAll(c), "edited after the run");
    EXPECT_TRUE(j->Runs().at(0).partlyUndone);
  }
  // Once the cause is mended (the file holds what the run wrote again), the retry
  // puts it back, and only then is the run undone.
  tree.Write("c.txt", "\xEF\xBB\xBF");
  {
    Heard again;
    EXPECT_EQ(Undo(*j, again, run).outcome, UndoOutcome::kAllPutBack);
    EXPECT_EQ(ReadAll(c), "");
    EXPECT_TRUE(j->Runs().at(0).undone);
    EXPECT_EQ(j->Runs().at(0).filesLeft, 0);
  }
  EXPECT_EQ(Hex(ReadAll(a)), Hex(Bom8(kProseUtf8)));

  // Once undone, the run is not taken back twice, by default or by its number.
  for (std::optional<std::int64_t> which : {std::optional<std::int64_t>(), std::optional(run)}) {
    Heard again;
    EXPECT_EQ(Undo(*j, again, which).outcome, UndoOutcome::kNothingToUndo);
    EXPECT_TRUE(again.files.empty());
    EXPECT_EQ(Hex(ReadAll(a)), Hex(Bom8(kProseUtf8)));
  }
}

TEST(Undo, EachReasonToLeaveAFileAlone) {
  TempTree state;
  TempTree tree;
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  struct Case {
    const char* name;
    void (*afterRun)(const TempTree& tree, const std::string& path);
    FileVerdict verdict;
  };
  const Case cases[] = {
      {"changed.txt", [](const TempTree& t, const std::string&) { t.Write("changed.txt", "x"); },
       FileVerdict::kChangedSince},
      {"missing.txt", [](const TempTree&, const std::string& p) { ::unlink(p.c_str()); },
       FileVerdict::kMissing},
      {"folder.txt",
       [](const TempTree& t, const std::string& p) {
         ::unlink(p.c_str());
         t.MakeFolder("folder.txt");
       },
       FileVerdict::kNotRegular},
      {"link.txt",
       [](const TempTree& t, const std::string& p) {
         // Even a link to a file holding exactly what the run wrote is not followed.
         t.Write("elsewhere.txt", Bom8(kShortUtf8));
         ::unlink(p.c_str());
         t.Link("link.txt", t.Path("elsewhere.txt"));
       },
       FileVerdict::kNotRegular},
      {"back.txt", [](const TempTree& t, const std::string&) { t.Write("back.txt", kShortGbk); },
       FileVerdict::kAlreadyOriginal},
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const Case& c : cases) files.emplace_back(tree.Write(c.name, kShortGbk), Bom8(kShortUtf8));
  RecordRun(*j, files);
  for (const Case& c : cases) c.afterRun(tree, tree.Path(c.name));

  Heard heard;
  const UndoResult result = Undo(*j, heard);
  EXPECT_EQ(result.outcome, UndoOutcome::kSomeLeftAlone);
  EXPECT_EQ(result.putBack, 1);
  EXPECT_EQ(result.leftAlone, 4);
  std::map<std::string, FileVerdict> verdicts(heard.files.begin(), heard.files.end());
  for (const Case& c : cases) EXPECT_EQ(verdicts[tree.Path(c.name)], c.verdict) << c.name;
  EXPECT_EQ(ReadAll(tree.Path("changed.txt")), "x");
  EXPECT_EQ(Hex(ReadAll(tree.Path("elsewhere.txt"))), Hex(Bom8(kShortUtf8)));
  EXPECT_FALSE(IsPutBack(FileVerdict::kChangedSince));
  EXPECT_TRUE(IsPutBack(FileVerdict::kAlreadyOriginal));
}

TEST(Undo, ADamagedOriginalIsNeverWritten) {
  TempTree state;
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  RecordRun(*j, {{a, Bom8(kProseUtf8)}});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(state.Path("txtenc/journal.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  // Same length, other bytes: the frame no longer gives the original back.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE files SET original = zeroblob(length(original))", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Heard heard;
  EXPECT_EQ(Undo(*j, heard).outcome, UndoOutcome::kSomeLeftAlone);
  ASSERT_EQ(heard.files.size(), 1u);
  EXPECT_EQ(heard.files[0].second, FileVerdict::kDamaged);
  EXPECT_EQ(Hex(ReadAll(a)), Hex(Bom8(kProseUtf8)));
}

// Originals kept by groups live in the run's pack beside the database, each in a
// frame of its own or (held by the run) in one frame shared by the group: a pack
// that was overwritten or cut short, or a record that points past its shared frame,
// is caught, and nothing is written.
TEST(Undo, AnOriginalFromADamagedOrShortPackIsNeverWritten) {
  enum class Damage { kNone, kOverwritten, kCutShort, kGone, kPastTheFrame, kShifted };
  for (const bool held : {false, true})
  for (const Damage damage : {Damage::kNone, Damage::kOverwritten, Damage::kCutShort,
                              Damage::kGone, Damage::kPastTheFrame, Damage::kShifted}) {
    SCOPED_TRACE(held ? "one shared frame" : "a frame each");
    TempTree state;
    TempTree tree;
    const std::string a = tree.Write("a.txt", kProseGbk);
    const std::string b = tree.Write("b.txt", kShortGbk);
    std::unique_ptr<Journal> j = OpenJournal(state);
    ASSERT_NE(j, nullptr);
    const std::int64_t run =
        RecordGroup(*j, {{a, Bom8(kProseUtf8)}, {b, Bom8(kShortUtf8)}}, held);
    const std::string pack = state.Path("txtenc/originals/" + std::to_string(run) + ".zst");
    const std::string packed = ReadAll(pack);
    ASSERT_FALSE(packed.empty());
    switch (damage) {
      case Damage::kNone:
        break;
      case Damage::kOverwritten:
        state.Write("txtenc/originals/" + std::to_string(run) + ".zst",
                    std::string(packed.size(), '\0'));
        break;
      case Damage::kCutShort:
        ASSERT_EQ(::truncate(pack.c_str(), static_cast<off_t>(packed.size() / 2)), 0);
        break;
      case Damage::kGone:
        ASSERT_EQ(::unlink(pack.c_str()), 0);
        break;
      case Damage::kPastTheFrame:
      case Damage::kShifted: {
        // Past the frame: each record's original starts past its frame's bytes (or,
        // a frame each, the frame is said to be longer than the pack). Shifted by a
        // byte: a's original is sliced one byte late but within the frame, which only
        // its hash tells (a frame each: the frame is read a byte late).
        const bool past = damage == Damage::kPastTheFrame;
        const char* sql = held ? (past ? "UPDATE files SET pack_skip = pack_skip + 100000"
                                       : "UPDATE files SET pack_skip = pack_skip + 1")
                               : (past ? "UPDATE files SET pack_length = pack_length + 100000"
                                       : "UPDATE files SET pack_offset = pack_offset + 1");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(state.Path("txtenc/journal.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        break;
      }
    }
    Heard heard;
    const UndoResult result = Undo(*j, heard);
    if (damage == Damage::kNone) {
      EXPECT_EQ(result.outcome, UndoOutcome::kAllPutBack);
      EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk));
      EXPECT_EQ(Hex(ReadAll(b)), Hex(kShortGbk));
      continue;
    }
    EXPECT_EQ(result.outcome, UndoOutcome::kSomeLeftAlone) << static_cast<int>(damage);
    ASSERT_EQ(heard.files.size(), 2u);
    // Newest first: b's frame, the last in the pack, is lost in every case. Cut
    // short, a's frame may still be whole: a then gets its original back.
    EXPECT_EQ(heard.files[0].first, b);
    EXPECT_EQ(heard.files[0].second, FileVerdict::kDamaged) << static_cast<int>(damage);
    EXPECT_EQ(Hex(ReadAll(b)), Hex(Bom8(kShortUtf8)));
    if (damage == Damage::kCutShort) {
      EXPECT_TRUE(ReadAll(a) == kProseGbk || ReadAll(a) == Bom8(kProseUtf8));
    } else {
      EXPECT_EQ(heard.files[1].second, FileVerdict::kDamaged);
      EXPECT_EQ(Hex(ReadAll(a)), Hex(Bom8(kProseUtf8)));
    }
  }
}

TEST(Undo, StoppedMidwayLeavesEveryFileWholeAndCanBeTakenUpAgain) {
  TempTree state;
  TempTree tree;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 6; ++i) {
    files.emplace_back(tree.Write("f" + std::to_string(i) + ".txt", kProseGbk), Bom8(kProseUtf8));
  }
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  const std::int64_t run = RecordRun(*j, files);

  std::atomic<bool> stop{false};
  int heard = 0;
  const UndoResult stopped = UndoRun(*j, std::nullopt, stop, [&](const std::string&, FileVerdict) {
    if (++heard == 2) stop.store(true);
  });
  EXPECT_EQ(stopped.outcome, UndoOutcome::kStopped);
  EXPECT_EQ(heard, 2);
  int original = 0;
  for (const auto& [path, written] : files) {
    const std::string bytes = ReadAll(path);
    EXPECT_TRUE(bytes == kProseGbk || bytes == written) << path;
    original += bytes == kProseGbk;
  }
  EXPECT_EQ(original, 2);
  EXPECT_EQ(Hex(ReadAll(files[5].first)), Hex(kProseGbk));  // newest first
  EXPECT_FALSE(j->Runs().at(0).undone);

  Heard rest;
  const UndoResult resumed = Undo(*j, rest);
  EXPECT_EQ(resumed.outcome, UndoOutcome::kAllPutBack);
  EXPECT_EQ(resumed.run, run);
  EXPECT_EQ(rest.files.size(), 4u);  // the two restored before are not done again
  for (const auto& [path, written] : files) EXPECT_EQ(Hex(ReadAll(path)), Hex(kProseGbk));
}

TEST(Undo, ChoosesTheNewestRunThatChangedSomethingAndRefusesOneStillGoing) {
  TempTree state;
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  const std::int64_t changed = RecordRun(*j, {{a, Bom8(kProseUtf8)}});
  RecordRun(*j, {});  // a later run that found nothing to change
  {
    Heard heard;
    EXPECT_EQ(Undo(*j, heard, changed + 100).outcome, UndoOutcome::kNothingToUndo);
  }
  std::unique_ptr<RunRecorder> going = j->BeginRun(Face::kWindow, tree.root(), "GBK", nullptr);
  ASSERT_NE(going, nullptr);
  {
    Heard heard;
    const UndoResult r = Undo(*j, heard, going->id());
    EXPECT_EQ(r.outcome, UndoOutcome::kStillRunning);
    EXPECT_FALSE(r.message.empty());
  }
  Heard heard;
  const UndoResult r = Undo(*j, heard);
  EXPECT_EQ(r.outcome, UndoOutcome::kAllPutBack);
  EXPECT_EQ(r.run, changed);
  EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk));
}

}  // namespace
}  // namespace txtenc::journal

namespace txtenc::journal {
namespace {

// Undo gives back the modification times of before the run: the files' own, and
// those of the folders the run changed, whichever way the run kept its originals.
TEST(UndoDates, FilesAndTheirFoldersGetBackTheTimesTheyHadBeforeTheRun) {
  using Record = std::int64_t (*)(Journal&, const std::vector<std::pair<std::string, std::string>>&);
  const std::vector<std::pair<const char*, Record>> ways = {
      {"file by file",
       [](Journal& j, const std::vector<std::pair<std::string, std::string>>& files) {
         return RecordRun(j, files);
       }},
      {"by groups",
       [](Journal& j, const std::vector<std::pair<std::string, std::string>>& files) {
         return RecordGroup(j, files);
       }},
      {"by groups, sharing a frame",
       [](Journal& j, const std::vector<std::pair<std::string, std::string>>& files) {
         return RecordGroup(j, files, /*held=*/true);
       }},
  };
  for (const auto& [name, record] : ways) {
    SCOPED_TRACE(name);
    TempTree state;
    TempTree tree;
    const std::string a = tree.Write("notes/a.txt", kProseGbk);
    const std::string b = tree.Write("notes/deep/b.txt", kShortGbk);
    const std::string folder = tree.Path("notes");
    const std::string deep = tree.Path("notes/deep");
    const platform::FileTime aTime{1000000000, 123456789}, bTime{1100000000, 5};
    const platform::FileTime folderTime{1200000000, 42}, deepTime{1300000000, 7};
    ASSERT_TRUE(platform::SetModificationTime(a, aTime));
    ASSERT_TRUE(platform::SetModificationTime(b, bTime));
    ASSERT_TRUE(platform::SetModificationTime(folder, folderTime));
    ASSERT_TRUE(platform::SetModificationTime(deep, deepTime));
    std::unique_ptr<Journal> j = OpenJournal(state);
    ASSERT_NE(j, nullptr);
    const std::int64_t run = record(*j, {{a, Bom8(kProseUtf8)}, {b, Bom8(kShortUtf8)}});
    ASSERT_NE(platform::ModificationTime(a), aTime);
    ASSERT_NE(platform::ModificationTime(folder), folderTime);

    Heard heard;
    EXPECT_EQ(Undo(*j, heard, run).outcome, UndoOutcome::kAllPutBack);
    EXPECT_EQ(Hex(ReadAll(a)), Hex(kProseGbk));
    EXPECT_EQ(platform::ModificationTime(a), aTime);
    EXPECT_EQ(platform::ModificationTime(b), bTime);
    EXPECT_EQ(platform::ModificationTime(folder), folderTime);
    EXPECT_EQ(platform::ModificationTime(deep), deepTime);
  }
}

}  // namespace
}  // namespace txtenc::journal
