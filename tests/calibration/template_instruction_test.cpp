// Template checks and parses, and the instruction cursor rules on small
// model output files.
#include "calibration/template_instruction_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibration/pest_control.h"
#include "pest_test_support.h"

namespace kavro_test {
namespace {

using kavro::pest_control;
using kavro::pest_file_handles;

// Builds the smallest control record the tests need, without reading a control file. The record's
// arrays are used from 1 while the vectors count from 0, hence the k - 1. An empty list gives a
// count of 0 and leaves its loop unentered, so template tests pass no observations and instruction
// tests pass no parameters.
pest_control control_of(const std::vector<std::string>& pars, const std::vector<std::string>& obs) {
  pest_control pc;
  pc.npar = static_cast<int>(pars.size());
  pc.pars.allocate(pc.npar);
  for (int k = 1; k <= pc.npar; ++k) pc.pars[k].name = pars[static_cast<size_t>(k - 1)];
  pc.nobs = static_cast<int>(obs.size());
  pc.obs.allocate(pc.nobs);
  for (int k = 1; k <= pc.nobs; ++k) {
    pc.obs[k].name = obs[static_cast<size_t>(k - 1)];
    // A mark for "not read yet": a value still at -99 after a read shows that the read left this
    // field alone, which ReadKindChoosesTheField relies on.
    pc.obs[k].simulated = -99.0;
  }
  return pc;
}

// Fixture that takes one template through open, read and close. Each call writes t.tpl again and
// allocates the template table anew, so one control record can serve several texts in turn, and
// what a test sets in templates[1] has to be set after the call.
class Templates : public pest_folder_test {
 protected:
  // Reads one template holding `text` against parameters `pars`; the result.
  static int read_one(pest_control& pc, const std::string& text, std::string* out = nullptr) {
    write_file("t.tpl", text);
    pc.ntplfle = 1;
    pc.templates.allocate(1);
    pc.templates[1].tpl_file = "t.tpl";
    pest_file_handles files;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand in
    // a function that returns int. A failed open is therefore recorded and the read still goes on.
    EXPECT_EQ(kavro::pest_open_templates(pc, files), 0);
    // The capture begins after the open, so the text handed back is only what the read printed.
    testing::internal::CaptureStdout();
    const int rc = kavro::pest_read_templates(pc, files);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    kavro::pest_close_templates(pc, files);
    return rc;
  }
};

// Tests both sides of the limit: 25 files is the largest count accepted, 26 the first refused.
TEST_F(Templates, FileCountLimit) {
  for (int n : {25, 26}) {
    pest_control pc;
    pc.ntplfle = n;
    pc.templates.allocate(n);
    // Each listed file exists and has a valid header, so the refusal at 26 can come only from the
    // count and not from a missing file.
    for (int i = 1; i <= n; ++i) {
      pc.templates[i].tpl_file = "t" + std::to_string(i) + ".tpl";
      write_file(pc.templates[i].tpl_file, "ptf $\n");
    }
    if (n == 26) write_file("marker", "");
    pest_file_handles files;
    testing::internal::CaptureStdout();
    const int rc = kavro::pest_open_templates(pc, files);
    const std::string out = testing::internal::GetCapturedStdout();
    if (n == 25) {
      EXPECT_EQ(rc, 0);
      // Handles count from 1 like the templates, so the last of 25 is files[25]. The files hold
      // nothing but a header, and a template without fields still reads with 0.
      EXPECT_TRUE(files[25].is_open());
      EXPECT_EQ(kavro::pest_read_templates(pc, files), 0);
    } else {
      EXPECT_EQ(rc, 1);
      // The count is checked before anything is opened: the first handle is still closed after the
      // refusal.
      EXPECT_FALSE(files[1].is_open());
      EXPECT_EQ(out,
                "\nCurrently, slm_dwo does not support more than 25 template files.\n"
                "Please modify and recompile the code to accomodate the unusually large number of template files.\n\n");
    }
    kavro::pest_close_templates(pc, files);
  }
}

TEST_F(Templates, HeadersFieldsAndNameMatching) {
  pest_control pc = control_of({"rough", "ksat"}, {});
  // "jtf" is accepted as a header as well as "ptf". Two markers enclose one field.
  EXPECT_EQ(read_one(pc, "jtf $\nx $rough$\n"), 0);
  EXPECT_EQ(pc.templates[1].n_fields, 1);

  std::string out;
  EXPECT_EQ(read_one(pc, "tpl #\n#rough#\n", &out), 1);
  EXPECT_EQ(out, "\nt.tpl is not a valid PEST template file.\n\n");

  // The field text is "hk" each time and only the parameter's own spelling changes. Blanks around
  // the name inside the markers do not count.
  for (const char* name : {"hk", "HK", "Hk"}) {
    pest_control one = control_of({"x", name}, {});
    ASSERT_EQ(read_one(one, "ptf $\nvalue $ hk     $\n"), 0);
    ASSERT_EQ(one.templates[1].n_fields, 1);
    // Indexes count from 1, so 0 is free to mean that no parameter matched. "hk" and "HK" are both
    // found as parameter 2, behind "x", but the mixed spelling "Hk" is not matched.
    EXPECT_EQ(one.templates[1].field_par_index[1], std::string(name) == "Hk" ? 0 : 2) << name;
  }

  pest_control three = control_of({"a"}, {});
  ASSERT_EQ(read_one(three, "ptf $\n$a$ $\n"), 0);
  // Fields are whole pairs of markers: three markers give 3 / 2 = 1 field. The read accepts the
  // odd one; pest_templates_cite_parameters is what refuses it.
  EXPECT_EQ(three.templates[1].n_fields, 1);
  // The three are the markers after the header; the one that the header line declares is not
  // counted.
  EXPECT_EQ(three.templates[1].marker_positions.size(), 3u);

  pest_control basin = control_of({"rough", "ksat", "kv"}, {});
  ASSERT_EQ(read_one(basin, fixture("basin.tpl")), 0);
  ASSERT_EQ(basin.templates[1].n_fields, 2);
  EXPECT_EQ(basin.templates[1].field_par_index[1], 1);
  EXPECT_EQ(basin.templates[1].field_par_index[2], 2);
  // Offsets after each marker: "ptf $\n" is 6 bytes, "rough $" ends at 13.
  EXPECT_EQ(basin.templates[1].marker_positions[0], 13);
}

// The templates together must write every parameter and only parameters,
// each field between a pair of markers: a template whose only marker was
// cut away, or a parameter no template cites, is refused naming the
// template (and its control-file line) or the parameter (before: the
// search went on moving a value the model never took, exit 0).
TEST_F(Templates, EveryParameterIsWrittenAndEveryFieldIsOne) {
  // One template text, the parameters it is checked against, and the pieces of text the check must
  // print.
  struct cite_case {
    const char* what;
    std::vector<std::string> pars;
    const char* text;
    std::vector<std::string> messages;  // empty: accepted
  };
  // With the markers cut away there are no fields, so two messages are due: one for the template
  // and one for the parameter left uncited. In the last case four markers make two fields, and
  // "roughh" is the second, hence "field 2".
  const cite_case cases[] = {
      {"every parameter once", {"rough", "ksat"}, "ptf $\nMANNING_N $rough$\nKS $ksat $\n", {}},
      {"a parameter twice", {"rough"}, "ptf $\nA $rough$\nB $rough$\n", {}},
      {"the markers cut away", {"n"}, "ptf $\nMANNING_N 0.05\n",
       {"Error: the template file t.tpl (line 34 of control file plane.pst) holds no parameter field between its "
        "markers.\n",
        "Error: parameter n of control file plane.pst is cited by no template file: the model would never take its "
        "value.\n"}},
      {"one marker cut away", {"n"}, "ptf $\nMANNING_N $n\n",
       {"the template file t.tpl (line 34 of control file plane.pst) holds an odd number of parameter markers"}},
      {"a parameter no template cites", {"rough", "ksat"}, "ptf $\nMANNING_N $rough$\n",
       {"Error: parameter ksat of control file plane.pst is cited by no template file"}},
      {"a field that names no parameter", {"rough"}, "ptf $\nMANNING_N $rough$ $roughh$\n",
       {"Error: field 2 of the template file t.tpl (line 34 of control file plane.pst) names no parameter of the "
        "control file.\n"}},
  };
  for (const cite_case& c : cases) {
    SCOPED_TRACE(c.what);
    pest_control pc = control_of(c.pars, {});
    pc.control_file = "plane.pst";
    // The read itself accepts all the texts here, the faulty ones too. The refusal comes from the
    // separate check below, which needs the fields and markers the read has stored.
    ASSERT_EQ(read_one(pc, c.text), 0);
    // Set by hand because no control file was read, and only now because read_one allocates the
    // entry. The messages quote this number.
    pc.templates[1].line = 34;
    testing::internal::CaptureStdout();
    const bool ok = kavro::pest_templates_cite_parameters(pc);
    const std::string out = testing::internal::GetCapturedStdout();
    // The check must fail exactly when the case lists messages, and the last test in the loop
    // makes sure that an accepted template prints nothing.
    EXPECT_EQ(ok, c.messages.empty()) << out;
    for (const std::string& m : c.messages) EXPECT_NE(out.find(m), std::string::npos) << m << "\n" << out;
    if (c.messages.empty()) {
      EXPECT_EQ(out, "");
    }
  }
}

// Fixture that writes an instruction file and a model output file, then opens, reads and closes
// them. Results land in the observations of the caller's control record, in the field that `kind`
// selects.
class Instructions : public pest_folder_test {
 protected:
  // Reads `output` through the instruction text; the result and the console.
  static int read_through(pest_control& pc, const std::string& ins, const std::string& output, int kind = 0,
                          std::string* printed = nullptr) {
    write_file("model.ins", ins);
    // An empty `output` writes nothing, so a model.out from an earlier call stays and is read
    // again. A test that wants the file missing has to remove it first.
    if (!output.empty()) write_file("model.out", output);
    pc.ninsfle = 1;
    pc.instructions.allocate(1);
    pc.instructions[1].ins_file = "model.ins";
    pc.instructions[1].model_output_file = "model.out";
    pest_file_handles files;
    EXPECT_EQ(kavro::pest_open_instructions(pc, files), 0);
    testing::internal::CaptureStdout();
    const int rc = kavro::pest_read_instructions(pc, 1, kind, files);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    kavro::pest_close_instructions(pc, files);
    return rc;
  }
};

TEST_F(Instructions, CursorRules) {
  // An instruction text, the model output it runs over, and the values due for the observations,
  // in the order of `obs`.
  struct example {
    std::string ins, output;
    std::vector<std::string> obs;
    std::vector<double> expected;
  };
  // In the TOTAL example l2 stops on "y" and the marker search goes on to the third line. In the
  // 10:20 example 0.25 fills columns 12 to 15 and 99 starts at column 21. Names match whatever
  // their case: [Q] fills q, and !DUM! is the dummy like !dum!.
  const example examples[] = {
      {"pif #\nl1 !q1!\nl1 !q2!\n", "1.5\n2.5\n", {"q1", "q2"}, {1.5, 2.5}},
      {"pif #\nl1 !a! !b!\n", "   3.0 4.0\n", {"a", "b"}, {3.0, 4.0}},
      {"pif #\nl2 #TOTAL# !v!\n", "x\ny\nTOTAL 7.25\n", {"v"}, {7.25}},
      {"pif #\nl1 w !v!\n", "flow 12.0\n", {"v"}, {12.0}},
      {"pif #\nl1 [Q]1:10\n", "  5.5\n", {"q"}, {5.5}},
      // The number past column 20 is outside the field.
      {"pif #\nl1 [v]10:20\n", "   15.00   0.25     99\n", {"v"}, {0.25}},
      // The dummy observation is read past and kept nowhere.
      {"pif #\nl1 !dum! !v!\n", "7.5 8.5\n", {"v"}, {8.5}},
      {"pif #\nl1 w !DUM! !v!\n", "x 7.5 8.5\n", {"v"}, {8.5}},
      {"jif @\nl3 t4 !v!\n", "a\nb\nxyz 0.25\n", {"v"}, {0.25}},
      // Columns count from the cursor: after [a] it rests on "-".
      {"pif #\nl1 [a]1:3 [b]2:8\n", "1.5 -2e1\n", {"a", "b"}, {1.5, -20.0}},
      {"pif #\n#Q# !q!\n& !r!\n", "Q 1\n2\n", {"q", "r"}, {1.0, 2.0}},
  };
  int n = 0;
  for (const example& e : examples) {
    pest_control pc = control_of({}, e.obs);
    std::string printed;
    ASSERT_EQ(read_through(pc, e.ins, e.output, 0, &printed), 0) << "example " << n << ": " << printed;
    // Exact comparison is sound here, since the text and the literals are the same decimal numbers
    // and nothing is computed from them.
    for (int k = 1; k <= pc.nobs; ++k)
      EXPECT_EQ(pc.obs[k].simulated, e.expected[static_cast<size_t>(k - 1)]) << "example " << n << " obs " << k;
    ++n;
  }
}

// Kind 0, used by the other tests, fills simulated; 1 fills simulated_2 and 2 fills simulated_3.
// The first read must also leave simulated at its starting mark.
TEST_F(Instructions, ReadKindChoosesTheField) {
  pest_control pc = control_of({}, {"q1", "q2"});
  ASSERT_EQ(read_through(pc, "pif #\nl1 !q1!\nl1 !q2!\n", "1.5\n2.5\n", 1), 0);
  EXPECT_EQ(pc.obs[1].simulated, -99.0);
  EXPECT_EQ(pc.obs[1].simulated_2, 1.5);
  ASSERT_EQ(read_through(pc, "pif #\nl1 !q1!\nl1 !q2!\n", "1.5\n2.5\n", 2), 0);
  EXPECT_EQ(pc.obs[2].simulated_3, 2.5);
}

TEST_F(Instructions, BadInstructionsAreRefused) {
  // An instruction text, a model output, and the whole console text expected, so that an extra or
  // missing line fails the case too.
  struct refusal {
    std::string ins, output, message;
  };
  const refusal cases[] = {
      {"pif #\nl1 #TOTAL# !v!\n", "x\ny\n",
       "Error in instruction file model.ins, line 2: the marker text \"TOTAL\" was not found in the model "
       "output file "
       "model.out.\n"},
      {"l1 !v!\n", "1\n",
       "Error in instruction file model.ins, line 1: the first line must begin \"pif\" or \"jif\" and name "
       "the marker "
       "character in column 5.\n"},
      {"pif #\nl1 !w!\n", "1\n",
       "Error in instruction file model.ins, line 2: the observation \"w\" is not in the control file.\n"},
      {"pif #\nl0 !v!\n", "1\n",
       "Error in instruction file model.ins, line 2: expected a line count of 1 or more after \"l\".\n"},
      {"pif #\nl1 !v", "1\n",
       "Error in instruction file model.ins, line 2: the file ends inside an observation name.\n"},
      {"pif #\nl3 !v!\n", "1\n",
       "Error in instruction file model.ins, line 2: the model output file model.out ends before line "
       "advance l3.\n"},
      // No number where the value stands: a misread, never a 0.
      {"pif #\nl1 !v!\n", "abc\n",
       "Error in instruction file model.ins, line 2: no number for observation \"v\" in the model output "
       "file "
       "model.out (found \"\").\n"},
      {"pif #\nl1 !dum!\n", "\n",
       "Error in instruction file model.ins, line 2: no number for observation \"dum\" in the model output "
       "file "
       "model.out (found \"\").\n"},
      // A fixed observation reads its columns of its line and nothing else:
      // not the next line's time, not the number in front of a stray letter
      // or the first of two numbers.
      {"pif #\nl1 [v]10:25\n", "   15.00    \n   20.00       0.0352\n",
       "Error in instruction file model.ins, line 2: no number for observation \"v\" in columns 10 to 25 of "
       "line 1 "
       "of the model output file model.out (found \"    \").\n"},
      {"pif #\nl2 [v]10:25\n", "   10.00       0.0028\n   15.00\n   20.00       0.0352\n",
       "Error in instruction file model.ins, line 2: no number for observation \"v\" in columns 10 to 25 of "
       "line 2 "
       "of the model output file model.out: the line ends before column 10.\n"},
      {"pif #\nl1 [v]10:25\n", "   15.00       0.1x\n",
       "Error in instruction file model.ins, line 2: no single number for observation \"v\" in columns 10 to "
       "25 of "
       "line 1 of the model output file model.out (found \"       0.1x\").\n"},
      {"pif #\nl1 [v]10:25\n", "   15.00       0.1 0.2\r\n",
       "Error in instruction file model.ins, line 2: no single number for observation \"v\" in columns 10 to "
       "25 of "
       "line 1 of the model output file model.out (found \"       0.1 0.2\").\n"},
      {"pif #\nl1 [v]10:25\n", "   15.00       nan\n",
       "Error in instruction file model.ins, line 2: the value \"nan\" of observation \"v\" in columns 10 to "
       "25 of "
       "line 1 of the model output file model.out is not finite.\n"},
      {"pif #\nl1 [v]10:5\n", "   15.00       0.1\n",
       "Error in instruction file model.ins, line 2: the last column 5 of [v] is before its first column "
       "10.\n"},
  };
  for (const refusal& r : cases) {
    // The only observation is "v", which is why the case that reads !w! is refused as unknown.
    pest_control pc = control_of({}, {"v"});
    std::string printed;
    EXPECT_EQ(read_through(pc, r.ins, r.output, 0, &printed), 1) << r.message;
    EXPECT_EQ(printed, r.message);
  }
  // A run that ended before its TOT_TIME says so where its output falls short.
  {
    pest_control pc = control_of({}, {"v"});
    // With a note set, the same l3 failure as in the table ends in a colon and the note instead of
    // a full stop. The message is also kept in run_error, word for word.
    pc.run_end_note = "model run 1 ended at minute 180 of TOT_TIME 480 because its runoff was complete";
    std::string printed;
    EXPECT_EQ(read_through(pc, "pif #\nl3 !v!\n", "1\n", 0, &printed), 1);
    const std::string message =
        "Error in instruction file model.ins, line 2: the model output file model.out ends before line advance l3: "
        "model run 1 ended at minute 180 of TOT_TIME 480 because its runoff was complete.\n";
    EXPECT_EQ(printed, message);
    EXPECT_EQ(pc.run_error, message);
  }
  pest_control pc = control_of({}, {"v"});
  std::string printed;
  // The cases above left a model.out behind. With it removed and an empty output passed, the read
  // finds no file. Opening the instructions still succeeds, because the model output is opened
  // only by the read.
  std::filesystem::remove("model.out");
  EXPECT_EQ(read_through(pc, "pif #\nl1 !v!\n", "", 0, &printed), 1);
  EXPECT_NE(printed.find("Error: cannot open the model output file model.out read by instruction file model.ins.\n"),
            std::string::npos)
      << printed;
}

// This read ends the process instead of returning 1, so it has to run in a child process, and the
// files are set up here rather than through read_through.
TEST_F(Instructions, SemiFixedObservationEndsWithStatusOne) {
  // Forked in place: a child that ran the test again from its start would
  // make a working folder of its own and leave it behind when it exits.
  GTEST_FLAG_SET(death_test_style, "fast");
  pest_control pc = control_of({}, {"q"});
  write_file("model.ins", "pif #\nl1 (q)1:10\n");
  write_file("model.out", "1\n");
  pc.ninsfle = 1;
  pc.instructions.allocate(1);
  pc.instructions[1].ins_file = "model.ins";
  pc.instructions[1].model_output_file = "model.out";
  pest_file_handles files;
  ASSERT_EQ(kavro::pest_open_instructions(pc, files), 0);
  EXPECT_EXIT(
      {
        console_to_stderr();
        kavro::pest_read_instructions(pc, 1, 0, files);
      },
      testing::ExitedWithCode(1),
      "Semi-fixed observations are currently not supported with the calibration toolbox.\n"
      "Modify the instruction file\\(s\\) accordingly and rerun the toolbox.\n");
}

}  // namespace
}  // namespace kavro_test
