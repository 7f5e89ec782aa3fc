// A run ended at each point of its write order as a power cut would end it: every
// write not yet flushed to the disk is lost, and the next undo still puts every
// original back. The run works on an ext4 file system in an image of its own; at the
// kill, the image is copied as the disk holds it then, and the undo runs on the copy.
// The file system is mounted so that it commits only when something is flushed (or
// after five minutes) and writes no file's data early when it is renamed over another:
// what the copy holds is what was flushed, little more. The copy comes back under
// another device number. Needs root and loop devices.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/write_order.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace txtenc {
namespace {

using namespace txtenc::testing;

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// What `command` printed, without its last line end; empty when it failed.
std::string Output(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::string();
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) return std::string();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// An ext4 file system in an image file, mounted through a loop device.
class LoopDisk {
 public:
  explicit LoopDisk(const TempTree& scratch)
      : image_(scratch.Path("disk.img")), mount_(scratch.MakeFolder("disk")) {}
  ~LoopDisk() { Detach(); }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  // A fresh file system, mounted; false where none can be made here.
  bool Make() {
    return ::geteuid() == 0 &&
           Shell("truncate -s 64M " + ShellQuote(image_) +
                 " && mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 " +
                 ShellQuote(image_)) &&
           Attach(image_);
  }
  const std::string& root() const { return mount_; }
  // Everything written so far is put on the disk.
  bool Flush() { return Shell("sync -f " + ShellQuote(mount_)); }
  // The power is cut: the disk as it is at this moment takes the running file
  // system's place, at the same mount point. It comes back under another device
  // number, as a disk may after a reboot.
  bool CutPower() {
    const std::string cut = image_ + ".cut";
    if (!Shell("cp --sparse=always " + ShellQuote(image_) + " " + ShellQuote(cut))) return false;
    const std::string device = Output("losetup -f --show " + ShellQuote(cut));
    Detach();
    if (device.empty()) return false;
    device_ = device;
    return Mount();
  }

 private:
  bool Attach(const std::string& image) {
    device_ = Output("losetup -f --show " + ShellQuote(image));
    return !device_.empty() && Mount();
  }
  bool Mount() {
    if (Shell("mount -t ext4 -o commit=300,noauto_da_alloc " + ShellQuote(device_) + " " +
              ShellQuote(mount_))) {
      return true;
    }
    Shell("losetup -d " + ShellQuote(device_));
    device_.clear();
    return false;
  }
  void Detach() {
    if (device_.empty()) return;
    if (!Shell("umount " + ShellQuote(mount_))) Shell("umount -l " + ShellQuote(mount_));
    Shell("losetup -d " + ShellQuote(device_));
    device_.clear();
  }

  std::string image_;
  std::string mount_;
  std::string device_;
};

// A file of the tree a run works on: where, its bytes before, and its bytes once a
// run to UTF-8 has replaced it.
struct DiskFile {
  std::string path, before, after;
};

// A run over a tree on a disk of its own, ended at the kill point the test is
// given and then cut from the power; skipped where no such disk can be made.
class PowerCut : public ::testing::TestWithParam<Kill> {
 protected:
  PowerCut() : disk_(scratch_), tree_(disk_.root() + "/tree") {}
  void SetUp() override {
    if (!disk_.Make()) GTEST_SKIP() << "needs root and a loop device for a file system of its own";
  }
  void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

  // Writes three groups' worth of GBK files in the tree and flushes them, then runs
  // `txtenc convert` to UTF-8 over it, with its journal on the same disk (where
  // XDG_STATE_HOME points until the test ends), ends it at the kill point and cuts
  // the power.
  void RunUntilThePowerIsCut() {
    const std::string mark = "\xEF\xBB\xBF";
    for (int i = 0; i < kFilesInThreeGroups; ++i) {
      const bool prose = i % 3 == 0;
      files_.push_back({tree_ + (i % 2 ? "/a/f" : "/b/f") + std::to_string(i) + ".txt",
                        std::string(prose ? kProseGbk : kShortGbk),
                        mark + std::string(prose ? kProseUtf8 : kShortUtf8)});
      WriteFile(files_.back().path, files_.back().before);
    }
    ASSERT_TRUE(disk_.Flush());
    ::setenv("XDG_STATE_HOME", (disk_.root() + "/state").c_str(), 1);
    ::setenv("TXTENC_KILL_AT", GetParam().at.c_str(), 1);
    const CommandResult killed =
        RunTool("txtenc", {"convert", "-q", "--jobs", GetParam().jobs, "--to", "utf-8", tree_});
    ::unsetenv("TXTENC_KILL_AT");
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.err;
    ASSERT_TRUE(disk_.CutPower());
  }

  TempTree scratch_;
  LoopDisk disk_;
  std::string tree_;
  std::vector<DiskFile> files_;
};

class LostWrites : public PowerCut {};

TEST_P(LostWrites, AfterAPowerCutTheNextUndoPutsEveryOriginalBack) {
  ASSERT_NO_FATAL_FAILURE(RunUntilThePowerIsCut());

  const CommandResult undo = RunTool("txtenc", {"undo"});
  // Nothing replaced may have reached the disk: then there is nothing to undo.
  EXPECT_TRUE(undo.exitCode == 0 || undo.exitCode == 2)
      << undo.exitCode << undo.err << undo.out.substr(0, 2000);
  for (const DiskFile& file : files_) {
    ASSERT_EQ(Hex(ReadAll(file.path)), Hex(file.before)) << file.path;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree_)) {
    EXPECT_NE(entry.path().filename().string().rfind(".txtenc-", 0), 0u) << entry.path();
  }
  const CommandResult runs = RunTool("txtenc", {"runs"});
  EXPECT_TRUE(runs.out.empty() || runs.out.find(", undone\t") != std::string::npos) << runs.out;
}

INSTANTIATE_TEST_SUITE_P(WriteOrder, LostWrites, ::testing::ValuesIn(WriteOrderKills()), KillName);

// Without an undo: after the power cut, every file holds either its old bytes or the
// whole of its new ones. A group's temporaries are flushed together, by flushing the
// whole file system once, before the first of them is renamed; a rename that reached
// the disk before its temporary's data would leave an empty or partial file here.
class RenamedBeforeTheCut : public PowerCut {};

TEST_P(RenamedBeforeTheCut, EveryFileHoldsItsOldOrItsWholeNewBytes) {
  ASSERT_NO_FATAL_FAILURE(RunUntilThePowerIsCut());
  int renamed = 0;
  for (const DiskFile& file : files_) {
    const std::string now = ReadAll(file.path);
    if (now == file.after) {
      ++renamed;
    } else {
      ASSERT_EQ(Hex(now), Hex(file.before)) << file.path;
    }
  }
  // The kill came after the renames of the first group were flushed with their
  // folders: those at least are on the disk, new.
  EXPECT_GE(renamed, static_cast<int>(kRenamesPerGroup)) << GetParam().at;
}

INSTANTIATE_TEST_SUITE_P(
    WriteOrder, RenamedBeforeTheCut,
    ::testing::Values(Kill{"after-rename:" + std::to_string(kRenamesPerGroup + 22), "2"},
                      Kill{"after-rename:" + std::to_string(kRenamesPerGroup + 22), "1"},
                      Kill{"after-folder-flush:2", "2"}),
    KillName);

}  // namespace
}  // namespace txtenc
