#pragma once
// Real text that nobody here wrote: the installed manual pages of one language, as
// UTF-8, read whole (gzip-compressed pages unpacked).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace txtenc::testing {

inline std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Gunzipped(const std::filesystem::path& path) {
  std::string out;
  const std::string command = "gzip -dc " + ShellQuote(path.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Every `step`-th page below `folder` (such as /usr/share/man/zh_CN), in name order;
// none when the pages are not installed.
inline std::vector<std::string> ManualPages(const std::filesystem::path& folder,
                                            std::size_t step = 1) {
  std::vector<std::string> pages;
  if (!std::filesystem::is_directory(folder)) return pages;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i < files.size(); i += step) {
    pages.push_back(files[i].extension() == ".gz" ? Gunzipped(files[i]) : FileBytes(files[i]));
  }
  return pages;
}

}  // namespace txtenc::testing
