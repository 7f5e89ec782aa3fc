// The parallel run: the same log and the same files as the serial run, in list
// order, every file whole when it is stopped, and no temporary left behind.
#include "batch/pipeline.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/run_batch.h"
#include "platform/files.h"
#include "platform/open_folder.h"
#include "platform/paths.h"
#include "tests/support/fixtures.h"
#include "tests/support/mixed_encodings.h"
#include "tests/support/state_home.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using namespace txtenc::testing;
using Entries = std::vector<std::string>;

class RecordingWindow : public RunWindow {
 public:
  explicit RecordingWindow(std::string folder, bool utf8)
      : folder_(std::move(folder)), utf8_(utf8) {}
  RunRequest Request() const { return RunRequest{folder_, utf8_ ? Target::kUtf8 : Target::kGbk}; }
  void AppendLog(const std::string& text) override {
    log.push_back(text);
    if (onAppend) onAppend();
  }
  Entries log;
  std::function<void()> onAppend;

 private:
  std::string folder_;
  bool utf8_;
};

// A tree of every kind of file a run meets, spread over folders, many times over;
// `copy` makes the same tree again.
void WriteTree(const TempTree& tree, int copies) {
  const std::vector<MixedCase> cases = MixedCases();
  for (int i = 0; i < copies; ++i) {
    const std::string folder = "d" + std::to_string(i % 5) + "/s" + std::to_string(i) + "/";
    for (const MixedCase& c : cases) tree.Write(folder + c.file, MixedCaseBytes(c));
    tree.Write(folder + "empty.txt", "");
    tree.Write(folder + "marked.txt", Bom8(kProseUtf8));
    tree.Write(folder + "utf16.txt", "\xFF\xFE" + std::string(kShortUtf16Le));
    tree.Write(folder + "prose.txt", kProseGbk);
  }
}

// Every file's bytes, by path below the root.
std::map<std::string, std::string> Contents(const TempTree& tree) {
  std::map<std::string, std::string> all;
  for (const std::string& path : tree.Find("")) {
    if (std::filesystem::is_regular_file(path))
      all[path.substr(tree.root().size())] = ReadAll(path);
  }
  return all;
}

Entries WithoutRoot(Entries log, const std::string& root) {
  for (std::string& entry : log) {
    const std::size_t at = entry.find(root);
    if (at != std::string::npos) entry.erase(at, root.size());
  }
  return log;
}

// The window's run, one file per group with its pause between files. Any number of
// jobs without the pause runs the pipeline in groups; none runs every file on the
// calling thread, as a run goes when no thread can be started.
constexpr std::size_t kSerial = static_cast<std::size_t>(-1);

Entries RunWhole(const TempTree& tree, bool utf8, std::size_t jobs,
               std::size_t makeBytesAbove = DecideOptions().makeBytesAbove) {
  RecordingWindow window(tree.root(), utf8);
  BatchOptions options;
  options.pauseBetweenFiles = jobs == kSerial;
  options.jobs = jobs == kSerial ? 1 : jobs;
  options.decide.makeBytesAbove = makeBytesAbove;
  RunBatch(window.Request(), window, std::stop_token(), options);
  return WithoutRoot(window.log, tree.root());
}

class SameAsSerial : public ::testing::TestWithParam<bool> {};

