// Replacement pairs: loading the list and the values, substituting keys in
// lines as they are read, the run-log report and refused formats.
#include "framework/replace_pairs.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/readers.h"
#include "test_support.h"

namespace kavro {
namespace {

// The path is built without a look at the disk, so a test can also name a file that is meant not
// to exist, such as missing.txt.
std::string fixture(const std::string& name) {
  return (kavro_test::data_dir() / "services" / "replace" / name).string();
}

// The pair list, the switch, the line index, the count and the error record are globals that
// outlive a test, so they are reset both before and after it: what one test leaves behind must not
// decide another.
class ReplacePairs : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    // Freeing the list leaves replace_on as it was, which FreedListKeepsReplacementOn pins down,
    // so the switch has to be cleared separately.
    free_replace_pairs();
    replace_on = 0;
    replace_line = 0;
    replace_count = 0;
    error_rec = error_record{};
    project_folder.clear();
    output_folder.clear();
  }
  // Puts a pair straight into the list, past the parser and its format check, and turns
  // substitution on as a loaded list would. The type is 0 for an integer, 1 for a double and 2 for
  // text. Just the text value is filled here; a test that needs a number must set it on the pair
  // afterwards.
  static void add_pair(const char* key, const char* format, int type, const char* text_value) {
    replace_pair p;
    p.key = key;
    p.format = format;
    p.value_type = type;
    p.string_value = text_value;
    replace_list.push_back(p);
    replace_on = 1;
  }
  // Applies the pairs to `line`; what was printed.
  static std::string apply(std::string& line) {
    // The capture redirects the file descriptor, so text still waiting in the stdio buffer would
    // otherwise be flushed into the captured output and counted as the call's own.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    apply_replace_pairs(line);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  // Loads the fixture list and the values of `line_index`.
  static void load(int line_index) {
    // A failed ASSERT leaves this helper but not the test that called it, so tests check the list
    // or its values themselves.
    ASSERT_EQ(read_replace_params(fixture("params.txt")), 0);
    // The index counts from 0 and must be set before the values are read, because it picks the
    // line of the value file: 0 gives 1 and 1.0, 1 gives 7 and 3.14159.
    replace_line = line_index;
    ASSERT_EQ(read_replace_values(fixture("values.txt")), 0);
  }

  struct report_output {
    std::string console;
    std::string log;
  };
  // The value and usage reports of the run log, written in `tool_mode`.
  report_output report(int tool_mode) {
    const std::string path = (dir_ / "run.log").string();
    file_wrapper log;
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
    EXPECT_TRUE(log.open(path, "w"));
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    print_replace_values(log, tool_mode);
    print_replace_usage(log, tool_mode);
    report_output out{testing::internal::GetCapturedStdout(), ""};
    // The log is closed before it is read back, so that buffered text has reached the file.
    log.close();
    out.log = kavro_test::read_file(path);
    return out;
  }

  kavro_test::scratch_dir dir_;
};

TEST_F(ReplacePairs, LinesReadHaveTheirKeysReplacedAndTheLogReportsThem) {
  load(1);
  ASSERT_EQ(replace_list.size(), 2u);
  EXPECT_EQ(replace_on, 1);
  file_wrapper in;
  ASSERT_TRUE(in.open(fixture("input.txt"), "r"));
  std::string line;
  // No explicit call to apply_replace_pairs is needed: read_line substitutes the keys itself while
  // replace_on is set.
  ASSERT_EQ(read_line(line, in), 1);
  // The second value is 3.14159; its pair's format rounds it to two decimals and pads it on the
  // left.
  EXPECT_EQ(line, "x 7 y   3.14");
  EXPECT_EQ(replace_count, 2);
  EXPECT_TRUE(replace_list[0].used);
  EXPECT_TRUE(replace_list[1].used);

  const report_output out = report(0);
  EXPECT_EQ(out.log,
            "\nUsing replacement values:\n"
            "  [A]            = 7\n"
            "  [B]            =   3.14\n"
            "\n"
            "\nTotal times a value was replaced: 2\n\n"
            "\nWas replacement value used?:\n"
            "  [A]            = Yes\n"
            "  [B]            = Yes\n"
            "\n");
  EXPECT_NE(out.console.find("\n [A]            = 7\n [B]            =   3.14\n"), std::string::npos);
  // Reporting also clears the count, after the log has taken the total of 2, so a further report
  // would not add this one's replacements again.
  EXPECT_EQ(replace_count, 0);
}

TEST_F(ReplacePairs, ToolModeReportsToTheLogOnly) {
  // No line is read between loading and reporting, which is why the usage part says No for [A].
  load(0);
  const report_output out = report(1);
  EXPECT_EQ(out.console, "");
  EXPECT_NE(out.log.find("  [A]            = 1\n  [B]            =   1.00\n"), std::string::npos);
  EXPECT_NE(out.log.find("  [A]            = No\n"), std::string::npos);
}

TEST_F(ReplacePairs, ValueLineSelection) {
  struct line_case {
    int line_index;
    int a;
    double b;
  };
  for (const line_case& c : {line_case{0, 1, 1.0}, line_case{1, 7, 3.14159}}) {
    SCOPED_TRACE(c.line_index);
    load(c.line_index);
    EXPECT_EQ(replace_list[0].int_value, c.a);
    EXPECT_EQ(replace_list[1].double_value, c.b);
  }
  // A run whose line the file lacks stops: it must not take another run's values.
  for (const auto& [line_index, shown] :
       {std::pair{9, "has no line 10 for run 0009 (it holds 2 lines)"}, std::pair{-1, "has no line 0"}}) {
    SCOPED_TRACE(line_index);
    ASSERT_EQ(read_replace_params(fixture("params.txt")), 0);
    replace_line = line_index;
    // Cleared first, so that the code checked below can come from this call alone.
    error_rec.code = 0;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_replace_values(fixture("values.txt")), -1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(shown), std::string::npos) << printed;
    EXPECT_NE(printed.find("values.txt"), std::string::npos);
    EXPECT_EQ(error_rec.code, already_printed_code);
    error_rec.code = 0;
  }
}

