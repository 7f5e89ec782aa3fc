// A tree far deeper than the longest path the system takes converts, and is undone,
// under a low limit on open files: folders are opened one name at a time, and only
// a few are held at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/on_memory.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace {

using txtenc::testing::BinFolder;
using txtenc::testing::ShellQuote;
using txtenc::testing::TempTree;

// Each level adds the two bytes "d/", so 5000 levels put the deepest file about 10000 bytes of
// path below the root.
constexpr int kDepth = 5000;

// Opens folder "d" `depth` times below `root`, one name at a time.
int OpenDeep(const std::string& root, int depth) {
  // Each step opens the next level relative to the current descriptor and then closes the parent,
  // so at most two descriptors are open at once. A failed openat ends the loop, and the function
  // returns a negative value.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  return fd;
}

void WriteAt(int folder, const char* name, std::string_view bytes) {
  const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::string ReadAt(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY);
  std::string bytes;
  char buffer[4096];
  // The loop stops at end of file or on a read error. If the file cannot be opened, the result is
  // an empty string, so the comparison below fails without touching a bad descriptor.
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  if (fd >= 0) ::close(fd);
  return bytes;
}

int RunLimited(const std::string& state, const std::string& args) {
  // The open-file limit is set inside the shell, so it applies only to the tool and not to the
  // test process. Output is discarded, so only the exit status is checked.
  const std::string command = "ulimit -n 64 && XDG_STATE_HOME=" + ShellQuote(state) + " " +
                              ShellQuote(BinFolder() + "/txtenc") + " " + args +
                              " >/dev/null 2>&1 </dev/null";
  const int status = std::system(("sh -c " + ShellQuote(command)).c_str());
  // A run ended by a signal maps to 128, which the checks against 0 reject.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(DeepTree, FiveThousandFoldersDeepConvertsAndUndoesUnderALowLimitOnOpenFiles) {
  txtenc::testing::OnMemory memory;
  TempTree tree;
  TempTree state;
  int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // The tree is built level by level from descriptors, because no path string could name the
  // deeper folders.
  for (int depth = 1; depth <= kDepth; ++depth) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << depth;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0) << depth;
    // This writes five files in all, at depths 1000, 2000, 3000, 4000 and 5000.
    if (depth % 1000 == 0) WriteAt(fd, "a.txt", txtenc::testing::kProseGbk);
  }
  ::close(fd);
  for (const int jobs : {1, 4}) {
    ASSERT_EQ(RunLimited(state.root(), "convert --to utf-8 --jobs " + std::to_string(jobs) + " " +
                                           ShellQuote(tree.root())),
              0)
        << jobs;
    for (int depth = 1000; depth <= kDepth; depth += 1000) {
      const int folder = OpenDeep(tree.root(), depth);
      ASSERT_GE(folder, 0);
      EXPECT_EQ(ReadAt(folder, "a.txt"), txtenc::testing::Bom8(txtenc::testing::kProseUtf8))
          << depth;
      ::close(folder);
    }
    // Undo restores the GBK bytes, so the second pass, with four jobs, converts the same files
    // again.
    ASSERT_EQ(RunLimited(state.root(), "undo"), 0) << jobs;
    for (int depth = 1000; depth <= kDepth; depth += 1000) {
      const int folder = OpenDeep(tree.root(), depth);
      ASSERT_GE(folder, 0);
      EXPECT_EQ(ReadAt(folder, "a.txt"), txtenc::testing::kProseGbk) << depth;
      ::close(folder);
    }
  }
  EXPECT_EQ(std::system(("rm -rf " + ShellQuote(tree.Path("d"))).c_str()), 0);
}

}  // namespace
