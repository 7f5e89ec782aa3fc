// A run and an undo never write outside the chosen folder, even while somebody swaps
// a folder of the tree for a link to a folder outside it, over and over, during the
// run: the case of a user who can write inside a tree that root converts. As root
// (the files outside are root's), with the atomic exchange of renameat2 and with
// plain renames, with one job and the default.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/on_memory.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace {

using txtenc::testing::BinFolder;
using txtenc::testing::ReadAll;
using txtenc::testing::ShellQuote;
using txtenc::testing::TempTree;
namespace fs = std::filesystem;

constexpr int kFilesInSub = 100;

// Every regular file below `folder` (links not followed) with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_symlink()) {
      files[it->path().string()] = "link";
    } else if (it->is_regular_file()) {
      files[it->path().string()] = ReadAll(it->path().string());
    }
  }
  return files;
}

// The paths whose bytes differ between two snapshots, or that only one holds.
std::vector<std::string> Differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  std::vector<std::string> differ;
  for (const auto& [path, bytes] : before) {
    const auto now = after.find(path);
    if (now == after.end() || now->second != bytes) differ.push_back(path);
  }
  for (const auto& [path, bytes] : after) {
    if (before.count(path) == 0) differ.push_back(path + " (new)");
  }
  return differ;
}

// Temporaries a run or an undo left anywhere below `folder`.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().filename().string().rfind(".txtenc-", 0) == 0) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

enum class Swap { kExchange, kRename };

// Swaps T/sub for a link to O/canary and back as fast as it can, with pauses of up to
// 2 ms, until stopped; leaves the real folder at T/sub.
class Swapper {
 public:
  Swapper(const std::string& base, Swap how) : base_(base), how_(how) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Swapper() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }
  int rounds() const { return rounds_; }

 private:
  void Loop() {
    const std::string sub = base_ + "/T/sub";
    const std::string link = base_ + "/O/link";
    const std::string held = base_ + "/O/held";
    std::minstd_rand random(7);
    auto pause = [&] { std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000)); };
    while (!stop_) {
      if (how_ == Swap::kExchange) {
        ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        pause();
        ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      } else {
        ::rename(sub.c_str(), held.c_str());
        ::rename(link.c_str(), sub.c_str());
        pause();
        ::rename(sub.c_str(), link.c_str());
        ::rename(held.c_str(), sub.c_str());
      }
      ++rounds_;
      pause();
    }
  }

  std::string base_;
  Swap how_;
  std::atomic<bool> stop_{false};
  std::atomic<int> rounds_{0};
  std::thread thread_;
};

struct Layout {
  txtenc::testing::OnMemory memory;
  TempTree base;
  std::string tree = base.Path("T");
  std::string outside = base.Path("O");

  Layout() {
    for (int i = 0; i < kFilesInSub; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      base.Write("T/sub/" + name, txtenc::testing::kProseGbk);
      // Root's files outside, under the same names.
      base.Write("O/canary/" + name, txtenc::testing::kShortGbk);
    }
    for (int i = 0; i < 30; ++i) base.Write("T/f" + std::to_string(i) + ".txt", txtenc::testing::kShortGbk);
    // The link the swaps put in the folder's place, parked outside between swaps.
    EXPECT_EQ(::symlink((outside + "/canary").c_str(), (outside + "/link").c_str()), 0);
  }
};

// Runs txtenc with its journal in `state`; `out`, when given, receives its output.
int Txtenc(const std::string& state, const std::string& args, std::string* out = nullptr) {
  TempTree scratch;
  const std::string command = "XDG_STATE_HOME=" + ShellQuote(state) + " " +
                              ShellQuote(BinFolder() + "/txtenc") + " " + args + " >" +
                              ShellQuote(scratch.Path("out")) + " 2>&1 </dev/null";
  const int status = std::system(command.c_str());
  if (out != nullptr) *out = ReadAll(scratch.Path("out"));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The files an undo's output says it left alone: its lines "left alone (why): path"
// (the summary on standard error, mixed in, mentions "left alone" too).
std::vector<std::string> LeftAlone(const std::string& out) {
  std::vector<std::string> paths;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("left alone (", 0) != 0) continue;
    const std::size_t from = line.find("): ");
    if (from != std::string::npos) paths.push_back(line.substr(from + 3));
  }
  return paths;
}

struct Case {
  Swap how;
  const char* jobs;  // extra convert arguments
};

class TreeSwappedDuringTheRun : public ::testing::TestWithParam<Case> {};

