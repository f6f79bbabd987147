// The byte count and 64-bit checksum of a file: what a hotstart companion
// records of the maps and channel files written with it, so that a run that
// continues from them knows a file of another run, or one changed since.
// The checksum is FNV-1a over every byte (64-bit offset basis and prime),
// written as 16 lowercase hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kavro {

struct file_fingerprint {
  std::uint64_t bytes = 0;     // the file's length (bytes)
  std::uint64_t checksum = 0;  // FNV-1a 64 over those bytes
  bool operator==(const file_fingerprint&) const = default;
};

// The FNV-1a 64 offset basis: the checksum of no bytes.
inline constexpr std::uint64_t fnv1a64_basis = 0xcbf29ce484222325ULL;

// FNV-1a 64 of `n` bytes at `data`, going on from `hash` (the offset basis
// for a first block, the result of the block before for the next).
std::uint64_t fnv1a64(const void* data, std::size_t n, std::uint64_t hash = fnv1a64_basis);

// The fingerprint of the regular file at `path`; none where there is no
// regular file there or it cannot be read whole.
std::optional<file_fingerprint> fingerprint_of_file(const std::string& path);

// "<bytes> <16 hexadecimal digits>".
std::string fingerprint_text(const file_fingerprint& f);

// Reads that text back; none where `text` is not exactly one.
std::optional<file_fingerprint> read_fingerprint(const std::string& text);

}  // namespace kavro
