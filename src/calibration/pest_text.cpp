/*
 * Converts text tokens to numbers, reads files whole into memory and replaces files whole on disk.
 * read_text_lines cuts the result of read_file_bytes at newlines, while trimmed and split_words
 * share is_blank_char, which counts newlines as blanks, so split_words can also take a whole file.
 * write_file_whole leaves the reason of a failure in errno, and write_tool_file must pass it on
 * before another call can change it.
 */
#include "calibration/pest_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "framework/file_wrapper.h"
#include "framework/number_text.h"
#include "framework/output_staging.h"

namespace kavro {

// Each fault that read_int reports becomes an empty result, so a caller can tell a token of "0"
// from a bad one but does not learn the kind of fault.
std::optional<int> parse_whole_int(std::string_view token) {
  int value = 0;
  if (read_int(token, value) != number_fault::none) return std::nullopt;
  return value;
}

std::optional<double> parse_whole_double(std::string_view token) {
  double value = 0.0;
  if (read_real(token, value) != number_fault::none) return std::nullopt;
  return value;
}

bool write_file_whole(const std::string& path, const std::string& text) {
  const std::string temporary = staged_name(path);
  // Cleared so that a failure which sets no errno is not reported with a stale reason; it then
  // falls back to EIO below.
  errno = 0;
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int reason = written ? 0 : errno;
  // The flush and the close stand first in their conditions, so both run even after a failed
  // write, and the earliest reason is kept. Buffered data may reach the disk only here, so a full
  // disk can show up this late.
  if (std::fflush(f) != 0 && reason == 0) reason = errno;
  if (std::fclose(f) != 0 && reason == 0) reason = errno;
  written = written && reason == 0;
  if (!written) {
    std::remove(temporary.c_str());
    // Set after the remove, which may itself change errno.
    errno = reason != 0 ? reason : EIO;
    return false;
  }
  std::error_code ec;
  // The rename replaces an existing file in one step; until then the old content stays under its
  // name.
  std::filesystem::rename(temporary, path, ec);
  if (!ec) return true;
  std::remove(temporary.c_str());
  errno = ec.value();
  return false;
}

void print_tool_write_failure(const std::string& path, int reason) {
  std::printf("Error: writing %s failed: %s\n", path.c_str(), std::strerror(reason != 0 ? reason : EIO));
  ++write_failures;
}

bool write_tool_file(const std::string& path, const std::string& text) {
  if (write_file_whole(path, text)) return true;
  print_tool_write_failure(path, errno);
  return false;
}

std::optional<std::string> read_file_bytes(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  // A device such as /dev/zero never ends: only a file is read.
  struct stat st {};
  // The open descriptor is tested rather than the path, so the check applies to the very file that
  // is read.
  if (::fstat(::fileno(f.get()), &st) == 0 && !S_ISREG(st.st_mode)) {
    std::printf("Error: %s is not a regular file (a device, a pipe or a folder); an input must be a file.\n",
                path.c_str());
    return std::nullopt;
  }
  std::string bytes;
  char buffer[8192];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) bytes.append(buffer, got);
  // An empty file gives an empty string, not nullopt.
  return bytes;
}

std::optional<std::vector<std::string>> read_text_lines(const std::string& path) {
  const std::optional<std::string> bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes->size()) {
    std::size_t end = bytes->find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = bytes->size();
    std::string line = bytes->substr(start, end - start);
    // "a\r\nb\r" gives "a" and "b\r": the last piece has no newline, so its carriage return is
    // kept.
    if (!last && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // After the last piece this passes the size and ends the loop; a file ending in a newline gets
    // no extra empty line.
    start = end + 1;
  }
  return lines;
}

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && is_blank_char(text[a])) ++a;
  while (b > a && is_blank_char(text[b - 1])) --b;
  return std::string(text.substr(a, b - a));
}

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank_char(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank_char(line[i])) ++i;
    // Trailing blanks leave i equal to start, so no empty word is added.
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace kavro