TEST_P(TreeSwappedDuringTheRun, NothingOutsideChangesAndNoTemporaryStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the files outside must be root's to show it";
  const Case c = GetParam();
  const std::vector<std::string> none;
  int swaps = 0;
  int seen = 0;  // entries of files and folders the swaps kept out of the run
  for (int round = 0; round < 5; ++round) {
    Layout layout;
    TempTree state;
    const std::string canary = layout.outside + "/canary";
    const auto canaryBefore = Snapshot(canary);
    const auto treeBefore = Snapshot(layout.tree);
    const auto outsideBefore = Snapshot(layout.outside);  // the parked link included
    std::string log;
    {
      Swapper swapper(layout.base.root(), c.how);
      Txtenc(state.root(), std::string("convert --to utf-8 ") + c.jobs + " " +
                               ShellQuote(layout.tree), &log);
      for (const char* reason : {"文件目录在运行中被更改", "链接指向文件目录之外"}) {
        for (std::size_t at = log.find(reason); at != std::string::npos;
             at = log.find(reason, at + 1)) {
          ++seen;
        }
      }
      swapper.Stop();
      swaps += swapper.rounds();
    }
    // Not a byte outside changed, nothing was made there, no temporary is left.
    EXPECT_EQ(Differences(canaryBefore, Snapshot(canary)), none) << "round " << round;
    EXPECT_EQ(Differences(outsideBefore, Snapshot(layout.outside)), none) << "round " << round;
    EXPECT_EQ(Temporaries(layout.base.root()), none) << "round " << round;
    // The run did its work on the tree (the files outside the swapped folder at least).
    EXPECT_EQ(ReadAll(layout.tree + "/f0.txt"), txtenc::testing::Bom8(txtenc::testing::kShortUtf8))
        << log;

    // Undo under the same attack: whatever it restores is the tree's, and nothing else.
    std::string undone;
    {
      Swapper swapper(layout.base.root(), c.how);
      Txtenc(state.root(), "undo", &undone);
      swapper.Stop();
    }
    EXPECT_EQ(Differences(outsideBefore, Snapshot(layout.outside)), none) << "round " << round;
    EXPECT_EQ(Temporaries(layout.base.root()), none) << "round " << round;
    // Every file it reached holds its original bytes again; the others it named.
    std::vector<std::string> notBack = Differences(treeBefore, Snapshot(layout.tree));
    std::vector<std::string> named = LeftAlone(undone);
    std::sort(notBack.begin(), notBack.end());
    std::sort(named.begin(), named.end());
    for (const std::string& path : notBack) {
      EXPECT_TRUE(std::binary_search(named.begin(), named.end(), path))
          << path << " is neither back nor reported, round " << round << "\n" << undone;
    }
  }
  EXPECT_GT(swaps, 0);  // the attack did happen during the runs
  EXPECT_GT(seen, 0);   // and the runs met it
}

INSTANTIATE_TEST_SUITE_P(Swaps, TreeSwappedDuringTheRun,
                         ::testing::Values(Case{Swap::kExchange, "--jobs 1"},
                                           Case{Swap::kExchange, ""},
                                           Case{Swap::kRename, "--jobs 1"},
                                           Case{Swap::kRename, ""}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.how == Swap::kExchange ? "Exchange"
                                                                                 : "Rename") +
                                  (param.param.jobs[0] != '\0' ? "OneJob" : "DefaultJobs");
                         });

// After a run, a folder of the tree is moved outside and a link (or another folder)
// put in its place: undo writes neither through the link nor in the other folder.
TEST(UndoAfterTheTreeChanged, AFolderMovedOutAndLinkedBackIsLeftAlone) {
  for (const bool asLink : {true, false}) {
    Layout layout;
    TempTree state;
    ASSERT_EQ(Txtenc(state.root(), "convert --to utf-8 " + ShellQuote(layout.tree)), 0);
    const auto converted = Snapshot(layout.tree);
    const std::string sub = layout.tree + "/sub";
    const std::string moved = layout.outside + "/moved";
    ASSERT_EQ(::rename(sub.c_str(), moved.c_str()), 0);
    if (asLink) {
      ASSERT_EQ(::symlink(moved.c_str(), sub.c_str()), 0);
    } else {
      fs::copy(moved, sub);  // the same names and bytes, in another folder
    }
    const auto outsideBefore = Snapshot(layout.outside);
    const auto subBefore = Snapshot(sub);
    EXPECT_EQ(Txtenc(state.root(), "undo"), 1);  // some files left alone
    const std::vector<std::string> none;
    EXPECT_EQ(Differences(outsideBefore, Snapshot(layout.outside)), none) << asLink;
    EXPECT_EQ(Differences(subBefore, Snapshot(sub)), none) << asLink;
    // The files in the folders the run wrote in are back.
    for (int i = 0; i < 30; ++i) {
      EXPECT_EQ(ReadAll(layout.tree + "/f" + std::to_string(i) + ".txt"),
                txtenc::testing::kShortGbk);
    }
    EXPECT_EQ(Temporaries(layout.base.root()), std::vector<std::string>{});
    EXPECT_NE(converted.size(), 0u);
  }
}

}  // namespace
