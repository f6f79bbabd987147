// The event report: the aligned summary line, the balance lines and notes,
// the warnings, and the gates of the blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../framework/event_test_support.h"
#include "output/event_summary.h"
#include "output/output_steps.h"
#include "test_support.h"

namespace kavro {
namespace {

using kavro_test::read_file;

// Writes one line through a real file, with the label column fixed at 50 and the point position at
// 14 for the tests here. The file is closed before it is read back, since buffered text may not
// have reached it until then.
std::string summary_line(const std::string& label, double value, const char* format, int extra) {
  kavro_test::scratch_dir dir;
  const auto path = dir / "line.txt";
  std::FILE* f = std::fopen(path.c_str(), "w");
  print_summary_line(f, label, value, 50, format, '.', 14, extra);
  std::fclose(f);
  return read_file(path);
}

// The cases mix two number formats, a short and a long label, a negative value and a nine-digit
// one, so the alignment can't come from one lucky width.
TEST(SummaryLine, DecimalPointsAlignInColumn66) {
  const struct {
    const char* label;
    double value;
    const char* format;
  } cases[] = {{"Initial Mass in Soil Column", 12.5, "%14.2lf"},
               {"Soil mass balance error %", -0.00012, "%14.4lf"},
               {"Loss to NSM kinetics", 123456789.0, "%14.4lf"},
               {"A", 0.0, "%14.2lf"}};
  for (const auto& c : cases) {
    const std::string line = summary_line(c.label, c.value, c.format, 0);
    ASSERT_GE(line.size(), 66u) << line;
    // Index 65 is column 66. Label, blank and dots fill 50 columns; "%14.2lf" puts the point of
    // 12.5 at index 11 of its text, so four blanks go between: 50 + 4 + 11 = 65. With "%14.4lf"
    // the point is at index 9 and six blanks are needed.
    EXPECT_EQ(line[65], '.') << line;
    EXPECT_EQ(line.find(std::string(c.label) + " ."), 0u) << line;
    EXPECT_EQ(line.back(), '\n');
    // With extra at 0 the only line break is the one that ends the line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
  // An extra of 1 adds one empty line after the text. What follows the point is the two decimals
  // and then both line breaks.
  EXPECT_EQ(summary_line("Final Mass in Soil Column", 1.0, "%14.2lf", 1).substr(66), "00\n\n");
}

// The two limits of the layout. A label of 49 characters leaves no room for dots, yet the point
// stays in column 66. The text of 1e15 has 16 digits before its point, so with the single blank
// the point moves on to index 50 + 1 + 16 = 67, and the number is printed whole rather than cut.
TEST(SummaryLine, LongLabelsAndWideNumbers) {
  // 49 characters and more: no dots.
  const std::string label(49, 'x');
  EXPECT_EQ(summary_line(label, 1.5, "%14.2lf", 0), label + "               1.50\n");
  // A number whose point lies beyond position 14 of its text gets one blank.
  EXPECT_EQ(summary_line("Mass", 1e15, "%14.2lf", 0),
            "Mass " + std::string(45, '.') + " 1000000000000000.00\n");
}

// Holds a hand-filled record of 8 cells and an open summary file. Tests that need several reports
// call SetUp() again: it replaces the record, so no setting carries over, and opens the same file
// anew with "w", which empties it.
class EventSummary : public testing::Test {
 protected:
  void SetUp() override {
    ms = new_record();
    make_cells(*ms, 8, 10.0);
    ASSERT_TRUE(ms->fs_summary.open((dir / "summary.txt").string(), "w"));
    ms->dt = 2.0;
    ms->event_year = 2010;
    ms->event_month = 7;
    ms->event_day = 1;
    ms->event_hour = 9;
    ms->uniform_rain_on = 1;
    ms->rain_intensity = 36.0;
    ms->rain_duration = 60.0;
    // At 2 s a step, 30 steps are one minute and 180 steps are the 6 minutes that the map heading
    // shows.
    ms->hyd_interval_steps = 30;
    ms->map_interval_steps = 180;
  }
  // The report written for the record as it is, and what went to the console.
  std::string report(std::string* console = nullptr) {
    // Closes the summary file to read it back, so each call needs a SetUp() before the next one.
    // The name is copied first, so that reading does not depend on what the record holds after the
    // close.
    const std::string out = printed_by([&] { write_event_summary(*ms); });
    if (console) *console = out;
    const std::string name = ms->fs_summary.name;
    ms->fs_summary.close();
    return read_file(name);
  }
  // Stores the error as a fraction of the input: 100 in and 98.5 out give 0.015, or 1.5 percent.
  // Without input there is nothing to divide by and the error is set to -1.0, whatever came out;
  // the report has to tell an empty block from a gain by the volumes.
  void set_balance(double in, double out) {
    ms->mass_in_plus_initial = in;
    ms->mass_out_plus_final = out;
    ms->mass_conservation_error = in > 1e-16 ? (in - out) / in : -1.0;
  }

  // Declared before the record, so it is destroyed after it: the folder outlives the files that
  // the record may still hold open.
  kavro_test::scratch_dir dir;
  std::unique_ptr<main_state> ms;
};

TEST_F(EventSummary, HeadingDrivingAndVolumesOfAnEvent) {
  // The figures agree with each other: 1800 steps of 2 s are the 60 minutes of rain, and 8600 m3
  // discharged plus 40 m3 on the surface make the 8640 m3 that fell. Rain begins after one step,
  // 0.033 minutes, which prints as 0.00.
  ms->n_rain_steps = 1800;
  ms->rain_start_min = 2.0 / 60.0;
  ms->vol_precip = 8640.0;
  ms->vol_discharge = 8600.0;
  ms->vol_surface_final = 40.0;
  ms->event_peak_q = 2.4;
  ms->peak_month = 7;
  ms->peak_day = 1;
  ms->peak_year = 2010;
  ms->peak_hour = 10;
  set_balance(8640.0, 8640.0);
  // The outlet hydrograph is listed once its file is written.
  ASSERT_TRUE(ms->outlet_hydro_file.open((dir / "outlet.txt").string(), "w"));
  const std::string text = report();
  for (const char* line : {"         KAVRO EVENT RUNOFF SIMULATION SUMMARY\n",
                           "            Event began on 07/01/2010 at 09:00\n",
                           "   With uniform rainfall of   36.0 mm/h for   60.0 minutes.\n\n",
                           "timestep                                     2.0 seconds\n",
                           "number of timesteps with rain:             1800\n",
                           "elapsed time when rain began:               0.00\n \n",
                           "date/time of peak discharge:              7/1/2010  10:00:00\n",
                           "Event peak discharge (cubic meters per second):        2.4000\n\n",
                           "volume of rainfall to overland:                8640.0\n",
                           "volume of discharge:                           8600.0\n",
                           "volume remaining on surface:                     40.0\n",
                           "mass conservation error:                          0.000000 percent\n",
                           "Note: positive mass conservation error indicates mass was created.\n",
                           "Mass input + original mass:           8640.000000 m3\n", "No Warnings.\n",
                           "     hydrograph at the catchment outlet.\n"}) {
    // Exactly one occurrence, so a block that is printed twice fails as well as one that is left
    // out.
    EXPECT_EQ(occurrences(text, line), 1) << line << "\n" << text;
  }
  // Channel, lake, Richards and groundwater blocks stay out while they are off.
  for (const char* absent : {"initial volume in channels", "initial volume in lakes", "Richard's EQ",
                             "GROUNDWATER", "Soil Contaminant", "Overland Sediment", "LONG-TERM"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

TEST_F(EventSummary, AnEventWithoutInputHasItsNotesAndNoWarning) {
  // The stored error is -1.0 here, but with nothing in and nothing out the report must show 0
  // percent and not -100.
  set_balance(0.0, 0.0);
  std::string console;
  const std::string text = report(&console);
  EXPECT_NE(text.find("mass conservation error:                          0.000000 percent\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Note: positive mass conservation error indicates mass was created.\n"), std::string::npos);
  EXPECT_NE(text.find("Note: no rainfall was input.\n"), std::string::npos);
  EXPECT_EQ(text.find("!WARNING!"), std::string::npos) << text;
  EXPECT_EQ(console.find("!WARNING!"), std::string::npos) << console;
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_EQ(text.find("No peak"), std::string::npos);
  EXPECT_EQ(text.find("date/time of peak discharge"), std::string::npos);
}

TEST_F(EventSummary, WaterOutOfABlockIntoWhichNothingEnteredIsNamedAndWarned) {
  // Nothing in, 60 m3 out: a block whose books made water must not print a
  // closed 0 %; a round-off millilitre still reads as an empty block.
  set_balance(0.0, 60.0);
  std::string console;
  const std::string text = report(&console);
  EXPECT_NE(text.find("mass conservation error:                         -100.000000 percent\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Note: negative mass conservation error indicates mass was gained.\n"), std::string::npos);
  EXPECT_NE(text.find("Note: 60.000000 m3 came out of a block into which nothing entered.\n"), std::string::npos);
  EXPECT_NE(text.find(" Mass conservation error is larger than typical values (<1 percent).\n"), std::string::npos);
  EXPECT_NE(console.find(" Mass conservation error is high for this event!"), std::string::npos) << console;

  SetUp();
  // The stored error is -1.0 as in the first half, so only the size of the outflow separates this
  // report from the one above.
  set_balance(0.0, 1e-9);
  const std::string quiet = report();
  EXPECT_NE(quiet.find("mass conservation error:                          0.000000 percent\n"), std::string::npos);
  EXPECT_EQ(quiet.find("came out of a block"), std::string::npos);
  EXPECT_EQ(quiet.find("!WARNING!"), std::string::npos);
}

// The errors are 1.5, 1, -2 and -0.5 percent. The limit applies to the size of the error in both
// directions and is strict, so exactly 1 percent gives no warning, while the note follows the sign
// alone.
TEST_F(EventSummary, HighErrorsWarnInTheFileAndOnTheConsole) {
  const struct {
    double in, out;
    bool warns;
    const char* note;
  } cases[] = {{100.0, 98.5, true, "positive"},
               {100.0, 99.0, false, "positive"},  // exactly 1 percent
               {100.0, 102.0, true, "negative"},
               {100.0, 100.5, false, "negative"}};
  for (const auto& c : cases) {
    SetUp();
    set_balance(c.in, c.out);
    ms->vol_precip = c.in;
    std::string console;
    const std::string text = report(&console);
    EXPECT_EQ(occurrences(text, " Mass conservation error is larger than typical values (<1 percent).\n"),
              c.warns ? 1 : 0)
        << c.out;
    EXPECT_EQ(occurrences(console, " Mass conservation error is high for this event!"), c.warns ? 1 : 0) << c.out;
    // The line "No Warnings." and the warning exclude each other; a report with both, or with
    // neither, fails.
    EXPECT_EQ(occurrences(text, "No Warnings.\n"), c.warns ? 0 : 1) << c.out;
    EXPECT_NE(text.find(std::string("Note: ") + c.note), std::string::npos) << c.out;
  }
}

TEST_F(EventSummary, WaterLeftOnTheSurfaceOrCrossSectionOverrunsSuppressNoWarnings) {
  // The balance closes, so only the water on the surface can hold back "No Warnings.". It is 5.5
  // percent of the rain; the first test leaves 40 m3 of 8640, about 0.5 percent, and still expects
  // "No Warnings.", so the volume alone does not decide.
  set_balance(100.0, 100.0);
  ms->vol_precip = 100.0;
  ms->vol_surface_final = 5.5;
  EXPECT_EQ(report().find("No Warnings."), std::string::npos);

  // A fresh record drops the surface water, which leaves the table overruns as the one cause.
  SetUp();
  set_balance(100.0, 100.0);
  ms->vol_precip = 100.0;
  ms->n_xsec_table_overruns = 3;
  const std::string text = report();
  EXPECT_NE(text.find("-Depths exceeded the range of look-up table X-section data.\n"), std::string::npos);
  EXPECT_EQ(text.find("No Warnings."), std::string::npos);
}

TEST_F(EventSummary, LongTermEventsAreSeparatedByARule) {
  ms->long_term_on = 1;
  ms->event_no = 2;
  ms->hmet_samson_on = 1;
  ms->hmet_station_name = "BOISE ID";
  set_balance(10.0, 10.0);
  const std::string text = report();
  // Position 0 means that the rule comes before the heading and that nothing is written ahead of
  // it.
  EXPECT_EQ(text.find("\n\n------------------------------------------------------------------------------\n"), 0u);
  EXPECT_NE(text.find("KAVRO LONG-TERM RUNOFF SIMULATION SUMMARY- EVENT 2\n"), std::string::npos);
  EXPECT_NE(text.find("data from the BOISE station\n"), std::string::npos);
  EXPECT_NE(text.find("final basin-averaged soil water content:"), std::string::npos);
}

// The lists at the end of the report come from what the run did: the maps
// its cards wrote, under their format's name, and the processes it ran.
TEST_F(EventSummary, ListsTheMapsWrittenAndTheProcessesSimulated) {
  // Cuts out the text between the map heading and the next list, so a case compares the whole list
  // and an unexpected map fails too. If either heading is missing, the cut takes in other parts of
  // the report and the comparison fails.
  const auto maps_of = [](const std::string& text) {
    const std::string heading = "MAPS WERE WRITTEN EVERY 180 TIMESTEP(S) (6 MINUTES):\n";
    const auto at = text.find(heading) + heading.size();
    return text.substr(at, text.find("\n THE FOLLOWING ASCII", at) - at);
  };
  struct list_case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the record and the folder
    // are passed in as arguments.
    void (*set)(main_state&, const kavro_test::scratch_dir&);
    const char* maps;
  } cases[] = {
      {"no map card, redistribution on",
       [](main_state& m, const kavro_test::scratch_dir&) { m.inf_redist_on = 1; }, "No output maps were written.\n"},
      {"a map card but no map step yet",
       [](main_state& m, const kavro_test::scratch_dir&) {
         m.map_grid_files = 1;
         m.depth_map_on = 1;
       },
       "No output maps were written.\n"},
      {"depth grids",
       [](main_state& m, const kavro_test::scratch_dir&) {
         // Differs from the case before by the frame number: the map is listed once a map step has
         // been written. Redistribution is on as well, to show that it adds no soil moisture map
         // to the list.
         m.map_grid_files = 1;
         m.depth_map_on = 1;
         m.inf_redist_on = 1;
         m.map_frame_no = 3;
       },
       "ESRI ASCII grids, one file per map step, of:\n     overland flow depth.\n"},
      {"rain and depth datasets",
       [](main_state& m, const kavro_test::scratch_dir& d) {
         // Datasets are counted by map_dataset_steps, not by the frame number, and each listed map
         // has its own open file here.
         m.map_dataset_mode = 1;
         m.depth_map_on = m.dis_rain_map_on = 1;
         ASSERT_TRUE(m.fs_map_dataset_0.open((d / "depth.dat").string(), "w"));
         ASSERT_TRUE(m.fs_map_dataset_2.open((d / "rain.dat").string(), "w"));
         m.map_dataset_steps = 2;
       },
       "ASCII datasets of:\n     overland flow depth.\n     distributed rainfall rate.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    set_balance(10.0, 10.0);
    // Has to follow SetUp(), which would otherwise replace the record that the case has just
    // filled.
    c.set(*ms, dir);
    const std::string text = report();
    EXPECT_EQ(maps_of(text), c.maps) << text;
    EXPECT_EQ(text.find("GRASS output"), std::string::npos);
    EXPECT_EQ(text.find("Soil surface moisture maps"), std::string::npos);
  }

  // One record with several processes on at once, each expected on a single line of its own. The
  // snow volume must also reach the warnings with its figure.
  SetUp();
  set_balance(10.0, 10.0);
  ms->long_term_on = 1;
  ms->storm_sewer_on = ms->gw_simulation_on = ms->snow_present = 1;
  ms->vol_snow_final = 67.5;
  const std::string text = report();
  for (const char* line : {"Storm sewer and tile drain networks.\n", "Saturated groundwater flow.\n",
                           "Evapotranspiration from hydrometeorological data.\n", "Snow accumulation and melt.\n",
                           "-Snow lies on the watershed at the end of the event: 67.5 cubic meters of water "
                           "equivalent.\n"})
    EXPECT_EQ(occurrences(text, line), 1) << line << text;
  EXPECT_EQ(text.find("No Warnings."), std::string::npos);
  EXPECT_EQ(text.find("YOU HAVE SNOW ACCUMULATION"), std::string::npos);
  // The snow line belongs under the warnings heading, not in the list of processes. The loop above
  // has already shown that the line is there, so this compares two real positions.
  EXPECT_LT(text.find("THE FOLLOWING WARNINGS"), text.find("-Snow lies"));
}

}  // namespace
}  // namespace kavro
