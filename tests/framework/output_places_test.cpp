// Outputs whose names stand for something other than a plain file: a
// device, a pipe read by another program, a symbolic link, a folder. The
// devices and pipes are made in each test's own folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using kavro_test::data_dir;
using kavro_test::read_file;
using kavro_test::run_program;
using kavro_test::scratch_dir;
using kavro_test::write_file;

void copy_hillslope(const scratch_dir& dir, const std::string& summary, const std::string& hydrograph,
                    const std::string& extra) {
  for (const char* name : {"sample.prj", "mask.asc", "elevation.asc"})
    fs::copy_file(data_dir() / "hillslope" / name, dir / name);
  std::string project = read_file(dir / "sample.prj");
  project = kavro_test::with_card(project, "SUMMARY", summary);
  project = kavro_test::with_card(project, "OUTLET_HYDRO", hydrograph);
  write_file(dir / "sample.prj", project + extra);
}

kavro_test::run_result run_kavro(const scratch_dir& dir) {
  return run_program("/usr/bin/timeout", {"20", kavro_test::kavro_binary().string(), "sample.prj"}, dir.path(), "",
                     {"OMP_NUM_THREADS=1"});
}

// Reads a named pipe as another program reading the run's output would. It
// holds a writing end of its own, so that the run's opening never waits for a
// reader and a run that never opens the pipe, or replaces it, cannot hang the
// test. The hydrograph (a few hundred bytes) fits in the pipe's buffer, so
// it is read once the run has ended: no thread runs beside the run, since the
// sanitized build forks the test process to run the program, and a copy of a
// process whose other thread held a lock at the fork waits on it for ever.
class pipe_reader {
 public:
  explicit pipe_reader(const fs::path& path)
      : hold_(::open(path.c_str(), O_RDWR)), fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
  ~pipe_reader() { finish(); }
  // The text that came out of the pipe.
  std::string finish() {
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    if (fd_ >= 0) ::close(fd_);
    if (hold_ >= 0) ::close(hold_);
    fd_ = hold_ = -1;
    return text;
  }

 private:
  int hold_, fd_;
};

TEST(OutputPlaces, DevicesPipesAndLinksStayWhatTheyAre) {
  // The hydrograph of a run with plain files, to compare the pipe's text with.
  scratch_dir plain;
  copy_hillslope(plain, "summary.txt", "outlet.txt", "");
  ASSERT_EQ(run_kavro(plain).exit_code, 0);
  const std::string hydrograph = read_file(plain / "outlet.txt");

  scratch_dir dir;
  copy_hillslope(dir, "nulldev", "pipe", "MAP_TYPE 1\nMAP_FREQ 10\nDEPTH depth_link\n");
  if (::mknod((dir / "nulldev").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device can be made here (" << std::strerror(errno) << "); run as root to test it";
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
  fs::create_symlink("depth.dat", dir / "depth_link");
  pipe_reader reader(dir / "pipe");
  const auto r = run_kavro(dir);
  const std::string piped = reader.finish();
  ASSERT_EQ(r.exit_code, 0) << r.out;

  EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir / "nulldev")));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "pipe")));
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(dir / "depth_link")));
  EXPECT_EQ(fs::read_symlink(dir / "depth_link"), "depth.dat");
  EXPECT_GT(fs::file_size(dir / "depth.dat"), 0u);
  EXPECT_EQ(piped, hydrograph);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".partial")) << e.path();

  // A second run writes through the link again, into the same file.
  const auto first = read_file(dir / "depth.dat");
  fs::remove(dir / "pipe");
  write_file(dir / "sample.prj", kavro_test::with_card(read_file(dir / "sample.prj"), "OUTLET_HYDRO", "o.txt"));
  ASSERT_EQ(run_kavro(dir).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "depth_link")));
  EXPECT_EQ(read_file(dir / "depth.dat"), first);
}

TEST(OutputPlaces, AFolderNamedAsAnOutputIsRefusedNamingTheCard) {
  scratch_dir dir;
  copy_hillslope(dir, "folder", "outlet.txt", "");
  fs::create_directory(dir / "folder");
  write_file(dir / "folder" / "kept.txt", "kept\n");
  const auto inputs = kavro_test::files_of(dir.path());
  const auto r = run_kavro(dir);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(kavro_test::has(r.out, "card SUMMARY (line")) << r.out;
  EXPECT_TRUE(kavro_test::has(r.out, "names the output file folder")) << r.out;
  EXPECT_FALSE(fs::exists(dir / "outlet.txt"));
  EXPECT_EQ(kavro_test::files_of(dir.path()), inputs);
}

}  // namespace