TEST_P(SameAsSerial, TheLogAndEveryFileAreThoseOfTheSerialRun) {
  const bool utf8 = GetParam();
  TempTree serial;
  WriteTree(serial, 12);
  const Entries serialLog = RunWhole(serial, utf8, kSerial);
  ASSERT_GT(serialLog.size(), 200u);
  for (const std::size_t jobs : {0u, 1u, 2u, 3u, 8u}) {
    TempTree parallel;
    WriteTree(parallel, 12);
    EXPECT_EQ(RunWhole(parallel, utf8, jobs), serialLog) << jobs << " jobs";
    EXPECT_EQ(Contents(parallel), Contents(serial)) << jobs << " jobs";
    EXPECT_TRUE(parallel.Find(".txtenc-").empty());
  }
  // Every file's new bytes made as they are written, none held: the same again.
  for (const std::size_t jobs : {0u, 2u}) {
    TempTree made;
    WriteTree(made, 12);
    EXPECT_EQ(RunWhole(made, utf8, jobs, 0), serialLog) << jobs << " jobs, bytes made";
    EXPECT_EQ(Contents(made), Contents(serial)) << jobs << " jobs, bytes made";
    EXPECT_TRUE(made.Find(".txtenc-").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, SameAsSerial, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Utf8" : "Gbk";
                         });

class OwnBytes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OwnBytes, AFileIsNeverReplacedWithTheBytesItHolds) {
  TempTree tree;
  const std::string gbk = tree.Write("gbk.txt", kProseGbk);  // named GB18030
  ASSERT_EQ(::link(gbk.c_str(), tree.Path("gbk-link.txt.bak").c_str()), 0);
  const std::string utf8 = tree.Write("utf8.txt", kProseUtf8);
  const struct stat before = StatOf(gbk);
  const Entries log = RunWhole(tree, false, GetParam());
  EXPECT_EQ(log, (Entries{"已修改编码【GB18030 >> GBK】：/gbk.txt",
                          "已修改编码【UTF-8 >> GBK】：/utf8.txt", "修改完毕"}));
  const struct stat after = StatOf(gbk);
  EXPECT_EQ(after.st_ino, before.st_ino);  // untouched: same inode, time and links
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(ReadAll(gbk), kProseGbk);
  EXPECT_EQ(ReadAll(utf8), kProseGbk);  // a real change is still made
}

INSTANTIATE_TEST_SUITE_P(Jobs, OwnBytes, ::testing::Values(kSerial, 0u, 1u, 4u));

// Files a parallel run may decide before an earlier file is renamed, and so must
// decide again once it is: the same file under a second name, and a file that
// cannot be written at all. Each tree is run the window's way, on the calling thread
// alone, and with 8 jobs.
struct SecondNameCase {
  const char* name;
  std::function<void(const TempTree&)> make;
};

const SecondNameCase kSecondNames[] = {
    {"HardLink",
     [](const TempTree& t) {
       EXPECT_EQ(::link(t.Write("a.txt", kProseGbk).c_str(), t.Path("b.txt").c_str()), 0);
     }},
    {"LinkBeside", [](const TempTree& t) { t.Link("z.txt", t.Write("a.txt", kProseGbk)); }},
    {"LinkInSubfolder",
     [](const TempTree& t) {
       t.Write("a.txt", kProseGbk);
       t.Link("sub/link.txt", "../a.txt");
     }},
    {"LinkedFolder",
     [](const TempTree& t) {
       t.Write("real/c.txt", kProseGbk);
       t.Link("alias", "real");
     }},
    {"AllAtOnce",
     [](const TempTree& t) {
       const std::string a = t.Write("a.txt", kProseGbk);
       EXPECT_EQ(::link(a.c_str(), t.Path("b.txt").c_str()), 0);
       t.Link("z.txt", "a.txt");
       t.Link("sub/link.txt", "../a.txt");
     }},
    {"ReadOnly",
     [](const TempTree& t) {
       t.Write("a.txt", kProseGbk);
       EXPECT_EQ(::chmod(t.Write("ro.txt", kProseGbk).c_str(), 0444), 0);
     }},
};

void PrintTo(const SecondNameCase& c, std::ostream* out) { *out << c.name; }

class SecondName : public ::testing::TestWithParam<SecondNameCase> {};

