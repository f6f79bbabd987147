/*
 * Streams a file through a running checksum in fixed-size blocks, and turns the resulting pair of
 * length and checksum into one line of text and back. The hash is handed from block to block, so
 * the block size does not affect the result. Failures come back as an empty optional, without a
 * message.
 */
#include "framework/file_fingerprint.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "framework/readers.h"

namespace kavro {

std::uint64_t fnv1a64(const void* data, std::size_t n, std::uint64_t hash) {
  constexpr std::uint64_t prime = 0x100000001b3ULL;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    hash ^= p[i];
    hash *= prime;
  }
  return hash;
}

std::optional<file_fingerprint> fingerprint_of_file(const std::string& path) {
  std::error_code ec;
  // A device or a pipe is never read here: it may not end.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  // An empty file skips the loop and yields 0 bytes with the basis as checksum.
  file_fingerprint print{0, fnv1a64_basis};
  std::vector<unsigned char> block(1 << 16);
  std::size_t got = 0;
  while ((got = std::fread(block.data(), 1, block.size(), f)) > 0) {
    print.checksum = fnv1a64(block.data(), got, print.checksum);
    print.bytes += got;
  }
  // fread gives 0 at the end and on an error alike; only the stream can tell which, so it is asked
  // before fclose.
  const bool whole = !std::ferror(f);
  std::fclose(f);
  if (!whole) return std::nullopt;
  return print;
}

std::string fingerprint_text(const file_fingerprint& f) {
  // At most 20 digits, a space, 16 digits and the terminator: 38 characters.
  char text[48];
  std::snprintf(text, sizeof text, "%llu %016llx", static_cast<unsigned long long>(f.bytes),
                static_cast<unsigned long long>(f.checksum));
  return text;
}

std::optional<file_fingerprint> read_fingerprint(const std::string& text) {
  token_cursor cur(text);
  std::string bytes, checksum, extra;
  if (!cur.next_token(bytes) || !cur.next_token(checksum) || cur.next_token(extra) || checksum.size() != 16)
    return std::nullopt;
  file_fingerprint f;
  const char* end = bytes.data() + bytes.size();
  auto r = std::from_chars(bytes.data(), end, f.bytes);
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  end = checksum.data() + checksum.size();
  // Sixteen hexadecimal digits fill exactly 64 bits, so this cannot overflow; the end check
  // refuses trailing non-digits.
  r = std::from_chars(checksum.data(), end, f.checksum, 16);
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  // Lowercase only: the one text the writer gives.
  for (const char c : checksum)
    if (c >= 'A' && c <= 'F') return std::nullopt;
  return f;
}

}  // namespace kavro
