// Folders reached one name at a time, and files replaced through an open folder:
// a link on the way is never followed, a folder moved keeps its writes with it.

#include "platform/open_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/files.h"
#include "tests/support/temp_tree.h"

namespace {

using txtenc::platform::FileAt;
using txtenc::platform::FolderError;
using txtenc::platform::FolderId;
using txtenc::platform::OpenFolder;
using txtenc::testing::ReadAll;
using txtenc::testing::TempTree;

FolderId IdOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return FolderId{st.st_dev, st.st_ino};
}

TEST(OpenFolder, ReachesFoldersBelowByNameAndNeverThroughALink) {
  TempTree tree;
  TempTree outside;
  tree.Write("a/b/x.txt", "x");
  outside.Write("y.txt", "y");
  ASSERT_EQ(::symlink(outside.root().c_str(), tree.Path("a/out").c_str()), 0);
  const auto start = OpenFolder::Open(tree.root());
  ASSERT_NE(start, nullptr);
  const FolderId b = IdOf(tree.Path("a/b"));
  const FolderId a = IdOf(tree.Path("a"));
  struct Case {
    const char* below;
    const FolderId* expected;
    FolderError error;
  };
  const Case cases[] = {
      {"a/b", &b, FolderError::kNone},
      {"a//b/", nullptr, FolderError::kNone},
      {"", nullptr, FolderError::kNone},
      {"a/out", nullptr, FolderError::kChanged},    // a link where a folder is expected
      {"a/b/x.txt", nullptr, FolderError::kChanged},  // a file
      {"a/b/..", nullptr, FolderError::kChanged},   // never up
      {"a/b", &a, FolderError::kChanged},           // another folder than the one listed
      {"a/none", nullptr, FolderError::kMissing},
  };
  for (const Case& c : cases) {
    FolderError error = FolderError::kUnreadable;
    const auto folder = start->OpenBelow(c.below, c.expected, &error);
    EXPECT_EQ(error, c.error) << c.below;
    EXPECT_EQ(folder != nullptr, c.error == FolderError::kNone) << c.below;
  }
  // From the root: a whole path with a link on the way is refused.
  FolderError error = FolderError::kNone;
  EXPECT_NE(OpenFolder::OpenWhole(tree.Path("a/b")), nullptr);
  EXPECT_EQ(OpenFolder::OpenWhole(tree.Path("a/out"), &error), nullptr);
  EXPECT_EQ(error, FolderError::kChanged);
}

// A folder is the one a run wrote in when its inode matches and so does its device
// or, should the disk have come back under another device number, its file system.
TEST(OpenFolder, IsTheFolderOfTheSameInodeOnTheSameDeviceOrFileSystem) {
  TempTree tree;
  const auto folder = OpenFolder::Open(tree.root());
  ASSERT_NE(folder, nullptr);
  const FolderId id = folder->id();
  const std::uint64_t fs = folder->fileSystem();
  if (fs == 0) GTEST_SKIP() << "the test's file system gives no identity of its own";
  struct Case {
    FolderId id;
    std::uint64_t fileSystem;
    bool same;
  };
  for (const Case& c :
       {Case{id, 0, true}, Case{id, fs, true}, Case{id, fs + 1, true},
        Case{{id.device + 1, id.inode}, fs, true}, Case{{id.device + 1, id.inode}, 0, false},
        Case{{id.device + 1, id.inode}, fs + 1, false},
        Case{{id.device, id.inode + 1}, fs, false}}) {
    EXPECT_EQ(folder->Is(c.id, c.fileSystem), c.same)
        << c.id.device << ":" << c.id.inode << " on " << c.fileSystem;
  }
}

TEST(OpenFolder, AReplacementStaysWithItsFolderWhenTheFolderIsSwappedForALink) {
  TempTree tree;
  TempTree outside;
  tree.Write("sub/x.txt", "old");
  outside.Write("x.txt", "outside");
  FileAt file;
  file.folder = OpenFolder::Open(tree.Path("sub"));
  ASSERT_NE(file.folder, nullptr);
  file.folderPath = tree.Path("sub");
  file.name = "x.txt";
  const txtenc::platform::FileRead read = txtenc::platform::ReadRegularFile(file);
  ASSERT_EQ(read.status, txtenc::platform::ReadStatus::kOk);

  for (const bool commit : {false, true}) {
    txtenc::platform::Replacement r =
        txtenc::platform::PrepareReplacement(file, "new", &read.identity);
    ASSERT_TRUE(r.Ok());
    ASSERT_TRUE(r.Flush());
    // The folder goes elsewhere and a link to a folder outside takes its place.
    ASSERT_EQ(::rename(tree.Path("sub").c_str(), tree.Path("moved").c_str()), 0);
    ASSERT_EQ(::symlink(outside.root().c_str(), tree.Path("sub").c_str()), 0);
    if (commit) {
      EXPECT_TRUE(r.Commit());
      r.OpenFolderOf()->Flush();
    } else {
      r.Discard();
    }
    EXPECT_EQ(ReadAll(outside.Path("x.txt")), "outside");
    EXPECT_EQ(ReadAll(tree.Path("moved/x.txt")), commit ? "new" : "old");
    // No temporary anywhere: it was made, renamed or removed in the folder itself.
    EXPECT_TRUE(tree.Find(".txtenc-").empty());
    EXPECT_TRUE(outside.Find(".txtenc-").empty());
    ASSERT_EQ(::unlink(tree.Path("sub").c_str()), 0);
    ASSERT_EQ(::rename(tree.Path("moved").c_str(), tree.Path("sub").c_str()), 0);
  }
}

}  // namespace