TEST_P(SecondName, ParallelRunEndsLikeTheSerialRun) {
  TempTree serial;
  GetParam().make(serial);
  const Entries serialLog = RunWhole(serial, true, kSerial);
  ASSERT_GE(serialLog.size(), 2u);
  for (const std::size_t jobs : {0u, 8u}) {
    TempTree parallel;
    GetParam().make(parallel);
    EXPECT_EQ(RunWhole(parallel, true, jobs), serialLog) << jobs << " jobs";
    EXPECT_EQ(Contents(parallel), Contents(serial)) << jobs << " jobs";
    EXPECT_TRUE(parallel.Find(".txtenc-").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, SecondName, ::testing::ValuesIn(kSecondNames),
                         [](const ::testing::TestParamInfo<SecondNameCase>& p) {
                           return p.param.name;
                         });

TEST(SecondName, TheHardLinkIsConvertedAndTheLinksAreFoundDone) {
  TempTree tree;
  kSecondNames[4].make(tree);
  const Entries log = RunWhole(tree, true, 8);
  EXPECT_EQ(log, (Entries{"已修改编码【GB18030 >> UTF-8】：/a.txt",
                          "已修改编码【GB18030 >> UTF-8】：/b.txt",
                          "无需修改编码【UTF-8 = UTF-8】：/z.txt",
                          "无需修改编码【UTF-8 = UTF-8】：/sub/link.txt", "修改完毕"}));
  EXPECT_EQ(ReadAll(tree.Path("b.txt")), Bom8(kProseUtf8));
}

// Lowers the limit on open files for one scope.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t files) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    struct rlimit low = saved_;
    low.rlim_cur = files;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  ~OpenFileLimit() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0); }

 private:
  struct rlimit saved_ {};
};

TEST(Pipeline, ALowLimitOnOpenFilesChangesNothingButThePace) {
  auto fill = [](const TempTree& tree) {
    for (int i = 0; i < 600; ++i) {
      tree.Write("d" + std::to_string(i % 4) + "/f" + std::to_string(1000 + i) + ".txt",
                 i % 3 == 0 ? Bom8(kProseUtf8) : std::string(kProseGbk));
    }
  };
  // The runs' journal is this test's own: a journal shared with tests running beside
  // it may be busy when a file's original is to be kept.
  TempTree state;
  StateHome home(state.root());
  TempTree serial;
  fill(serial);
  const Entries serialLog = RunWhole(serial, true, kSerial);
  for (const rlim_t files : {rlim_t{16}, rlim_t{64}, rlim_t{300}}) {
    TempTree parallel;
    fill(parallel);
    Entries log;
    {
      OpenFileLimit limit(files);
      log = RunWhole(parallel, true, 256);
    }
    EXPECT_EQ(log, serialLog) << files << " files";
    EXPECT_EQ(Contents(parallel), Contents(serial)) << files << " files";
    EXPECT_TRUE(parallel.Find(".txtenc-").empty());
  }
}

// Calls the pipeline itself, with its knobs turned to extremes.
Entries RunPipelineOn(const TempTree& tree, const PipelineOptions& options,
                      RecordingWindow& window) {
  std::vector<std::string> list;
  for (const std::string& path : tree.Find("")) {
    if (path.size() > 4 && path.substr(path.size() - 4) == ".txt") list.push_back(path);
  }
  std::sort(list.begin(), list.end());
  RunPipeline(list, platform::RealPath(tree.root()), "UTF-8", window, std::stop_token(), options);
  return WithoutRoot(window.log, tree.root());
}

TEST(Pipeline, AnyBudgetAndGroupSizeGiveTheSameLogInListOrder) {
  struct Knobs {
    std::int64_t bytesInFlight;
    std::size_t groupSize;
    std::size_t flushers;
  };
  const Knobs knobs[] = {{1, 1, 1}, {1, 64, 16}, {100, 3, 2}, {8 << 20, 1000, 4}};
  Entries first;
  for (const Knobs& k : knobs) {
    TempTree tree;
    WriteTree(tree, 4);
    PipelineOptions options;
    options.jobs = 4;
    options.bytesInFlight = k.bytesInFlight;
    options.groupSize = k.groupSize;
    options.flushers = k.flushers;
    RecordingWindow window(tree.root(), true);
    const Entries log = RunPipelineOn(tree, options, window);
    if (first.empty()) first = log;
    EXPECT_EQ(log, first) << k.bytesInFlight << " " << k.groupSize;
    EXPECT_TRUE(tree.Find(".txtenc-").empty());
  }
  EXPECT_EQ(first.size(), 4 * (MixedCases().size() + 4));
}