TEST_F(ReplacePairs, ListFileProblems) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_replace_params(fixture("params_short.txt")), -1);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("line:[Q] \"%q\"\n"), std::string::npos);
  // The refused line [Q] is counted among the 2 parameters read, although just [A] was accepted;
  // the 3 is the count the file announces.
  EXPECT_NE(printed.find("Error: unexpected end of parameter list file after 2 parameters. Expecting 3\n"),
            std::string::npos);
  ASSERT_EQ(replace_list.size(), 1u);  // the pairs read so far stay
  EXPECT_EQ(replace_list[0].key, "[A]");

  testing::internal::CaptureStdout();
  EXPECT_EQ(read_replace_params(fixture("params_no_count.txt")), -1);
  EXPECT_EQ(read_replace_params(fixture("missing.txt")), -1);
  EXPECT_EQ(read_replace_values(fixture("missing.txt")), -1);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Error: unable to read the number of parameters in the parameter list file\n"),
            std::string::npos);
  EXPECT_NE(printed.find("Error: unable to open the replace parameter file " + fixture("missing.txt") + ".\n"),
            std::string::npos);
  EXPECT_NE(printed.find("Error: unable to open the value file " + fixture("missing.txt")),
            std::string::npos);
  // The [A] kept from the short list is gone by now: the later failed loads leave no earlier pairs
  // behind to be used by mistake.
  EXPECT_TRUE(replace_list.empty());
  // None of these failures switches substitution on.
  EXPECT_EQ(replace_on, 0);
}

TEST_F(ReplacePairs, WindowsLineEndsInTheListFile) {
  ASSERT_EQ(read_replace_params(fixture("params_crlf.txt")), 0);
  ASSERT_EQ(replace_list.size(), 2u);
  // The comparison is exact, so a carriage return left at the end of a format or key would fail
  // here.
  EXPECT_EQ(replace_list[0].format, "%d");
  EXPECT_EQ(replace_list[1].key, "[B]");
  EXPECT_EQ(replace_list[1].format, "%s");
  EXPECT_EQ(replace_list[1].value_type, 2);
}

