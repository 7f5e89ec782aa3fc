/*
 * Writes to standard output and reports failures. FinishStandardOutput flushes stdio's buffer, and
 * WriteStandardOutput writes raw bytes through the descriptor. Both report a failure with the one
 * line CannotWriteLine builds. ForDescriptor picks, per descriptor, between the bytes unchanged
 * and ForTerminal's form, which takes ShownName's rendering and replaces control bytes.
 */
#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/shown_name.h"
#include "platform/process.h"

namespace txtenc::cli {

int FinishStandardOutput() {
  // ferror also catches a failure from an earlier buffered write that a later successful flush
  // would not show.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  const int error = errno;
  // A closed pipe (EPIPE) is not reported but still returns 1.
  if (error != EPIPE) std::fprintf(stderr, "%s\n", CannotWriteLine(error).c_str());
  return 1;
}

std::string CannotWriteLine(int error, std::string_view after) {
  return "txtenc: cannot write to standard output: " + std::string(std::strerror(error)) +
         std::string(after);
}

platform::WriteResult WriteStandardOutput(std::string_view bytes, std::string_view after) {
  int error = 0;
  const platform::WriteResult written = platform::WriteAllTo(STDOUT_FILENO, bytes, &error);
  // Only kFailed is reported here; any other result goes back to the caller unreported.
  if (written == platform::WriteResult::kFailed) {
    std::fprintf(stderr, "%s\n", CannotWriteLine(error, after).c_str());
  }
  return written;
}

std::string ForDescriptor(int fd, std::string_view bytes) {
  return platform::IsTerminal(fd) ? ForTerminal(bytes) : std::string(bytes);
}

std::string ForTerminal(std::string_view bytes) {
  std::string shown = ShownName(bytes);
  std::string out;
  out.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    // Bytes below 0x20 other than tab, and DEL, become '?'; ESC (0x1b) is shown as "?".
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      out += '?';
    } else if (byte == 0xc2 && i + 1 < shown.size() &&
               static_cast<unsigned char>(shown[i + 1]) < 0xa0) {
      // U+0080 to U+009F: the C1 controls, which some terminals obey as well.
      out += '?';
      // When 0xC2 is followed by a byte below 0xA0 (0xC2 0x80 to 0xC2 0x9F encode U+0080 to
      // U+009F), both bytes become one '?' and the second is skipped.
      ++i;
    } else {
      // Every other byte, including the bytes of multibyte UTF-8 characters, is copied as it is.
      out += shown[i];
    }
  }
  return out;
}

}  // namespace txtenc::cli