TEST(Pipeline, EachGroupIsOfferedFlushedAndUnrenamedAndCanBeRefused) {
  TempTree tree;
  for (int i = 0; i < 20; ++i) tree.Write("f" + std::to_string(100 + i) + ".txt", kProseGbk);
  tree.Write("f200.txt", Bom8(kProseUtf8));  // nothing to rename for this one
  PipelineOptions options;
  options.jobs = 3;
  options.groupSize = 6;
  std::vector<std::vector<std::string>> groups;
  options.beforeGroupRename = [&](std::span<const GroupFile> group) {
    std::vector<std::string> paths;
    for (const GroupFile& file : group) {
      paths.push_back(file.path.substr(tree.root().size()));
      // The temporary holds the new bytes; the file is still the one that was read.
      EXPECT_EQ(ReadAll(file.replacement.TempPath()), Bom8(kProseUtf8));
      EXPECT_EQ(ReadAll(file.path), kProseGbk);
      EXPECT_EQ(platform::ReadRegularFile(file.path).identity, file.identity);
    }
    groups.push_back(paths);
    return groups.size() != 2;  // the second group is refused
  };
  RecordingWindow window(tree.root(), true);
  const Entries log = RunPipelineOn(tree, options, window);
  ASSERT_EQ(log.size(), 21u);
  std::vector<std::string> offered;
  for (const auto& group : groups) {
    EXPECT_LE(group.size(), 6u);
    offered.insert(offered.end(), group.begin(), group.end());
  }
  ASSERT_EQ(offered.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    const std::string name = "/f" + std::to_string(100 + i) + ".txt";
    EXPECT_EQ(offered[static_cast<std::size_t>(i)], name);  // in list order
    const bool refused = std::find(groups[1].begin(), groups[1].end(), name) != groups[1].end();
    EXPECT_EQ(ReadAll(tree.root() + name), refused ? std::string(kProseGbk) : Bom8(kProseUtf8));
    EXPECT_EQ(log[static_cast<std::size_t>(i)],
              refused ? "未修改编码【GB18030 >> UTF-8】（写入失败）：" + name
                      : "已修改编码【GB18030 >> UTF-8】：" + name);
  }
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
}