TEST_F(ReplacePairs, FormatsMustHoldOneConversionOfTheValueType) {
  struct format_case {
    const char* line;
    int result;
    int type;
  };
  // A doubled percent sign is literal text: "v=%g%%" therefore has one conversion and passes,
  // while "%%" has none and is refused. "%*d" would make printf expect a second argument, "%ld" a
  // long where the pair holds an int, and "%n" a pointer to write through. "%5" ends before its
  // conversion letter. The quotes are optional, and text after the closing quote is ignored. The
  // type -1 in refused cases is a filler that is not compared.
  const format_case cases[] = {
      {"[K] \"%d\"", 0, 0},     {"  [K] \"%i\" trailing", 0, 0},
      {"[K] \"%6.4lf\"", 0, 1}, {"[K] \"%-+12.3E\"", 0, 1},
      {"[K] \"v=%g%%\"", 0, 1}, {"[K] \"%-10s\"", 0, 2},
      {"[K] %d", 0, 0},         {"[K] \"%q\"", -1, -1},
      {"[K] \"%s%s\"", -1, -1}, {"[K] \"abc\"", -1, -1},
      {"[K]", -1, -1},          {"[K] \"%ld\"", -1, -1},
      {"[K] \"%#s\"", -1, -1},  {"[K] \"%*d\"", -1, -1},
      {"[K] \"%5\"", -1, -1},   {"[K] \"%n\"", -1, -1},
      {"[K] \"%%\"", -1, -1},   {"no brackets", -1, -1},
      {"x] [K \"%d\"", -1, -1}, {"", -1, -1},
  };
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.line);
    // Emptied for each case, so that index 0 is the pair of this line and a refused line can be
    // seen to add nothing.
    free_replace_pairs();
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_replace_pair_line(c.line), c.result);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (c.result == 0) {
      ASSERT_EQ(replace_list.size(), 1u);
      EXPECT_EQ(replace_list[0].key, "[K]");
      EXPECT_EQ(replace_list[0].value_type, c.type);
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_TRUE(replace_list.empty());
      // Position 0 means the message must open the output; further text may follow it.
      EXPECT_EQ(printed.find("Error: Improperly formatted line in the replacement parameter file\nline:" +
                             std::string(c.line) + "\n"),
                0u);
    }
  }
}

// A number a calibration tries, given to a pair of each type: the text the
// key is replaced by and the number the calibration records as run.
TEST_F(ReplacePairs, ACalibrationNumberTakesThePairsType) {
  struct tried_case {
    const char* format;
    int type;
    double tried;
    const char* text;
    double run;
  };
  // Integer pairs round halves away from zero, so 3.5 gives 4 and -2.5 gives -3, and 1e12 is held
  // at the largest int. For doubles the number recorded is the one the text shows: 1234.5 under
  // "%8.2e" is written 1.23e+03, so 1230 was run, not 1234.5. Text pairs get the number in its
  // short form, then padded by the format.
  const tried_case cases[] = {
      {"%d", 0, 3.49, "3", 3.0},       {"%d", 0, 3.5, "4", 4.0},
      {"%d", 0, 8.4924, "8", 8.0},     {"%i", 0, -2.5, "-3", -3.0},
      {"%3d", 0, 0.2, "  0", 0.0},     {"%d", 0, 1e12, "2147483647", 2147483647.0},
      {"%s", 2, 0.25, "0.25", 0.25},   {"%s", 2, 3.3523, "3.3523", 3.3523},
      {"%-6s", 2, 7.0, "7     ", 7.0}, {"%.3f", 1, 0.12345, "0.123", 0.123},
      {"%8.2e", 1, 1234.5, "1.23e+03", 1230.0}, {"%.10lf", 1, 0.0412345, "0.0412345000", 0.0412345},
  };
  for (const tried_case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.tried));
    free_replace_pairs();
    add_pair("[K]", c.format, c.type, "");
    // Must come before the text is asked for, as it stores the tried number in the pair. It
    // returns the number as the program will see it, which can differ from the one tried.
    EXPECT_EQ(set_replace_value(replace_list[0], c.tried), c.run);
    EXPECT_EQ(replace_value_text(replace_list[0]), c.text);
  }
}

