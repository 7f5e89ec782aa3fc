// What reading every new file back costs a conversion run, and what a run makes of a
// tree: runs RunBatch over fresh copies of a tree, alternating runs with and without
// the read-back check, and prints the medians, their ratio and the count of each
// kind of log entry.
//
//   readback_bench TREE utf-8|gbk ROUNDS [dry]
//
// "dry" times dry runs: the decisions alone, without the writes and their syncs,
// whose time on a busy disk varies far more than the check costs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch/run_batch.h"

namespace {

namespace fs = std::filesystem;

class CountingWindow : public txtenc::RunWindow {
 public:
  CountingWindow(std::string folder, bool utf8) : folder_(std::move(folder)), utf8_(utf8) {}
  txtenc::RunRequest Request() const {
    return txtenc::RunRequest{folder_, utf8_ ? txtenc::Target::kUtf8 : txtenc::Target::kGbk};
  }
  void AppendLog(const std::string& text) override {
    // The kind of an entry is all of it before the path.
    const std::size_t path = text.find("：/");
    ++kinds[text.substr(0, path)];
  }
  std::map<std::string, int> kinds;

 private:
  std::string folder_;
  bool utf8_;
};

bool g_dry = false;

double RunOnce(const fs::path& tree, const fs::path& work, bool utf8, bool check,
               std::map<std::string, int>* kinds) {
  fs::remove_all(work);
  fs::copy(tree, work, fs::copy_options::recursive);
  CountingWindow window(work.string(), utf8);
  txtenc::BatchOptions options;
  options.pauseBetweenFiles = false;
  options.decide.checkReadBack = check;
  options.dryRun = g_dry;
  const auto start = std::chrono::steady_clock::now();
  txtenc::RunBatch(window.Request(), window, std::stop_token(), options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (kinds != nullptr) *kinds = window.kinds;
  return took.count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "dry")) {
    std::fprintf(stderr, "usage: readback_bench TREE utf-8|gbk ROUNDS [dry]\n");
    return 2;
  }
  const fs::path tree = argv[1];
  const bool utf8 = std::string(argv[2]) == "utf-8";
  const int rounds = std::max(1, std::atoi(argv[3]));
  const fs::path work = tree.string() + ".work";
  g_dry = argc == 5;

  std::map<std::string, int> kinds;
  RunOnce(tree, work, utf8, true, &kinds);  // warms the cache; its entries are counted
  std::vector<double> with, without;
  for (int i = 0; i < rounds; ++i) {
    // Alternate which goes first, so that drift on a shared machine hits both alike.
    if (i % 2 == 0) {
      with.push_back(RunOnce(tree, work, utf8, true, nullptr));
      without.push_back(RunOnce(tree, work, utf8, false, nullptr));
    } else {
      without.push_back(RunOnce(tree, work, utf8, false, nullptr));
      with.push_back(RunOnce(tree, work, utf8, true, nullptr));
    }
  }
  fs::remove_all(work);

  for (const auto& [kind, count] : kinds) std::printf("%6d  %s\n", count, kind.c_str());
  const double a = Median(with), b = Median(without);
  std::printf("%starget %s, %d rounds: with check %.3f s, without %.3f s (medians), ratio %.3f\n",
              g_dry ? "dry runs, " : "", argv[2], rounds, a, b, a / b);
  return 0;
}
