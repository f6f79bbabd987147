// The program runs unchanged under a wrapper that starts it (a memory
// checker, a debugger): it never starts itself again, whatever the
// environment says of the threads' wait policy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using kavro_test::read_file;
using kavro_test::run_program;
using kavro_test::scratch_dir;

// Every run works on a fresh copy, so the outlet.txt read afterwards comes from that run and not
// from an earlier one.
void copy_plane(const scratch_dir& dir) {
  for (const auto& e : fs::directory_iterator(kavro_test::data_dir() / "channel_runs" / "plane"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
}

TEST(WrappedProgram, RunsUnderValgrindAndGdbAsItRunsAlone) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "a sanitized program does not run under valgrind";
#endif
  ::unsetenv("OMP_WAIT_POLICY");
  scratch_dir direct;
  copy_plane(direct);
  // The unwrapped run gives the reference. It uses two threads like the wrapped ones, so the
  // thread count cannot explain a difference between outlet files.
  const auto alone = run_program(kavro_test::kavro_binary(), {"p.prj"}, direct.path(), "", {"OMP_NUM_THREADS=2"});
  ASSERT_EQ(alone.exit_code, 0) << alone.out;
  const std::string outlet = read_file(direct / "outlet.txt");
  // An empty reference would match an empty result and prove nothing.
  ASSERT_FALSE(outlet.empty());

  struct wrapper {
    const char* program;
    std::vector<std::string> args;  // before the program and its project
  };
  // Both wrappers pass failure on through their exit code: valgrind returns 9 when it finds
  // errors, gdb returns the code of the program it ran. --args must stay last, as gdb takes what
  // follows as the program and its arguments.
  const wrapper wrappers[] = {
      {"/usr/bin/valgrind", {"-q", "--error-exitcode=9"}},
      {"/usr/bin/gdb", {"-batch", "-return-child-result", "-ex", "run", "--args"}},
  };
  int ran = 0;
  for (const wrapper& w : wrappers) {
    SCOPED_TRACE(w.program);
    if (!fs::exists(w.program)) {
      std::printf("%s is not installed here: the run under it is not tested.\n", w.program);
      continue;
    }
    scratch_dir dir;
    copy_plane(dir);
    std::vector<std::string> args = w.args;
    args.push_back(kavro_test::kavro_binary().string());
    args.push_back("p.prj");
    // The full command reads: timeout 300 wrapper, its options, program, p.prj. A run that hangs
    // is ended after 300 seconds, and timeout's own exit code 124 then fails the check below.
    const auto r = run_program("/usr/bin/timeout", [&] {
      std::vector<std::string> all = {"300", w.program};
      all.insert(all.end(), args.begin(), args.end());
      return all;
    }(), dir.path(), "", {"OMP_NUM_THREADS=2"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir / "outlet.txt"), outlet);
    ++ran;
  }
  // With no wrapper run, the test is reported as skipped, not passed.
  if (ran == 0) GTEST_SKIP() << "neither valgrind nor gdb is installed";
}

}  // namespace
