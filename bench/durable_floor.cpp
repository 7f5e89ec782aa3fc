// The durable floor for converting a tree to UTF-8: the least work any tool that
// rewrites files safely must do, with no detection beyond "is it UTF-8 already".
//
//   durable_floor [-j THREADS] FOLDER
//
// Every *.txt below FOLDER is read; a file that starts with the UTF-8 mark or is
// valid UTF-8 is left as it is, any other is decoded from GBK, written with the mark
// to a temporary beside it, flushed, renamed over the original, and its folder is
// flushed. THREADS workers (default 16) take files from one shared list. The bench
// times this beside txtenc so that the ratio says how far txtenc is above the cost
// of the disk and the conversion themselves.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool EndsWithTxt(const char* name) {
  size_t n = std::strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".txt") == 0;
}

void List(const std::string& folder, std::vector<std::string>& out) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> subfolders;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string path = folder + "/" + entry->d_name;
    if (entry->d_type == DT_DIR) {
      subfolders.push_back(path);
    } else if (entry->d_type == DT_REG && EndsWithTxt(entry->d_name)) {
      out.push_back(path);
    }
  }
  closedir(dir);
  for (const std::string& sub : subfolders) List(sub, out);
}

bool ReadAll(const std::string& path, std::string& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(got);
  return true;
}

bool IsUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// One descriptor per thread, as any tool that converts many files would keep.
bool GbkToUtf8(iconv_t cd, const std::string& in, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out.assign("\xEF\xBB\xBF");
  out.resize(3 + in.size() * 2);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data() + 3;
  size_t dst_left = out.size() - 3;
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
  out.resize(out.size() - dst_left);
  return true;
}

bool WriteDurably(const std::string& path, const std::string& bytes) {
  std::string temp = path + ".floor-tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t put = 0;
  while (put < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + put, bytes.size() - put);
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  bool ok = put == bytes.size() && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  std::string folder = path.substr(0, path.rfind('/'));
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  ok = fsync(dir) == 0;
  close(dir);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 16;
  int arg = 1;
  if (argc > 2 && std::strcmp(argv[1], "-j") == 0) {
    threads = std::atoi(argv[2]);
    arg = 3;
  }
  if (arg + 1 != argc || threads < 1) {
    std::fprintf(stderr, "usage: durable_floor [-j THREADS] FOLDER\n");
    return 2;
  }
  std::vector<std::string> paths;
  List(argv[arg], paths);
  std::atomic<size_t> next{0};
  std::atomic<size_t> converted{0}, failed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      iconv_t cd = iconv_open("UTF-8", "GBK");
      std::string bytes, text;
      for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
        if (!ReadAll(paths[i], bytes)) {
          ++failed;
          continue;
        }
        if (bytes.rfind("\xEF\xBB\xBF", 0) == 0 || IsUtf8(bytes)) continue;
        if (GbkToUtf8(cd, bytes, text) && WriteDurably(paths[i], text)) {
          ++converted;
        } else {
          ++failed;
        }
      }
      iconv_close(cd);
    });
  }
  for (std::thread& w : workers) w.join();
  std::fprintf(stderr, "durable_floor: %zu files, %zu converted, %zu failed\n", paths.size(),
               converted.load(), failed.load());
  return failed.load() == 0 ? 0 : 1;
}
