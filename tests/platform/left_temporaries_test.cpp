// Leftover temporaries: only this program's names, only plain files, and never while
// anyone is making a temporary in the folder.
#include "platform/left_temporaries.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/open_folder.h"
#include "tests/support/temp_tree.h"

namespace txtenc::platform {
namespace {

using txtenc::testing::TempTree;

// The cases mark out two accepted forms: six letters or digits of either case after the
// dot-prefixed stem, or twelve digits and lower-case letters. Any other length, upper case in the
// twelve-letter form, a missing dot, a trailing dash or an added extension is refused.
TEST(LeftTemporaries, OnlyTheTwoFormsThisProgramMakesAreTemporaryNames) {
  struct Case {
    const char* name;
    bool temporary;
  };
  for (const Case& c : {Case{".txtenc-AbC123", true}, Case{".txtenc-0123456789ab", true},
                        Case{".txtenc-", false}, Case{".txtenc-AbC12", false},
                        Case{".txtenc-AbC1234", false}, Case{".txtenc-0123456789AB", false},
                        Case{".txtenc-AbC12-", false}, Case{"txtenc-AbC123", false},
                        Case{".txtenc-AbC123.txt", false}, Case{"notes.txt", false}}) {
    EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
  }
  // What this program makes now is one of them.
  const std::string made = NewTemporaryName();
  EXPECT_TRUE(IsTemporaryName(made)) << made;
  // Two calls in a row differing is only a first check; the two-thread run below is the one that
  // crosses many pool refills.
  EXPECT_NE(NewTemporaryName(), made);
  // Names are drawn from a pool each thread refills: many refills over, on two
  // threads at once, no name comes twice.
  std::vector<std::string> names[2];
  std::thread other([&] {
    for (int i = 0; i < 1000; ++i) names[1].push_back(NewTemporaryName());
  });
  for (int i = 0; i < 1000; ++i) names[0].push_back(NewTemporaryName());
  other.join();
  std::set<std::string> distinct(names[0].begin(), names[0].end());
  distinct.insert(names[1].begin(), names[1].end());
  // Two thousand distinct names from two thousand draws means no repeat within either thread or
  // between them.
  EXPECT_EQ(distinct.size(), 2000u);
}

TEST(LeftTemporaries, RemovesOnlyPlainFilesWithATemporaryName) {
  TempTree tree;
  const std::string left6 = tree.Write("d/.txtenc-AbC123", "left");
  const std::string left12 = tree.Write("d/.txtenc-0123456789ab", "left");
  const std::string notes = tree.Write("d/notes.txt", "keep");
  const std::string otherForm = tree.Write("d/.txtenc-AbC12", "keep");
  const std::string outside = tree.Write("outside.txt", "keep");
  // The link, the hard link and the folder each carry a valid temporary name, so only their kind
  // can keep them.
  std::filesystem::create_symlink(outside, tree.Path("d/.txtenc-Lnk123"));
  std::filesystem::create_hard_link(outside, tree.Path("d/.txtenc-Hrd123"));
  std::filesystem::create_directories(tree.Path("d/.txtenc-Dir123"));
  const auto folder = OpenFolder::Open(tree.Path("d"));
  ASSERT_NE(folder, nullptr);

  // Of the eight names, only the two plain files in a temporary form go. The name that matches
  // nothing on disk is skipped without failing and is not counted, and the hard link stays because
  // its file is shared with outside.txt.
  EXPECT_EQ(RemoveLeftTemporaries(*folder, {".txtenc-AbC123", ".txtenc-0123456789ab", "notes.txt",
                                            ".txtenc-AbC12", ".txtenc-Lnk123", ".txtenc-Hrd123",
                                            ".txtenc-Dir123", ".txtenc-Gone12"}),
            2u);
  EXPECT_FALSE(std::filesystem::exists(left6));
  EXPECT_FALSE(std::filesystem::exists(left12));
  for (const std::string& kept : {notes, otherForm, outside, tree.Path("d/.txtenc-Hrd123"),
                                  tree.Path("d/.txtenc-Dir123")}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
  // exists() follows links and would only see outside.txt, so the link itself is checked here.
  EXPECT_TRUE(std::filesystem::is_symlink(tree.Path("d/.txtenc-Lnk123")));
}

TEST(LeftTemporaries, AFolderInWhichATemporaryIsBeingMadeIsLeftAlone) {
  TempTree tree;
  const std::string path = tree.Write("notes.txt", "old");
  const std::string left = tree.Write(".txtenc-AbC123", "left");
  const auto folder = OpenFolder::Open(tree.root());
  ASSERT_NE(folder, nullptr);
  {
    // A replacement in hand, its temporary made and not yet renamed over the file.
    Replacement r = PrepareReplacement(path, "new");
    ASSERT_TRUE(r.Ok());
    ASSERT_EQ(tree.Find(".txtenc-").size(), 2u);
    const std::string made = std::filesystem::path(r.TempPath()).filename().string();
    EXPECT_EQ(RemoveLeftTemporaries(*folder, {made, ".txtenc-AbC123"}), 0u);
    EXPECT_EQ(tree.Find(".txtenc-").size(), 2u);
  }
  // Its maker gone, the folder is free again.
  EXPECT_EQ(RemoveLeftTemporaries(*folder, {".txtenc-AbC123"}), 1u);
  EXPECT_FALSE(std::filesystem::exists(left));
}

TEST(LeftTemporaries, MakingATemporaryWaitsForARemovalUnderWay) {
  TempTree tree;
  const std::string path = tree.Write("notes.txt", "old");
  const auto folder = OpenFolder::Open(tree.root());
  ASSERT_NE(folder, nullptr);
  // A removal under way elsewhere holds the folder.
  const int removal = ::openat(folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(removal, 0);
  ASSERT_EQ(::flock(removal, LOCK_EX | LOCK_NB), 0);
  std::atomic<bool> made{false};
  std::thread maker([&] {
    Replacement r = PrepareReplacement(path, "new");
    made = r.Ok();
    EXPECT_TRUE(r.Flush() && r.Commit());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // After 50 ms the maker has not finished its temporary, which shows it is blocked on the lock.
  EXPECT_FALSE(made.load());
  ::close(removal);
  maker.join();
  EXPECT_TRUE(made.load());
  EXPECT_EQ(ReadRegularFile(path).bytes, "new");
}

}  // namespace
}  // namespace txtenc::platform
