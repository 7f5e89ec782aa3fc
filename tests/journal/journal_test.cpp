// The journal's records: where it lives, what it keeps, who cleans up after a run
// that died, two writers at once, and the bounds.
#include "journal/journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "journal/compress.h"
#include "journal/sha256.h"
#include "platform/files.h"
#include "tests/journal/journal_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_tree.h"

namespace txtenc::journal {
namespace {

using namespace txtenc::testing;

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(ToHex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ToHex(Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ToHex(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(ToHex(Sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Compress, RoundTripsAndRefusesDamage) {
  for (const std::string& bytes :
       {std::string(), std::string(kProseGbk), std::string(100000, '\0') + "end"}) {
    const std::optional<std::string> frame = Compress(bytes);
    ASSERT_TRUE(frame);
    EXPECT_EQ(Decompress(*frame, bytes.size()), bytes);
    EXPECT_FALSE(Decompress(*frame, bytes.size() + 1));
  }
  // Pieces in one frame come back one after another, empty ones included.
  const std::vector<std::string_view> pieces = {kProseGbk, "", kShortGbk, kProseGbk};
  std::string joined;
  std::size_t framesEach = 0;  // what a frame each would take
  for (std::string_view piece : pieces) {
    joined += piece;
    framesEach += Compress(piece)->size();
  }
  const std::optional<JoinedFrame> shared = CompressJoined(pieces);
  ASSERT_TRUE(shared);
  EXPECT_EQ(DecompressWhole(shared->bytes(), joined.size()), joined);
  EXPECT_FALSE(DecompressWhole(shared->bytes(), joined.size() - 1));  // states more than allowed
  EXPECT_LT(shared->size(), framesEach);
  const std::optional<JoinedFrame> none = CompressJoined({});
  ASSERT_TRUE(none);
  EXPECT_EQ(DecompressWhole(none->bytes(), 0), std::string());

  std::string frame = *Compress(std::string(kProseUtf8));
  frame[frame.size() / 2] = static_cast<char>(frame[frame.size() / 2] ^ 0x55);
  const std::optional<std::string> damaged = Decompress(frame, kProseUtf8.size());
  EXPECT_TRUE(!damaged || *damaged != kProseUtf8);
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(JournalLocation, StateHomeOrTheHomeFolder) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv state("XDG_STATE_HOME", "/var/state");
    EXPECT_EQ(DefaultJournalPath(), "/var/state/txtenc/journal.db");
  }
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/state"}) {
    ScopedEnv state("XDG_STATE_HOME", ignored);
    EXPECT_EQ(DefaultJournalPath(), "/home/someone/.local/state/txtenc/journal.db");
  }
}

bool HasIndex(sqlite3* db, const char* name) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?", -1,
                         &stmt, nullptr) != SQLITE_OK) {
    return false;
  }
  sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
  const bool found = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
}

TEST(JournalOpen, MakesAPrivateFolderAndAVersionedDatabase) {
  TempTree state;
  ASSERT_EQ(::chmod(state.MakeFolder("txtenc").c_str(), 0755), 0);  // made by hand, open
  {
    std::unique_ptr<Journal> j = OpenJournal(state);
    ASSERT_NE(j, nullptr);
    EXPECT_TRUE(j->Runs().empty());
  }
  EXPECT_EQ(StatOf(state.Path("txtenc")).st_mode & 07777, 0700u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(state.Path("txtenc/journal.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 7);
  sqlite3_finalize(stmt);
  EXPECT_TRUE(HasIndex(db, "files_pending"));
  // A journal of this version made before the index: it is made on the next open.
  ASSERT_EQ(sqlite3_exec(db, "DROP INDEX files_pending", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  { ASSERT_NE(OpenJournal(state), nullptr); }
  ASSERT_EQ(sqlite3_open(state.Path("txtenc/journal.db").c_str(), &db), SQLITE_OK);
  EXPECT_TRUE(HasIndex(db, "files_pending"));
  // A journal from a later version is refused rather than misread.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 8", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::string error;
  EXPECT_EQ(Journal::Open(state.Path("txtenc/journal.db"), &error), nullptr);
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

// A journal written before originals went to packs is upgraded in place: what it
// kept is still undone byte for byte, and later runs use packs beside it.
TEST(JournalOpen, AJournalOfTheFirstVersionIsUpgradedAndKeepsItsOriginals) {
  TempTree state;
  TempTree tree;
  const std::string old = tree.Write("old.txt", kProseGbk);
  const std::string later = tree.Write("later.txt", kShortGbk);
  {
    std::unique_ptr<Journal> j = OpenJournal(state);
    ASSERT_NE(j, nullptr);
    RecordRun(*j, {{old, Bom8(kProseUtf8)}});
  }
  // Back to the first version's tables.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(state.Path("txtenc/journal.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "ALTER TABLE files DROP COLUMN pack_offset; "
                         "ALTER TABLE files DROP COLUMN pack_length; "
                         "ALTER TABLE files DROP COLUMN folder_device; "
                         "ALTER TABLE files DROP COLUMN folder_inode; "
                         "ALTER TABLE files DROP COLUMN folder_fs; "
                         "ALTER TABLE files DROP COLUMN pack_skip; "
                         "ALTER TABLE runs DROP COLUMN dropped_ms; "
                         "ALTER TABLE runs DROP COLUMN dropped_files; "
                         "DROP TABLE run_folders; DROP TABLE temporary_folders; "
                         "DROP INDEX files_pending; "
                         "PRAGMA user_version = 1",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  ASSERT_EQ(sqlite3_open(state.Path("txtenc/journal.db").c_str(), &db), SQLITE_OK);
  EXPECT_TRUE(HasIndex(db, "files_pending"));
  sqlite3_close(db);
  const std::int64_t laterRun = RecordGroup(*j, {{later, Bom8(kShortUtf8)}});
  ASSERT_EQ(j->Runs().size(), 2u);
  for (const RunInfo& run : j->Runs()) {
    const std::vector<FileToUndo> rows = j->FilesToUndo(run.id);
    ASSERT_EQ(rows.size(), 1u);
    const std::optional<FileRecord> record = j->LoadFile(rows[0].rowId);
    ASSERT_TRUE(record && record->originalIntact);
    EXPECT_EQ(Hex(record->original), Hex(run.id == laterRun ? kShortGbk : kProseGbk));
  }
}

// Originals a group could not put in the run's pack are not kept, and the caller is
// told why (the run then leaves those files alone).
TEST(JournalGroups, AGroupWhosePackCannotBeWrittenIsRefused) {
  TempTree state;
  TempTree tree;
  const std::vector<std::string> list = {tree.Write("f.txt", kProseGbk)};
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  // Something that is not a file stands where the first run's pack would go.
  state.MakeFolder("txtenc/originals/1.zst");
  std::unique_ptr<RunRecorder> run = j->BeginRun(Face::kCommandLine, tree.root(), "UTF-8", nullptr);
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(run->id(), 1);
  const std::optional<std::string> temp = TemporaryBeside(*run, list[0]);
  ASSERT_TRUE(temp);
  tree.Write(temp->substr(tree.root().size() + 1), Bom8(kProseUtf8));
  const platform::FileRead before = platform::ReadRegularFile(list[0]);
  const GroupEntry entry{list[0], *temp, before.identity, {}, 0, nullptr, {}};
  std::vector<std::int64_t> rows;
  std::string error;
  EXPECT_FALSE(run->KeepGroup(std::span<const GroupEntry>(&entry, 1), &rows, &error));
  EXPECT_NE(error.find("originals"), std::string::npos) << error;
  run->Finish(Outcome::kFinished);
  // It changed nothing: neither it nor its pack is kept.
  EXPECT_TRUE(j->Runs().empty());
  EXPECT_TRUE(tree.Find(".txtenc-").size() == 1u);  // the caller's own temporary
}

TEST(JournalOpen, FailsWithOneLineWhereNothingCanBeMade) {
  TempTree state;
  state.Write("file", "a regular file, so nothing can be made below it, not even by root");
  for (const std::string& path : {state.Path("file/txtenc/journal.db"), std::string()}) {
    std::string error;
    EXPECT_EQ(Journal::Open(path, &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(JournalRecords, ARunKeepsEachReplacedFileAndItsOutcome) {
  TempTree state;
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  const std::string b = tree.Write("b.txt", kShortGbk);
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  const std::int64_t first = RecordRun(*j, {{a, Bom8(kProseUtf8)}, {b, Bom8(kShortUtf8)}});
  const std::int64_t second = RecordRun(*j, {}, Outcome::kStopped);
  EXPECT_GT(second, first);
  // A run that changed nothing has nothing to undo: it is not kept.
  const std::vector<RunInfo> runs = j->Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].id, first);
  EXPECT_EQ(runs[0].outcome, Outcome::kFinished);
  EXPECT_EQ(runs[0].filesChanged, 2);
  EXPECT_EQ(runs[0].folder, tree.root());
  EXPECT_EQ(runs[0].target, "UTF-8");
  EXPECT_EQ(runs[0].face, Face::kCommandLine);
  EXPECT_GT(runs[0].endedMs, 0);
  EXPECT_GE(runs[0].endedMs, runs[0].startedMs);
  // Newest first, each with its original.
  const std::vector<FileToUndo> rows = j->FilesToUndo(first);
  ASSERT_EQ(rows.size(), 2u);
  const std::optional<FileRecord> last = j->LoadFile(rows[0].rowId);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->path, b);
  EXPECT_TRUE(last->originalIntact);
  EXPECT_EQ(Hex(last->original), Hex(kShortGbk));
  EXPECT_EQ(last->writtenHash, Sha256(Bom8(kShortUtf8)));
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

TEST(JournalRecords, AFileTheJournalCannotKeepIsNotReplaced) {
  TempTree state;
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  std::string error;
  std::unique_ptr<RunRecorder> run = j->BeginRun(Face::kWindow, tree.root(), "UTF-8", &error);
  ASSERT_NE(run, nullptr);
  // The file changes between the run's read and the replacement: its identity no
  // longer matches, so nothing is kept and nothing replaced.
  platform::FileRead before = platform::ReadRegularFile(a);
  tree.Write("a.txt", "edited meanwhile");
  EXPECT_FALSE(ReplaceKeepingOriginal(run.get(), a, "new", &before.identity, &error));
  EXPECT_EQ(ReadAll(a), "edited meanwhile");
  run->Finish(Outcome::kFinished);
  EXPECT_TRUE(j->Runs().empty());  // it changed nothing: not kept
}

// Runs `body` in a child process and returns how the child ended.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(JournalCleanUp, TheTemporaryOfARunKilledBeforeItsRenameIsRemovedAndNothingElse) {
  TempTree state;
  TempTree tree;
  const std::string a = tree.Write("a.txt", kProseGbk);
  const std::string b = tree.Write("b.txt", kShortGbk);
  const std::string stranger = tree.Write(".txtenc-NotOurs", "a file no run recorded");
  const int status = InChild([&] {
    std::unique_ptr<Journal> j = OpenJournal(state);
    std::unique_ptr<RunRecorder> run =
        j->BeginRun(Face::kCommandLine, tree.root(), "UTF-8", nullptr);
    const platform::FileRead first = platform::ReadRegularFile(a);
    if (!ReplaceKeepingOriginal(run.get(), a, Bom8(kProseUtf8), &first.identity)) ::_exit(3);
    // Killed with the second file's temporary complete and not yet renamed.
    platform::SetBeforeReplaceHookForTesting([](const std::string&) {
      ::raise(SIGKILL);
      return false;
    });
    const platform::FileRead second = platform::ReadRegularFile(b);
    (void)ReplaceKeepingOriginal(run.get(), b, Bom8(kShortUtf8), &second.identity);
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_EQ(tree.Find(".txtenc-").size(), 2u);  // ours and the stranger

  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(tree.Find(".txtenc-"), std::vector<std::string>{stranger});
  const std::vector<RunInfo> runs = j->Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, Outcome::kDied);
  EXPECT_EQ(runs[0].endedMs, 0);
  // The second file was never renamed over: only the first counts as changed.
  EXPECT_EQ(runs[0].filesChanged, 1);
  EXPECT_EQ(Hex(ReadAll(b)), Hex(kShortGbk));
  EXPECT_EQ(Hex(ReadAll(a)), Hex(Bom8(kProseUtf8)));
}

// A live session is never cleaned up after, even when its lock file was removed by
// hand (its process then tells that it lives).
TEST(JournalCleanUp, ALiveSessionsTemporariesAndRunAreLeftAlone) {
  for (const bool lockFileRemoved : {false, true}) {
    SCOPED_TRACE(lockFileRemoved);
    TempTree state;
    TempTree tree;
    std::unique_ptr<Journal> live = OpenJournal(state);
    ASSERT_NE(live, nullptr);
    std::unique_ptr<RunRecorder> run = live->BeginRun(Face::kWindow, tree.root(), "GBK", nullptr);
    ASSERT_NE(run, nullptr);
    const std::string temp = tree.Path(".txtenc-InHand");
    ASSERT_TRUE(live->NoteTemporary(temp));
    tree.Write(".txtenc-InHand", "being written");
    if (lockFileRemoved) {
      for (const std::string& p : state.Find("")) {
        if (p.find("/sessions/") != std::string::npos) {
          ASSERT_EQ(::unlink(p.c_str()), 0);
        }
      }
    }

    std::unique_ptr<Journal> other = OpenJournal(state);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ReadAll(temp), "being written");
    EXPECT_TRUE(other->IsRunGoing(run->id()));
    EXPECT_EQ(other->Runs().at(0).outcome, Outcome::kRunning);
    run->Finish(Outcome::kFinished);
    EXPECT_FALSE(other->IsRunGoing(run->id()));
  }
}

// The first folder a run notes for its temporaries brings those of the files ahead
// into the same commit, in every form a worker may ask for them (as listed, or as
// its open folder names it: the real path), so that the next workers need no commit
// of their own; a folder never noted still does.
TEST(JournalGroups, AFolderNotedNotesThoseAheadInEveryForm) {
  TempTree state;
  TempTree tree;
  tree.Write("real/x.txt", kShortGbk);
  tree.Link("via", tree.Path("real"));
  const std::vector<std::string> list = {tree.Write("a/f.txt", kShortGbk),
                                         tree.Write("b/g.txt", kShortGbk),
                                         tree.Path("via/x.txt")};
  tree.Write("later/h.txt", kShortGbk);
  journal::Limits limits;
  limits.busyTimeoutMs = 50;
  std::unique_ptr<Journal> j = OpenJournal(state, limits);
  ASSERT_NE(j, nullptr);
  std::unique_ptr<RunRecorder> run = j->BeginRun(Face::kCommandLine, tree.root(), "UTF-8", nullptr);
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->ReadyForTemporaryIn(tree.Path("a"), FoldersAhead{&list, list.size()}));
  // From here on another process holds the journal: no commit can be made.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(state.Path("txtenc/journal.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const std::string& folder :
       {tree.Path("a"), tree.Path("b"), tree.Path("via"), tree.Path("real")}) {
    EXPECT_TRUE(run->ReadyForTemporaryIn(folder)) << folder;
  }
  EXPECT_FALSE(run->ReadyForTemporaryIn(tree.Path("later")));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(run->ReadyForTemporaryIn(tree.Path("later")));
  run->Finish(Outcome::kFinished);
}

// A run that makes its temporaries ahead and renames them a group at a time.
TEST(JournalGroups, FoldersNotedAndAGroupKeptInOneGo) {
  TempTree state;
  TempTree tree;
  std::vector<std::string> list;
  for (int i = 0; i < 5; ++i)
    list.push_back(
        tree.Write("d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".txt", kProseGbk));
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  std::unique_ptr<RunRecorder> run = j->BeginRun(Face::kCommandLine, tree.root(), "UTF-8", nullptr);
  ASSERT_NE(run, nullptr);
  std::vector<GroupEntry> group;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::optional<std::string> temp = TemporaryBeside(*run, list[i]);
    ASSERT_TRUE(temp);
    EXPECT_TRUE(run->ReadyForTemporaryIn(platform::FolderOf(list[i])));  // and again
    const platform::FileRead before = platform::ReadRegularFile(list[i]);
    tree.Write(temp->substr(tree.root().size() + 1), Bom8(kProseUtf8));
    // The new bytes' hash given by the caller, or (every other file) read back.
    const bool given = i % 2 == 0;
    group.push_back(GroupEntry{list[i], *temp, before.identity,
                               given ? Sha256(Bom8(kProseUtf8)) : std::string(),
                               given ? static_cast<std::int64_t>(Bom8(kProseUtf8).size()) : 0,
                               nullptr, {}});
  }
  // The last file changes after it was read: the whole group is refused.
  tree.Write(list.back().substr(tree.root().size() + 1), "changed");
  std::vector<std::int64_t> rows;
  EXPECT_FALSE(run->KeepGroup(group, &rows));
  ::unlink(group.back().temporaryPath.c_str());
  group.pop_back();
  ASSERT_TRUE(run->KeepGroup(group, &rows));
  ASSERT_EQ(rows.size(), group.size());
  for (std::size_t i = 0; i < group.size(); ++i) {
    ASSERT_EQ(::rename(group[i].temporaryPath.c_str(), group[i].path.c_str()), 0);
    run->AfterGroupReplace(rows[i], true,
                           platform::ReadRegularFile(group[i].path).identity);
  }
  run->Finish(Outcome::kFinished);
  EXPECT_EQ(j->Runs().at(0).filesChanged, 4);
  const std::vector<FileToUndo> rowsNewestFirst = j->FilesToUndo(run->id());
  ASSERT_EQ(rowsNewestFirst.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    const std::optional<FileRecord> record = j->LoadFile(rowsNewestFirst[3 - k].rowId);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, list[k]);
    EXPECT_EQ(Hex(record->original), Hex(kProseGbk));
    EXPECT_EQ(record->writtenHash, Sha256(Bom8(kProseUtf8))) << k;
  }
}

// Originals a run holds share one frame up to what a frame may take; one past it
// gets a frame of its own, and each comes back whole.
TEST(JournalGroups, HeldOriginalsShareAFrameUpToItsLimit) {
  TempTree state;
  TempTree tree;
  // Two originals that fit in a frame together, and a third that would not: text that
  // does not repeat within a window, so that it is not all in one match.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> originals;
  const std::size_t size = kJoinedFrameLimit / 2 - 1024;
  for (int f = 0; f < 3; ++f) {
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(f);
    for (char& c : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>('a' + x % 26);
    }
    originals.push_back(bytes);
    files.emplace_back(tree.Write("f" + std::to_string(f) + ".txt", bytes), "new");
  }
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  const std::int64_t run = RecordGroup(*j, files, /*held=*/true);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(state.Path("txtenc/journal.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT pack_skip IS NOT NULL FROM files ORDER BY seq", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  std::vector<int> shared;
  while (sqlite3_step(stmt) == SQLITE_ROW) shared.push_back(sqlite3_column_int(stmt, 0));
  sqlite3_finalize(stmt);
  EXPECT_EQ(shared, (std::vector<int>{1, 1, 0}));
  // The run counts at least the pack it wrote against the journal's bound.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT stored_bytes FROM runs", -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const std::int64_t stored = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  EXPECT_GE(stored, static_cast<std::int64_t>(
                        ReadAll(state.Path("txtenc/originals/" + std::to_string(run) + ".zst"))
                            .size()));
  sqlite3_close(db);
  const std::vector<FileToUndo> rows = j->FilesToUndo(run);
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const std::optional<FileRecord> record = j->LoadFile(rows[2 - k].rowId);
    ASSERT_TRUE(record && record->originalIntact) << k;
    EXPECT_TRUE(record->original == originals[k]) << k;
  }
}

TEST(JournalGroups, TemporariesMadeAheadByARunThatDiedAreRemoved) {
  TempTree state;
  TempTree tree;
  std::vector<std::string> list;
  for (int i = 0; i < 3; ++i)
    list.push_back(tree.Write("f" + std::to_string(i) + ".txt", kShortGbk));
  const int status = InChild([&] {
    std::unique_ptr<Journal> j = OpenJournal(state);
    std::unique_ptr<RunRecorder> run =
        j->BeginRun(Face::kCommandLine, tree.root(), "UTF-8", nullptr);
    for (std::size_t i = 0; i < 2; ++i) {
      const std::optional<std::string> temp = TemporaryBeside(*run, list[i]);
      if (!temp) ::_exit(3);
      tree.Write(temp->substr(tree.root().size() + 1), "half written");
    }
    ::raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_EQ(tree.Find(".txtenc-").size(), 2u);
  std::unique_ptr<Journal> j = OpenJournal(state);
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  // It died before it replaced any file: nothing to undo, so it is not kept.
  EXPECT_TRUE(j->Runs().empty());
  for (const std::string& path : list) EXPECT_EQ(Hex(ReadAll(path)), Hex(kShortGbk));
}

// The folders a group notes ahead cover temporaries made there later without a note
// of their own. Those a dead run left wait while someone makes temporaries in that
// folder (they may be that one's), and go at a later cleanup; nothing else there goes.
TEST(JournalGroups, TemporariesLeftInAFolderNotedAheadGoOnceNoOneWorksThere) {
  TempTree state;
  TempTree tree;
  const std::vector<std::string> list = {tree.Write("a/f.txt", kShortGbk),
                                         tree.Write("b/g.txt", kShortGbk)};
  const std::string keep = tree.Write("b/.txtenc-notes.txt", "the user's own");
  const int status = InChild([&] {
    std::unique_ptr<Journal> j = OpenJournal(state);
    std::unique_ptr<RunRecorder> run =
        j->BeginRun(Face::kCommandLine, tree.root(), "UTF-8", nullptr);
    const std::optional<std::string> temp = TemporaryBeside(*run, list[0]);
    if (!temp) ::_exit(3);
    tree.Write(temp->substr(tree.root().size() + 1), Bom8(kShortUtf8));
    const GroupEntry entry{list[0], *temp, platform::ReadRegularFile(list[0]).identity, {}, 0,
                           nullptr, {}};
    std::vector<std::int64_t> rows;
    if (!run->KeepGroup(std::span<const GroupEntry>(&entry, 1), &rows, nullptr,
                        FoldersAhead{&list, list.size()})) {
      ::_exit(4);
    }
    // Made in b, noted only by the group's commit.
    for (int k = 0; k < 2; ++k) tree.Write("b/" + platform::NewTemporaryName(), "half written");
    ::raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_EQ(tree.Find(".txtenc-").size(), 4u);  // a's, b's two and the user's file
  {
    // Someone makes a temporary in b now.
    const std::shared_ptr<platform::OpenFolder> b = platform::OpenFolder::Open(tree.Path("b"));
    ASSERT_TRUE(b && platform::ShareFolderForTemporaries(b->fd()));
    ASSERT_NE(OpenJournal(state), nullptr);
    EXPECT_EQ(tree.Find(".txtenc-").size(), 3u);  // a's went
  }
  ASSERT_NE(OpenJournal(state), nullptr);
  EXPECT_EQ(tree.Find(".txtenc-"), std::vector<std::string>{keep});
  EXPECT_EQ(ReadAll(keep), "the user's own");
  for (const std::string& path : list) EXPECT_EQ(Hex(ReadAll(path)), Hex(kShortGbk));
}

TEST(JournalConcurrency, TwoProcessesRecordAtOnce) {
  TempTree state;
  TempTree tree;
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    tree.Write("one/f" + std::to_string(i) + ".txt", kProseGbk);
    tree.Write("two/f" + std::to_string(i) + ".txt", kShortGbk);
  }
  { ASSERT_NE(OpenJournal(state), nullptr); }  // both children find the schema made
  std::vector<pid_t> children;
  for (const char* sub : {"one", "two"}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::unique_ptr<Journal> j = OpenJournal(state);
      if (!j) ::_exit(2);
      std::vector<std::pair<std::string, std::string>> files;
      for (int i = 0; i < kFiles; ++i) {
        files.emplace_back(tree.Path(std::string(sub) + "/f" + std::to_string(i) + ".txt"),
                           "converted " + std::to_string(i));
      }
      ::_exit(RecordRun(*j, files) > 0 && !::testing::Test::HasFailure() ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::unique_ptr<Journal> j = OpenJournal(state);
  ASSERT_NE(j, nullptr);
  const std::vector<RunInfo> runs = j->Runs();
  ASSERT_EQ(runs.size(), 2u);
  for (const RunInfo& run : runs) {
    EXPECT_EQ(run.outcome, Outcome::kFinished);
    EXPECT_EQ(run.filesChanged, kFiles);
  }
}

// The numbers of the runs whose originals are kept, newest first.
std::vector<std::int64_t> Kept(Journal& j) {
  std::vector<std::int64_t> ids;
  for (const RunInfo& run : j.Runs()) {
    if (run.droppedMs == 0) ids.push_back(run.id);
  }
  return ids;
}

TEST(JournalLimits, TheOldestRunsGoFirstBeyondEitherBound) {
  TempTree state;
  TempTree tree;
  const std::string file = tree.Write("f.txt", "0");
  auto runOnce = [&](Journal& j, int i) {
    return RecordRun(j, {{file, std::string(2000, static_cast<char>('a' + i))}});
  };
  {
    std::unique_ptr<Journal> j = OpenJournal(state, Limits{std::int64_t{1} << 30, 3});
    ASSERT_NE(j, nullptr);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(runOnce(*j, i));
    EXPECT_EQ(Kept(*j), (std::vector<std::int64_t>{ids[4], ids[3], ids[2]}));
    EXPECT_TRUE(j->FilesToUndo(ids[0]).empty());  // its originals went with it
    // The runs dropped stay as notes, saying so and how many files they had changed.
    const std::vector<RunInfo> runs = j->Runs();
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[4].id, ids[0]);
    EXPECT_GT(runs[4].droppedMs, 0);
    EXPECT_EQ(runs[4].filesChanged, 1);
    // A run kept by groups takes its pack with it when it goes.
    const std::int64_t grouped = RecordGroup(*j, {{file, "grouped"}});
    const std::string pack = state.Path("txtenc/originals/" + std::to_string(grouped) + ".zst");
    EXPECT_TRUE(platform::PathExists(pack));
    for (int i = 0; i < 3; ++i) runOnce(*j, i);
    EXPECT_TRUE(j->FilesToUndo(grouped).empty());
    EXPECT_FALSE(platform::PathExists(pack));
    // A pack left by a process that ended between dropping its run and removing it
    // goes the next time the journal is opened; the packs of kept runs and anything
    // else in the folder stay.
    const std::int64_t kept = RecordGroup(*j, {{file, "kept"}});
    const std::string keptPack = state.Path("txtenc/originals/" + std::to_string(kept) + ".zst");
    const std::string orphan =
        state.Write("txtenc/originals/" + std::to_string(grouped) + ".zst", "x");
    const std::string other = state.Write("txtenc/originals/notes.txt", "x");
    ASSERT_NE(OpenJournal(state), nullptr);
    EXPECT_FALSE(platform::PathExists(orphan));
    EXPECT_TRUE(platform::PathExists(keptPack));
    EXPECT_TRUE(platform::PathExists(other));
  }
  {
    // By size: each run stores somewhat more than its compressed original.
    const std::int64_t perRun = OpenJournal(state)->Runs().at(0).storedBytes;
    ASSERT_GT(perRun, 0);
    std::unique_ptr<Journal> j = OpenJournal(state, Limits{perRun * 2, 50});
    ASSERT_NE(j, nullptr);
    const std::int64_t newest = runOnce(*j, 6);
    ASSERT_EQ(Kept(*j).size(), 2u);
    EXPECT_EQ(Kept(*j)[0], newest);
  }
  {
    // A run still going is never dropped, even when it alone is over the bound.
    std::unique_ptr<Journal> j = OpenJournal(state, Limits{1, 50});
    std::unique_ptr<RunRecorder> going = j->BeginRun(Face::kWindow, tree.root(), "GBK", nullptr);
    ASSERT_NE(going, nullptr);
    const platform::FileRead before = platform::ReadRegularFile(file);
    ASSERT_TRUE(ReplaceKeepingOriginal(going.get(), file, "x", &before.identity));
    std::unique_ptr<Journal> other = OpenJournal(state, Limits{1, 50});
    other->EnforceLimits();
    EXPECT_EQ(Kept(*other), std::vector<std::int64_t>{going->id()});
  }
}

}  // namespace
}  // namespace txtenc::journal
