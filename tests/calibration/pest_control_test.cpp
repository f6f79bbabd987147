// Reading the control file: the fixture basin.pst, the cases of the format
// and the refusals of malformed files.
#include "calibration/pest_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "pest_test_support.h"

namespace kavro_test {
namespace {

using kavro::pest_control;

// Checks how a control file is turned into a pest_control: the values a good file gives, the
// layouts that read alike, and the exact console text and result 1 that a malformed one gets. Most
// inputs are the basin.pst fixture with one piece of text swapped, so a difference in the outcome
// comes from that swap. The helpers build the text, write it into the scratch working folder and
// call read_control, which also writes the parameter list kavro.in when the read returns 0.
// Parameter counts, tie ratios and name flags are checked after separate passes over the filled
// structure, classification first and tie ratios second.
class PestControl : public pest_folder_test {
 protected:
  // basin.pst with its parameter block (data and tied list) replaced.
  static std::string with_parameters(const std::string& counts, const std::string& block) {
    // The counts line has to agree with the new block, so both change together. The first count is
    // NPAR; the prior line stays in the text unless the caller removes it too.
    std::string text = replace_once(fixture("basin.pst"), "3 2 1 1 1 1 1\n", counts + "\n");
    // 17 is the length of "* parameter data" plus its line end, so the cut starts at the first
    // data line and the header itself stays.
    const std::size_t from = text.find("* parameter data\n") + 17;
    // The tied list sits between the parameter data and this header, so replacing up to here drops
    // the old tied lines as well. A block with tied parameters must therefore bring its own tied
    // lines.
    const std::size_t to = text.find("* observation groups\n");
    return text.replace(from, to - from, block);
  }
  static std::string with_prior(const std::string& prior_line) {
    // replace_once records a test failure when the searched text is absent, so editing this line
    // of the fixture cannot quietly leave these tests reading the unchanged file.
    return replace_once(fixture("basin.pst"), "pi1 1.0 * rough + 2.0 * log(ksat) = 0.7 1.0 flow", prior_line);
  }
  // Takes edited text through a real file, because the reader works from a path. The argument is
  // "case" without its ending, so this also relies on ".pst" being added. A second call in the
  // same test replaces the first file, which is fine since each read is finished before the next
  // one starts.
  int read_text(pest_control& pc, const std::string& text, std::string* out = nullptr) {
    write_file("case.pst", text);
    return read_control(pc, "case", out);
  }
};

// Shared by the plain fixture and its layout variants, so it holds just the fields that every
// variant must leave alone. Values of the regularisation section stay out because one variant
// removes that section. Entries are numbered from 1 in all the lists read here.
void expect_basin(const pest_control& pc) {
  EXPECT_EQ(pc.npar, 3);
  EXPECT_EQ(pc.nobs, 2);
  EXPECT_EQ(pc.rstfle, "restart");
  EXPECT_EQ(pc.pestmode, "estimation");
  EXPECT_EQ(pc.numlam, 10);
  EXPECT_EQ(pc.noptmax, 30);
  // These six values come in order from the fixture's line "1 0 1.5 2 0.05 basin.prj". One variant
  // joins that line to the one before it, and the same values must still come out.
  EXPECT_EQ(pc.method, 1);
  EXPECT_EQ(pc.full_update, 0);
  EXPECT_EQ(pc.full_update_threshold, 1.5);
  EXPECT_EQ(pc.cyclic_columns, 2);
  EXPECT_EQ(pc.proximity_distance, 0.05);
  EXPECT_EQ(pc.model_project_file, "basin.prj");
  EXPECT_EQ(pc.pars[1].name, "rough");
  // A log parameter is held as log10 of its value and of both bounds. The fixture gives ksat 2.0
  // 0.1 100, hence log10(2), -1 and 2.
  EXPECT_EQ(pc.pars[2].value, std::log10(2.0));
  EXPECT_EQ(pc.pars[2].lower_bound, -1.0);
  EXPECT_EQ(pc.pars[2].upper_bound, 2.0);
  // The parent's name comes from the tied list after the parameter data. Its index is checked
  // separately, once the tie ratio pass has run.
  EXPECT_EQ(pc.pars[3].tie_parent, "rough");
  EXPECT_EQ(pc.par_groups[1].forcen, "switch");
  EXPECT_EQ(pc.par_groups[1].dermthd, "parabolic");
  EXPECT_EQ(pc.obs[2].name, "q2");
  EXPECT_EQ(pc.obs[2].weight, 0.5);
  EXPECT_EQ(pc.obs[2].group, "flow");
  EXPECT_EQ(pc.pre_batch_file, "pre.sh");
  // The leading "./" is kept: file names are stored as written.
  EXPECT_EQ(pc.post_batch_file, "./post.sh");
  EXPECT_EQ(pc.templates[1].tpl_file, "basin.tpl");
  EXPECT_EQ(pc.instructions[1].model_output_file, "basin.out");
  const kavro::prior_rec& pr = pc.priors[1];
  EXPECT_EQ(pr.label, "pi1");
  // Stops here if the count is wrong, so the term entries below are not read past their end.
  // ASSERT leaves just this helper; the calling test carries on.
  ASSERT_EQ(pr.n_terms, 2);
  EXPECT_EQ(pr.factors[1], 1.0);
  EXPECT_EQ(pr.factors[2], 2.0);
  EXPECT_EQ(pr.par_names[1], "rough");
  // The file has log(ksat), and the stored name is the bare parameter name, without the log
  // wrapper.
  EXPECT_EQ(pr.par_names[2], "ksat");
  EXPECT_EQ(pr.pival, 0.7);
  EXPECT_EQ(pr.group, "flow");
}

TEST_F(PestControl, ReadsTheBasinFixture) {
  copy_fixture("basin.pst");
  pest_control pc;
  std::string out;
  ASSERT_EQ(read_control(pc, "basin", &out), 0) << out;
  // The list is the number of parameters, then one line a parameter with its key in brackets and
  // its print format. Tied kv is listed as well, so the count is NPAR and not the number of
  // adjustable parameters.
  EXPECT_EQ(read_file("kavro.in"), "3\n[rough] \"%16.8lf\"\n[ksat] \"%16.8lf\"\n[kv] \"%16.8lf\"\n");
  expect_basin(pc);
  // The regularisation line "1 1.05 0.1 1 1e-10 1e10 1.3 0.01" gives wfinit as its fourth value
  // and wffac as its seventh.
  EXPECT_EQ(pc.wfinit, 1.0);
  EXPECT_EQ(pc.weight_factor, 1.0);
  EXPECT_EQ(pc.wffac, 1.3);

  // The two passes run in this order here: classification, then the ratios of the tied parameters.
  kavro::pest_classify_parameters(pc);
  kavro::pest_tied_ratios(pc);
  // Each parameter falls in one class: rough and ksat adjustable, kv tied, none fixed, which adds
  // up to NPAR 3.
  EXPECT_EQ(pc.n_adjustable, 2);
  EXPECT_EQ(pc.n_tied, 1);
  EXPECT_EQ(pc.n_fixed, 0);
  EXPECT_EQ(pc.pars[3].tie_parent_index, 1);
  // The ratio is the tied parameter's starting value over its parent's, so kv starts at twice
  // rough's 0.05.
  EXPECT_DOUBLE_EQ(pc.pars[3].tie_ratio, 2.0);
  // An untied parameter has parent index 0, which is no valid entry because entries count from 1,
  // and the neutral ratio 1.
  EXPECT_EQ(pc.pars[1].tie_parent_index, 0);
  EXPECT_EQ(pc.pars[1].tie_ratio, 1.0);
}

TEST_F(PestControl, LayoutVariantsReadTheSame) {
  const std::string basin = fixture("basin.pst");
  // The order matters: the checks in the loop pick out the SVD variant as number 1 and the one
  // without regularisation as number 2. A new variant belongs at the end, or those numbers must
  // move with it.
  const std::string variants[] = {
      // The extension values on the ICOV line.
      replace_once(basin, "0 0 0\n1 0 1.5 2 0.05 basin.prj\n", "0 0 0 1 0 1.5 2 0.05 basin.prj extra\n"),
      // An SVD section after the control data.
      replace_once(basin, "* parameter groups\n", "* singular value decomposition\n1 2 5e-7 0\n* parameter groups\n"),
      // No regularisation section.
      replace_once(basin, "* regularisation\n1 1.05 0.1 1 1e-10 1e10 1.3 0.01\n", ""),
      // Windows line ends.
      [&] {
        std::string crlf;
        // Each line end becomes a carriage return and a line feed. A reader that kept the carriage
        // return would store it with the last word of a line, such as "basin.prj", and
        // expect_basin would fail on that name.
        for (char c : basin) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return crlf;
      }(),
  };
  int k = 0;
  for (const std::string& text : variants) {
    // A fresh structure for each variant, so a value left from the previous one cannot make a
    // missing field look read.
    pest_control pc;
    std::string out;
    ASSERT_EQ(read_text(pc, text, &out), 0) << "variant " << k << ": " << out;
    expect_basin(pc);
    if (k == 1) {
      // From the inserted line "1 2 5e-7 0": the second value is maxsing and the third eigthresh.
      EXPECT_EQ(pc.maxsing, 2);
      EXPECT_EQ(pc.eigthresh, 5e-7);
    }
    if (k == 2) {
      // Without the section wfinit stays 0, where the fixture gives 1.
      EXPECT_EQ(pc.wfinit, 0.0);
    }
    ++k;
  }
}

TEST_F(PestControl, FileNamesAndEmptyParameterList) {
  // ".pst" goes on a last path component without a '.', whatever the
  // folders are called.
  std::filesystem::create_directory("dir.1");
  // The folder must exist even though nothing is put in it: the system resolves "run" before it
  // follows the ".." in "run/../dir.1/case".
  std::filesystem::create_directory("run");
  write_file("dir.1/case.pst", fixture("basin.pst"));
  // The first three have dots in their folder parts but none in "case", so the ending is added.
  // The last already has one and must not become "case.pst.pst".
  for (const char* arg : {"dir.1/case", "run/../dir.1/case", "./dir.1/case", "dir.1/case.pst"}) {
    pest_control pc;
    EXPECT_EQ(read_control(pc, arg), 0) << arg;
  }
  std::string out;
  pest_control missing;
  // This message goes to standard error, while read_control captures standard output alone, so it
  // needs a capture of its own. The name printed already carries the added ".pst".
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_control(missing, "nothing"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open nothing.pst \n");

  // Three edits go together: NPAR 0, an empty parameter block, and the prior line removed with its
  // count, the fourth, set to 0.
  pest_control none;
  ASSERT_EQ(read_text(none,
                      replace_once(with_parameters("0 2 1 0 1 1 1", ""),
                                   "pi1 1.0 * rough + 2.0 * log(ksat) = 0.7 1.0 flow\n", ""),
                      &out),
            0)
      << out;
  // The successful reads above left a list of three parameters in this folder, so empty text shows
  // that the old list does not outlive a read with no parameters.
  EXPECT_EQ(read_file("kavro.in"), "");
  // With nothing between the two headers, the sections that follow must still be read from their
  // right lines.
  EXPECT_EQ(none.nobsgp, 1);
  EXPECT_EQ(none.obs_groups[1].name, "flow");
  EXPECT_EQ(none.obs[1].name, "q1");
}

TEST_F(PestControl, ParameterCases) {
  pest_control log_par;
  // The values 100, 1 and 1000 become 2, 0 and 3. A lower bound of 1 is worth having here: its
  // logarithm is 0, which is a real bound and not an unset one.
  ASSERT_EQ(read_text(log_par, replace_once(fixture("basin.pst"), "ksat log factor 2.0 0.1 100", "ksat log factor 100 1 1000")), 0);
  EXPECT_DOUBLE_EQ(log_par.pars[2].value, 2.0);
  EXPECT_DOUBLE_EQ(log_par.pars[2].lower_bound, 0.0);
  EXPECT_DOUBLE_EQ(log_par.pars[2].upper_bound, 3.0);

  pest_control upper;
  // Only the starting value changes; the bounds 0.01 and 0.2 follow it in the line. The start then
  // equals the upper bound, which counts as being at it, while ksat at 2 lies between 0.1 and 100
  // and is not flagged.
  ASSERT_EQ(read_text(upper, replace_once(fixture("basin.pst"), "rough none relative 0.05", "rough none relative 0.2")), 0);
  EXPECT_EQ(upper.pars[1].at_upper, 1);
  EXPECT_EQ(upper.pars[1].at_lower, 0);
  EXPECT_EQ(upper.pars[2].at_upper, 0);

  // The first word of a tied line is not compared: both tie to a.
  pest_control tied;
  // The prior line still names rough and ksat, which this block no longer has, and the read
  // succeeds: reading does not require a prior term to name a listed parameter.
  ASSERT_EQ(read_text(tied, with_parameters("3 2 1 1 1 1 1",
                                            "a log factor 10 1 100 g 1 0 1\n"
                                            "b tied factor 2 1 5 g 1 0 1\n"
                                            "c tied factor 4 1 5 g 1 0 1\n"
                                            "c a\nb a\n")),
            0);
  kavro::pest_classify_parameters(tied);
  kavro::pest_tied_ratios(tied);
  EXPECT_EQ(tied.pars[2].tie_parent_index, 1);
  EXPECT_EQ(tied.pars[3].tie_parent_index, 1);
  // The ratios use the values as given, not the stored logarithm of the parent: a starts at 10 and
  // is held as 1, yet b gives 2 / 10 = 0.2 and c gives 4 / 10 = 0.4.
  EXPECT_DOUBLE_EQ(tied.pars[2].tie_ratio, 0.2);
  EXPECT_DOUBLE_EQ(tied.pars[3].tie_ratio, 0.4);

  pest_control iw;
  ASSERT_EQ(read_text(iw, with_parameters("3 2 1 1 1 1 1",
                                          "iw_rough none factor 1 0 2 g 1 0 1\n"
                                          "iw_x fixed factor 1 0 2 g 1 0 1\n"
                                          "k none relative 1 0 2 g 1 0 1\n")),
            0);
  kavro::pest_classify_parameters(iw);
  // The flag needs both the "iw_" prefix and an adjustable parameter: iw_x has the prefix but is
  // fixed, so it stays 0. The short name is the name without the prefix.
  EXPECT_EQ(iw.pars[1].iw_flag, 1);
  EXPECT_EQ(iw.pars[1].short_name, "rough");
  EXPECT_EQ(iw.pars[2].iw_flag, 0);
  EXPECT_EQ(iw.n_iw, 1);
  EXPECT_EQ(iw.n_fixed, 1);
  // iw_rough is counted here as well as in n_iw; together with k that makes 2.
  EXPECT_EQ(iw.n_adjustable, 2);
}

TEST_F(PestControl, PriorInformationCases) {
  pest_control minus;
  ASSERT_EQ(read_text(minus, with_prior("pi1 1.0 * rough - 2.0 * log(kv) = 0.5 1.0 flow")), 0);
  // The sign between two terms goes into the factor of the term after it, so "- 2.0 *" is stored
  // as -2.0 and no separate sign has to be carried along.
  EXPECT_EQ(minus.priors[1].factors[2], -2.0);
  EXPECT_EQ(minus.priors[1].par_names[2], "kv");
  EXPECT_EQ(minus.priors[1].pival, 0.5);

  std::string twelve = "pi1";
  // Builds "pi1 1.0 * p1 + 2.0 * p2" and so on up to "12.0 * p12". Each factor equals the number
  // in its name, so a term that was dropped, shifted or cut short shows in the checks below.
  for (int t = 1; t <= 12; ++t) twelve += (t > 1 ? " + " : " ") + std::to_string(t) + ".0 * p" + std::to_string(t);
  twelve += " = 1 1 flow";
  pest_control many;
  ASSERT_EQ(read_text(many, with_prior(twelve)), 0);
  // Guards the reads of entries 11 and 12 that follow.
  ASSERT_EQ(many.priors[1].n_terms, 12);
  EXPECT_EQ(many.priors[1].par_names[11], "p11");
  EXPECT_EQ(many.priors[1].par_names[12], "p12");
  EXPECT_EQ(many.priors[1].factors[12], 12.0);
}

// Every refusal of a control file: the message, and the control file left
// as it was.
TEST_F(PestControl, MalformedOrHarmfulFilesAreRefused) {
  const std::string basin = fixture("basin.pst");
  // One malformed text and the whole standard output its read must give, not just a part of it.
  struct refusal {
    std::string text;
    std::string message;
  };
  // Every weight 0, of the observations and of the prior equation.
  const std::string unweighted =
      replace_once(replace_once(replace_once(basin, "q1 1.5 1.0", "q1 1.5 0.0"), "q2 2.5 0.5", "q2 2.5 0"),
                   "= 0.7 1.0 flow", "= 0.7 0.0 flow");
  const refusal cases[] = {
      {basin.substr(0, basin.find("kv tied")),
       "Error in control file basin.pst, line 16: expected PARNME, found the end of the file.\n"},
      {replace_once(basin, "3 2 1 1 1 1 1", "three 2 1 1 1 1 1"),
       "Error in control file basin.pst, line 4: expected an integer for NPAR, found \"three\".\n"},
      {replace_once(basin, "0.01 10\n", "0.01 0\n"),
       "Error in control file basin.pst, line 6: expected a count of 1 or more for NUMLAM, found \"0\".\n"},
      // A Marquardt lambda below 0 or a lambda factor of 0 or below makes the
      // normal matrix singular; a stop count below 1 stops at the first run.
      {replace_once(basin, "5.0 2.0 0.3", "-5.0 2.0 0.3"),
       "Error in control file basin.pst, line 6: expected a real number of 0 or more for RLAMBDA1, found "
       "\"-5.0\".\n"},
      {replace_once(basin, "5.0 2.0 0.3", "5.0 -2.0 0.3"),
       "Error in control file basin.pst, line 6: expected a real number above 0 for RLAMFAC, found "
       "\"-2.0\".\n"},
      {replace_once(basin, "30 0.01 3 3 0.01 3", "30 0.01 0 3 0.01 3"),
       "Error in control file basin.pst, line 9: expected a count of 1 or more for NPHISTP, found \"0\".\n"},
      {replace_once(basin, "30 0.01 3 3 0.01 3", "30 0.01 3 -1 0.01 3"),
       "Error in control file basin.pst, line 9: expected a count of 1 or more for NPHINORED, found "
       "\"-1\".\n"},
      {replace_once(basin, "30 0.01 3 3 0.01 3", "30 0.01 3 3 0.01 -2"),
       "Error in control file basin.pst, line 9: expected a count of 1 or more for NRELPAR, found \"-2\".\n"},
      // A name given twice: the templates and instructions find one of the two.
      {replace_once(basin, "ksat log factor", "rough log factor"),
       "Error in control file basin.pst, line 16: expected a name no other parameter has for PARNME, found "
       "\"rough\", which line 15 gave first.\n"},
      {replace_once(basin, "q2 2.5 0.5", "q1 2.5 0.5"),
       "Error in control file basin.pst, line 23: expected a name no other observation has for OBSNME, found "
       "\"q1\", which line 22 gave first.\n"},
      {replace_once(basin, "q2 2.5 0.5", "q2 2.5 -0.5"),
       "Error in control file basin.pst, line 23: expected a real number of 0 or more for WEIGHT, found "
       "\"-0.5\".\n"},
      {replace_once(basin, "= 0.7 1.0 flow", "= 0.7 -1.0 flow"),
       "Error in control file basin.pst, line 30: expected a real number of 0 or more for WEIGHT of pi1, "
       "found "
       "\"-1.0\".\n"},
      // Nothing weighted: every set's objective is 0 and a search has nothing
      // to minimise.
      {unweighted,
       "Error in control file basin.pst: no observation or prior information has a weight above 0, so the "
       "objective "
       "of every parameter set is 0 and NOPTMAX 30 has nothing to minimise; give the observations to be "
       "matched a "
       "weight.\n"},
      {replace_once(basin, "3 2 1 1 1 1 1", "3 -2 1 1 1 1 1"),
       "Error in control file basin.pst, line 4: expected a count of 0 or more for NOBS, found \"-2\".\n"},
      {replace_once(basin, "1 0 1.5 2", "2 0 1.5 2"),
       "Error in control file basin.pst, line 11: expected 0 or 1 for METHOD, found \"2\".\n"},
      {replace_once(basin, "rough none relative 0.05 0.01 0.2 g", "rough none relative 0.05 0.01 0.2 gx"),
       "Error in control file basin.pst, line 15: expected the name of a parameter group for PARGP of rough, "
       "found \"gx\".\n"},
      // An observation of a group the groups section lacks would count in no group's phi, nor in the
      // objective.
      {replace_once(basin, "q2 2.5 0.5 flow", "q2 2.5 0.5 flw"),
       "Error in control file basin.pst, line 23: expected the name of an observation group for OBGNME of "
       "q2, found "
       "\"flw\".\n"},
      {replace_once(basin, "= 0.7 1.0 flow", "= 0.7 1.0 flw"),
       "Error reading prior information\nError in control file basin.pst, line 30: expected the name of an "
       "observation group for OBGNME of pi1, found \"flw\".\n"},
      {replace_once(basin, "kv rough\n", "kv z\n"),
       "Error in control file basin.pst, line 18: expected the name of a parameter that is not tied for the "
       "parent of kv, found \"z\".\n"},
      {replace_once(basin, "1 0 1.5 2 0.05 basin.prj\n", ""),
       "Error in control file basin.pst, line 11: expected an integer for METHOD, found \"*\".\n"},
      // A blank line between a section and the next header would be taken
      // for the header, and the header for the first entry (before, a blank
      // line after the last observation was refused as a pre-model batch file
      // named "*").
      {replace_once(basin, "q2 2.5 0.5 flow\n", "q2 2.5 0.5 flow\n\n"),
       "Error in control file basin.pst, line 24: expected the \"* model command line\" line, found a blank "
       "line (a "
       "section's header line follows the last line of the section before it).\n"},
      {replace_once(basin, "basin.ins basin.out\n", "basin.ins basin.out\n \t\n"),
       "Error in control file basin.pst, line 29: expected the \"* prior information\" line, found a blank "
       "line (a "
       "section's header line follows the last line of the section before it).\n"},
      {replace_once(basin, "pre.sh ./post.sh\n", "pre.sh ./post.sh\n\n"),
       "Error in control file basin.pst, line 26: expected the \"* model input/output\" line, found a blank "
       "line (a "
       "section's header line follows the last line of the section before it).\n"},
      {replace_once(basin, "pcf\n", "pcf\n\n"),
       "Error in control file basin.pst, line 2: expected the \"* control data\" line, found a blank line (a "
       "section's header line follows the last line of the section before it).\n"},
      {replace_once(basin, "q1 1.5 1.0", "q1 nan 1.0"),
       "Error in control file basin.pst, line 22: expected a finite real number for OBSVAL, found "
       "\"nan\".\n"},
      // Each word field takes its own words, spelt as the format spells them.
      {replace_once(basin, "rough none relative", "rough LOG relative"),
       "Error in control file basin.pst, line 15: expected one of none, log, fixed, tied for PARTRANS, found "
       "\"LOG\"; did you mean log.\n"},
      {replace_once(basin, "0.0 switch 2.0", "0.0 alwys_2 2.0"),
       "Error in control file basin.pst, line 13: expected one of switch, always_2, always_3 for FORCEN, "
       "found "
       "\"alwys_2\".\n"},
      {replace_once(basin, "rough none relative", "rough none relatve"),
       "Error in control file basin.pst, line 15: expected one of factor, relative for PARCHGLIM, found "
       "\"relatve\".\n"},
      {replace_once(basin, "g relative 0.01", "g Relative 0.01"),
       "Error in control file basin.pst, line 13: expected one of relative, absolute, rel_to_max for INCTYP, "
       "found "
       "\"Relative\"; did you mean relative.\n"},
      {replace_once(basin, "2.0 parabolic", "2.0 parabola"),
       "Error in control file basin.pst, line 13: expected one of parabolic, outside_pts, best_fit for "
       "DERMTHD, "
       "found \"parabola\".\n"},
      {replace_once(basin, "restart estimation", "Restart estimation"),
       "Error in control file basin.pst, line 3: expected one of restart, norestart for RSTFLE, found "
       "\"Restart\"; did you mean restart.\n"},
      {replace_once(basin, "single point", "float point"),
       "Error in control file basin.pst, line 5: expected one of single, double for PRECIS, found "
       "\"float\".\n"},
      {replace_once(basin, "single point", "single Point"),
       "Error in control file basin.pst, line 5: expected one of point, nopoint for DPOINT, found \"Point\"; "
       "did you "
       "mean point.\n"},
      // Counts are bounded by the lines that must hold their entries, before
      // anything is sized from them.
      {replace_once(basin, "3 2 1 1 1 1 1", "3 2 1 1 1 10000000 1"),
       "Error in control file basin.pst, line 4: expected a count no larger than the lines left in the file "
       "(29) "
       "for NTPLFLE, found \"10000000\".\n"},
      {replace_once(basin, "3 2 1 1 1 1 1", "3 2 1 1 1 3 1"),
       "Error in control file basin.pst, line 4: expected a count no larger than the lines of \"* model "
       "input/output\" (2) for NTPLFLE, found \"3\".\n"},
      {replace_once(basin, "3 2 1 1 1 1 1", "3 2 1 1 1 1 2"),
       "Error in control file basin.pst, line 4: expected a count no larger than the lines of \"* model "
       "input/output\" after the templates (1) for NINSFLE, found \"2\".\n"},
      {replace_once(basin, "3 2 1 1 1 1 1", "1000000000 2 1 1 1 1 1"),
       "Error in control file basin.pst, line 4: expected a count no larger than the lines left in the file "
       "(29) "
       "for NPAR, found \"1000000000\".\n"},
      // A model input file is written from its template before every run, a
      // model output file is read after it: neither may be one of the tool's
      // own inputs.
      {replace_once(basin, "basin.tpl basin.in", "basin.tpl basin.tpl"),
       "Error in control file basin.pst: the model input file basin.tpl of template 1 is template file 1 "
       "basin.tpl, "
       "which writing it would erase.\n"},
      {replace_once(basin, "basin.tpl basin.in", "basin.tpl basin.pst"),
       "Error in control file basin.pst: the model input file basin.pst of template 1 is the control file "
       "basin.pst, "
       "which writing it would erase.\n"},
      {replace_once(basin, "basin.ins basin.out", "basin.ins basin.pst"),
       "Error in control file basin.pst: instruction file 1 reads the control file basin.pst as the model "
       "output file "
       "basin.pst; the model never writes it.\n"},
      {replace_once(basin, "basin.ins basin.out", "basin.ins basin.ins"),
       "Error in control file basin.pst: instruction file 1 reads instruction file 1 basin.ins as the model "
       "output "
       "file basin.ins; the model never writes it.\n"},
      // A prior information term without its "*".
      {replace_once(basin, "pi1 1.0 * rough + 2.0 * log(ksat) = 0.7 1.0 flow", "pi1 1.0 hk = 0.5 1.0 flow"),
       "Error reading prior information\nError in control file basin.pst, line 30: expected \"*\" for the "
       "term of "
       "pi1, found \"hk\".\n"},
      // A log-transformed parameter must start above zero.
      {replace_once(basin, "ksat log factor 2.0 0.1 100", "ksat log factor 2.0 0 100"),
       "\nThe log transformed parameter ksat has an input value less than zero!\nProgram terminating.\n"
       "Error in control file basin.pst, line 16: ksat is log-transformed, so PARVAL1, PARLBND and PARUBND "
       "must "
       "be above 0; they are 2, 0 and 100.\n"},
  };
  for (const refusal& r : cases) {
    // The cases have no number of their own, so the expected message names the failing one in the
    // test output.
    SCOPED_TRACE(r.message);
    // Written as basin.pst and not through read_text, because the messages quote the file's name
    // and some cases name basin.pst as an exchange file.
    write_file("basin.pst", r.text);
    pest_control pc;
    std::string out;
    EXPECT_EQ(read_control(pc, "basin", &out), 1);
    EXPECT_EQ(out, r.message);
    // Some of these files would have the control file overwritten as a model input file, so the
    // refusal must come before anything is written to it.
    EXPECT_EQ(read_file("basin.pst"), r.text) << "the control file stays as it was";
  }
  // A single run of an unweighted set (NOPTMAX 0) is still a run to ask for.
  {
    // The same text is refused above with NOPTMAX 30, so this swap of the first number to 0 is
    // what makes it acceptable.
    write_file("basin.pst", replace_once(unweighted, "30 0.01 3 3", "0 0.01 3 3"));
    pest_control pc;
    std::string out;
    EXPECT_EQ(read_control(pc, "basin", &out), 0) << out;
  }
  // Nor may the control file be an exchange file the tool writes.
  write_file("kavro.in", basin);
  pest_control pc;
  std::string out;
  // The name has a dot, so no ".pst" is added and the reader opens kavro.in itself. The refusal
  // has to come from the read: on success read_control would go on to write the parameter list
  // over this very file.
  EXPECT_EQ(read_control(pc, "kavro.in", &out), 1);
  EXPECT_NE(out.find("the control file kavro.in is the file kavro.in that the calibration writes"), std::string::npos)
      << out;
  // The full fixture text must still be there, not a parameter list.
  EXPECT_EQ(read_file("kavro.in"), basin);
}

}  // namespace
}  // namespace kavro_test