TEST_F(ReplacePairs, SubstitutionCases) {
  struct substitution_case {
    const char* line;
    const char* expected;
    int count;
    int unmatched_messages;
  };
  // After a replacement the search resumes one character past the start of the inserted text.
  // "[S]" becomes "([N])", the [N] inside is then found and gives "(4.0)", two replacements in
  // all. "[T]" becomes "[N]", whose opening bracket is already behind the search, so it stays.
  // Unknown keys are left in the line and reported one by one.
  const substitution_case cases[] = {
      {"[N][N]", "4.04.0", 2, 0},
      {"no keys here", "no keys here", 0, 0},
      {"a [X] b [Y]", "a [X] b [Y]", 0, 2},
      {"[S]", "(4.0)", 2, 0},            // the value holds a further key after its first character
      {"[T]", "[N]", 1, 0},              // a key at the first character of a value is not searched
      {"%s [N] %d", "%s 4.0 %d", 1, 0},  // text around a key is copied literally
  };
  add_pair("[N]", "%.1f", 1, "");
  // add_pair sets no number, so the value printed by "%.1f" is given here.
  replace_list.back().double_value = 4.0;
  add_pair("[S]", "%s", 2, "([N])");
  add_pair("[T]", "%s", 2, "[N]");
  for (const substitution_case& c : cases) {
    SCOPED_TRACE(c.line);
    replace_count = 0;
    std::string line = c.line;
    const std::string printed = apply(line);
    EXPECT_EQ(line, c.expected);
    EXPECT_EQ(replace_count, c.count);
    std::size_t messages = 0;
    for (std::size_t at = printed.find("unable to match"); at != std::string::npos;
         at = printed.find("unable to match", at + 1)) {
      ++messages;
    }
    EXPECT_EQ(messages, static_cast<std::size_t>(c.unmatched_messages));
  }
}

TEST_F(ReplacePairs, SelfReferencingValueStops) {
  // The key sits after the first character of its own value, so it is found again after each
  // replacement. Every round turns the 3 characters of [R] into 4, and without a limit the line
  // would grow by one character forever.
  add_pair("[R]", "%s", 2, "x[R]");
  std::string line = "a [R] b";
  const std::string printed = apply(line);
  EXPECT_NE(printed.find("Error: replacing [R] made a line grow by more than 25000 characters.\n"),
            std::string::npos);
  EXPECT_EQ(error_rec.code, already_printed_code);
  // The 7 is the length of "a [R] b" and the 4 that of "x[R]": the line may pass the limit by at
  // most one further value.
  EXPECT_LE(line.size(), 7 + max_replace_growth + 4);
  EXPECT_GT(line.size(), max_replace_growth);
}

TEST_F(ReplacePairs, FreedListKeepsReplacementOn) {
  load(1);
  free_replace_pairs();
  EXPECT_TRUE(replace_list.empty());
  EXPECT_EQ(replace_on, 1);
  std::string line = "x [A]";
  // With the switch still on and no pairs left, a bracketed key is looked up, not found and
  // reported, and the line stays unchanged.
  EXPECT_EQ(apply(line), "Error: unable to match replace pair: x [A]\n");
  EXPECT_EQ(line, "x [A]");
}

TEST_F(ReplacePairs, StringAndMissingValues) {
  kavro_test::write_file(dir_ / "p.txt", "3\n[NAME] \"%s\"\n[I] \"%03d\"\n[D] \"%.2f\"\n");
  // The quotes keep "two words" together as one value; without them the space would separate two.
  // replace_line is 0 after the reset, so this first line is the one used.
  kavro_test::write_file(dir_ / "v.txt", "\"two words\" 5 0.5\n");
  ASSERT_EQ(read_replace_params((dir_ / "p.txt").string()), 0);
  ASSERT_EQ(read_replace_values((dir_ / "v.txt").string()), 0);
  std::string line = "[NAME]|[I]|[D]";
  apply(line);
  EXPECT_EQ(line, "two words|005|0.50");
  // A missing value is refused (before, [D] ran as 0.00).
  kavro_test::write_file(dir_ / "v.txt", "\"two words\" 5\n");
  ASSERT_EQ(read_replace_params((dir_ / "p.txt").string()), 0);
  EXPECT_EQ(read_replace_values((dir_ / "v.txt").string()), -1);
  error_rec.code = 0;
}

}  // namespace
}  // namespace kavro
