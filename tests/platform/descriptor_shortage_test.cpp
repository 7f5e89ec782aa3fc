// Under a low limit on open files, the files a run has in hand may hold every
// descriptor for a moment. What the run opens in that moment (a file to read, the
// journal's pack of originals, a folder to flush) waits for one to be given back
// instead of failing the file it was opened for.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/append_file.h"
#include "platform/files.h"
#include "tests/support/temp_tree.h"

namespace txtenc::platform {
namespace {

using txtenc::testing::TempTree;

// Takes every descriptor the limit leaves, then gives two back after `after`, as two
// files of a run would as they are done with (a new file and its folder's flush take
// two at once).
class Shortage {
 public:
  explicit Shortage(std::chrono::milliseconds after) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    struct rlimit low = saved_;
    low.rlim_cur = 64;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) held_.push_back(fd);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_GE(held_.size(), 2u);
    if (held_.size() < 2) return;  // said above; nothing to give back
    const int given[2] = {held_[held_.size() - 1], held_[held_.size() - 2]};
    held_.resize(held_.size() - 2);
    release_ = std::thread([given, after] {
      std::this_thread::sleep_for(after);
      ::close(given[0]);
      ::close(given[1]);
    });
  }
  ~Shortage() {
    if (release_.joinable()) release_.join();
    for (const int fd : held_) ::close(fd);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0);
  }

 private:
  struct rlimit saved_ {};
  std::vector<int> held_;
  std::thread release_;
};

TEST(DescriptorShortage, WhatARunOpensMidwayWaitsForADescriptorToBeGivenBack) {
  TempTree tree;
  const std::string existing = tree.Write("pack-old", "kept");
  const std::string note = tree.Write("note.txt", "text");
  struct Case {
    const char* what;
    std::function<bool()> open;
  };
  const std::vector<Case> cases = {
      {"a new pack", [&] { return AppendFile::Open(tree.Path("pack-new")) != nullptr; }},
      {"a pack already there", [&] { return AppendFile::Open(existing) != nullptr; }},
      {"a folder to flush", [&] { return FlushFolder(tree.root()); }},
      {"a file read by path", [&] { return ReadRegularFile(note).status == ReadStatus::kOk; }},
  };
  for (const Case& c : cases) {
    bool opened = false;
    {
      Shortage shortage(std::chrono::milliseconds(100));
      opened = c.open();
    }
    EXPECT_TRUE(opened) << c.what;
  }
}

}  // namespace
}  // namespace txtenc::platform