// A group of many files on a file system that flushes whole is put on disk by one
// flush of that file system. When that flush fails (the system could not write
// something, perhaps another program's file), no file of the group is renamed on its
// strength: each is written and flushed again on its own, and fails with its entry
// only if that fails too; and the rest of the run flushes that file system's
// temporaries one by one.
TEST(Pipeline, AFailedFlushOfTheFileSystemPutsEachFileOnDiskOnItsOwn) {
  struct Case {
    const char* what;
    bool eachFails;  // the write of each file on its own fails too
  };
  for (const Case c : {Case{"each file then written alone", false},
                       Case{"each file failing alone too", true}}) {
    TempTree tree;
    const std::shared_ptr<platform::OpenFolder> root = platform::OpenFolder::Open(tree.root());
    ASSERT_TRUE(root);
    if (!root->FlushesWhole()) GTEST_SKIP() << "the scratch folder's file system flushes file by file";
    for (int i = 0; i < 40; ++i) tree.Write("f" + std::to_string(100 + i) + ".txt", kProseGbk);
    std::atomic<int> flushes{0};
    platform::SetFileSystemFlushHookForTesting([&] {
      ++flushes;
      return false;
    });
    // Files replaced on their own come through the replacement's own last step.
    std::atomic<int> alone{0};
    platform::SetBeforeReplaceHookForTesting([&](const std::string&) {
      ++alone;
      return !c.eachFails;
    });
    PipelineOptions options;
    options.jobs = 3;
    options.groupSize = 16;
    // A group renamed together is offered whole; a file replaced alone, by itself.
    std::vector<std::size_t> offered;
    options.beforeGroupRename = [&](std::span<const GroupFile> group) {
      offered.push_back(group.size());
      return true;
    };
    RecordingWindow window(tree.root(), true);
    const Entries log = RunPipelineOn(tree, options, window);
    platform::SetFileSystemFlushHookForTesting(nullptr);
    platform::SetBeforeReplaceHookForTesting(nullptr);
    // Once failed, the flush of the whole is not tried again in the run: later
    // temporaries are flushed one by one (those already written for it, alone).
    EXPECT_EQ(flushes.load(), 1) << c.what;
    ASSERT_GE(offered.size(), 16u) << c.what;
    // None of the first group was renamed on the failed flush: each went alone.
    EXPECT_EQ(std::vector<std::size_t>(offered.begin(), offered.begin() + 16),
              std::vector<std::size_t>(16, 1))
        << c.what;
    EXPECT_GE(alone.load(), 40) << c.what;
    ASSERT_EQ(log.size(), 40u) << c.what;
    for (int i = 0; i < 40; ++i) {
      const std::string name = "/f" + std::to_string(100 + i) + ".txt";
      EXPECT_EQ(ReadAll(tree.root() + name), c.eachFails ? std::string(kProseGbk) : Bom8(kProseUtf8))
          << c.what << name;
      EXPECT_EQ(log[static_cast<std::size_t>(i)],
                (c.eachFails ? "未修改编码【GB18030 >> UTF-8】（写入失败）："
                             : "已修改编码【GB18030 >> UTF-8】：") + name)
          << c.what;
    }
    EXPECT_TRUE(tree.Find(".txtenc-").empty()) << c.what;
  }
}

// Files this process holds below `root` that are no longer in any folder: files
// replaced by a rename and not let go of yet.
std::vector<std::string> HeldReplacedFiles(const std::string& root) {
  std::vector<std::string> held;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    const std::string gone = " (deleted)";
    if (target.rfind(root, 0) == 0 && target.size() > gone.size() &&
        target.compare(target.size() - gone.size(), gone.size(), gone) == 0) {
      held.push_back(target);
    }
  }
  return held;
}

// The files a group's renames replace are let go of on other threads, after the
// group: when the next group is offered for its renames, at most the one each
// flusher has in hand is still held, and none once the run ends.
TEST(Pipeline, TheFilesAGroupReplacedAreLetGoOfBeforeTheNextGroup) {
  TempTree tree;
  for (int i = 0; i < 60; ++i) tree.Write("f" + std::to_string(100 + i) + ".txt", kProseGbk);
  PipelineOptions options;
  options.jobs = 3;
  options.groupSize = 24;
  options.flushers = 2;
  // As the system names the files it holds: with every link on the way resolved.
  const std::string real = platform::RealPath(tree.root());
  std::vector<std::size_t> heldWhenOffered;
  options.beforeGroupRename = [&](std::span<const GroupFile>) {
    heldWhenOffered.push_back(HeldReplacedFiles(real).size());
    return true;
  };
  RecordingWindow window(tree.root(), true);
  const Entries log = RunPipelineOn(tree, options, window);
  ASSERT_EQ(log.size(), 60u);
  EXPECT_EQ(ReadAll(tree.root() + "/f159.txt"), Bom8(kProseUtf8));
  ASSERT_EQ(heldWhenOffered.size(), 3u);
  EXPECT_EQ(heldWhenOffered[0], 0u);
  EXPECT_LE(heldWhenOffered[1], 2u);
  EXPECT_LE(heldWhenOffered[2], 2u);
  EXPECT_EQ(HeldReplacedFiles(real), std::vector<std::string>());
}

