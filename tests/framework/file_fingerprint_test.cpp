// The byte count and checksum a hotstart companion keeps of each map and
// channel file written with it: FNV-1a 64 over every byte, whole files read
// in blocks, and the text the companion holds.
#include "framework/file_fingerprint.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace kavro {
namespace {

// The published FNV-1a 64 values of short texts, and a block split
// anywhere gives the checksum of the whole.
TEST(FileFingerprint, ChecksumIsFnv1a64OverEveryByte) {
  const struct {
    std::string text;
    std::uint64_t checksum;
  } cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fnv1a64(c.text.data(), c.text.size()), c.checksum);
    for (size_t cut = 0; cut <= c.text.size(); ++cut)
      EXPECT_EQ(fnv1a64(c.text.data() + cut, c.text.size() - cut, fnv1a64(c.text.data(), cut)), c.checksum);
  }
}

// A file's fingerprint is its bytes' (past the 64 KiB block it is read in);
// one changed byte, one more or one less changes it; no file, none.
TEST(FileFingerprint, AFileIsReadWholeAndAnyChangeShows) {
  kavro_test::scratch_dir dir;
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i * 0.37) + (i % 7 == 0 ? "\n" : " ");
  kavro_test::write_file(dir / "map.asc", text);
  const std::optional<file_fingerprint> whole = fingerprint_of_file((dir / "map.asc").string());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->bytes, text.size());
  EXPECT_EQ(whole->checksum, fnv1a64(text.data(), text.size()));
  std::string changed = text;
  changed[100001] = changed[100001] == '1' ? '2' : '1';
  for (const std::string& other : {changed, text + "\n", text.substr(0, text.size() - 1)}) {
    kavro_test::write_file(dir / "other.asc", other);
    const std::optional<file_fingerprint> print = fingerprint_of_file((dir / "other.asc").string());
    ASSERT_TRUE(print);
    EXPECT_NE(*print, *whole);
  }
  EXPECT_FALSE(fingerprint_of_file((dir / "none.asc").string()));
  EXPECT_FALSE(fingerprint_of_file(dir.path().string()));  // a folder
}

// The companion's text: the byte count, then 16 lowercase hexadecimal
// digits; it reads back to the same fingerprint, and nothing else reads.
TEST(FileFingerprint, TextReadsBackAndOnlyItsOwnLayoutReads) {
  const file_fingerprint f{1234, 0x00ab00cd00ef0012ULL};
  EXPECT_EQ(fingerprint_text(f), "1234 00ab00cd00ef0012");
  EXPECT_EQ(read_fingerprint(fingerprint_text(f)), f);
  EXPECT_EQ(read_fingerprint("0 cbf29ce484222325"), (file_fingerprint{0, fnv1a64_basis}));
  for (const char* bad : {"1234", "1234 00ab00cd00ef001", "1234 00ab00cd00ef00122", "1234 00AB00CD00EF0012",
                          "-1 00ab00cd00ef0012", "12.5 00ab00cd00ef0012", "1234 00ab00cd00ef0012 x",
                          "1234 0xab00cd00ef0012", "absent", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_fingerprint(bad));
  }
}

}  // namespace
}  // namespace kavro