TEST(Pipeline, AFileDecidedAgainIsStillOfferedBeforeItsRename) {
  TempTree tree;
  kSecondNames[4].make(tree);  // a.txt, its hard link b.txt and two links to it
  PipelineOptions options;
  options.jobs = 4;
  // The files of each offer that are still as they were read; a file read before an
  // earlier rename changed it may be offered too, but its rename is then refused.
  std::vector<std::vector<std::string>> groups;
  options.beforeGroupRename = [&](std::span<const GroupFile> group) {
    groups.emplace_back();
    for (const GroupFile& file : group) {
      if (platform::ReadRegularFile(file.path).identity == file.identity) {
        groups.back().push_back(file.path.substr(tree.root().size()));
      }
    }
    return true;
  };
  RecordingWindow window(tree.root(), true);
  const Entries log = RunPipelineOn(tree, options, window);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1], "已修改编码【GB18030 >> UTF-8】：/b.txt");
  EXPECT_EQ(ReadAll(tree.Path("b.txt")), Bom8(kProseUtf8));
  // Whether b.txt was read before a.txt was renamed (and so decided again) or after,
  // it was renamed on an offer of it as it then was, made after a.txt's rename.
  const auto last = std::find_if(groups.rbegin(), groups.rend(), [](const auto& group) {
    return std::find(group.begin(), group.end(), "/b.txt") != group.end();
  });
  ASSERT_NE(last, groups.rend());
  EXPECT_EQ(std::find(last->begin(), last->end(), "/a.txt"), last->end());
}

// Runs a run on `jobs` workers that `stop` ends at some point (`arm` sets that up)
// and checks that each file is either converted whole or untouched, that no entry
// came after the stop, and that no temporary is left. Returns the number of entries.
std::size_t RunStopped(std::stop_source& stop, std::size_t jobs,
                       const std::function<void(RecordingWindow&)>& arm) {
  TempTree tree;
  constexpr int kFiles = 400;
  auto name = [](int i) {
    return "d" + std::to_string(i % 7) + "/f" + std::to_string(1000 + i) + ".txt";
  };
  for (int i = 0; i < kFiles; ++i) tree.Write(name(i), kProseGbk);
  RecordingWindow window(tree.root(), true);
  arm(window);
  BatchOptions options;
  options.pauseBetweenFiles = false;
  options.jobs = jobs;
  RunBatch(window.Request(), window, stop.get_token(), options);
  std::size_t converted = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string bytes = ReadAll(tree.Path(name(i)));
    EXPECT_TRUE(bytes == kProseGbk || bytes == Bom8(kProseUtf8)) << name(i);
    if (bytes != kProseGbk) ++converted;
  }
  // Every logged file was converted; beyond them at most the group in hand.
  EXPECT_GE(converted, window.log.size());
  EXPECT_TRUE(tree.Find(".txtenc-").empty());
  return window.log.size();
}

TEST(Pipeline, AStopAfterSomeEntriesLeavesEveryFileWholeAndNoTemporary) {
  for (const std::size_t jobs : {0u, 4u}) {
    std::stop_source stop;
    const std::size_t entries = RunStopped(stop, jobs, [&](RecordingWindow& window) {
      window.onAppend = [&window, &stop] {
        EXPECT_FALSE(stop.stop_requested()) << "an entry after the stop";
        if (window.log.size() == 70) stop.request_stop();
      };
    });
    EXPECT_EQ(entries, 70u) << jobs << " jobs";
  }
}

TEST(Pipeline, AStopFromAnotherThreadAtAnyMomentLeavesEveryFileWhole) {
  for (const std::size_t jobs : {0u, 4u}) {
    for (const int afterMs : {0, 2, 10, 40}) {
      SCOPED_TRACE(std::to_string(jobs) + " jobs, stopped after " + std::to_string(afterMs));
      std::stop_source stop;
      std::thread stopper;
      RunStopped(stop, jobs, [&](RecordingWindow& window) {
        window.onAppend = [&stop] {
          EXPECT_FALSE(stop.stop_requested()) << "an entry after the stop";
        };
        stopper = std::thread([&stop, afterMs] {
          std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
          stop.request_stop();
        });
      });
      stopper.join();
    }
  }
}

}  // namespace
}  // namespace txtenc
