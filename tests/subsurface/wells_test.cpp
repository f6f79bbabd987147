// Well cells from the well index map and the well table.
#include "subsurface/wells.h"

#include <gtest/gtest.h>

#include "framework/error_record.h"
#include "input/time_series.h"

namespace kavro {
namespace {

imat grid(const int (&v)[2][3]) {
  imat g{"g"};
  g.allocate(3, 4);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) g[r + 1][c + 1] = v[r][c];
  return g;
}

TEST(Wells, MapIdsBecomeWellCellsOfTheSamePlace) {
  const imat mask = grid({{1, 2, 3}, {4, 5, 6}});
  const imat ids = grid({{0, 7, 0}, {0, 0, 9}});
  std::vector<well_entry> well_table_list = {{7, 0, 0.5, 0}, {9, 1, 0.0, 3}, {7, 0, 0.25, 0}};  // 7 repeated: the last row holds
  std::vector<well_entry> well_cell_list;
  error_rec.code = 0;
  build_well_cells(well_table_list, well_cell_list, ids, mask, 2, 3, "w.idx");
  EXPECT_EQ(error_rec.code, 0);
  ASSERT_EQ(well_cell_list.size(), 2u);
  EXPECT_EQ(well_cell_list[0].id, 2);
  EXPECT_DOUBLE_EQ(well_cell_list[0].rate, 0.25);
  EXPECT_EQ(well_cell_list[1].id, 6);
  EXPECT_EQ(well_cell_list[1].series_index, 3);
  EXPECT_TRUE(well_table_list.empty());
  free_well_cells(well_table_list, well_cell_list);
  EXPECT_TRUE(well_cell_list.empty());
}

TEST(Wells, AnIdMissingFromTheTableStopsTheRun) {
  const imat mask = grid({{1, 2, 3}, {4, 5, 6}});
  const imat ids = grid({{0, 0, 0}, {8, 0, 0}});
  std::vector<well_entry> well_table_list = {{7, 0, 0.5, 0}}, well_cell_list;
  error_rec.code = 0;
  testing::internal::CaptureStdout();
  build_well_cells(well_table_list, well_cell_list, ids, mask, 2, 3, "w.idx (of w.cmt)");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: A well was found in the index map w.idx (of w.cmt) (cell [2,1]) with ID 8 that \n  was not found in "
            "the well table.\n");
  EXPECT_EQ(error_rec.code, already_printed_code);
  error_rec.code = 0;
  EXPECT_TRUE(well_cell_list.empty());
  EXPECT_TRUE(well_table_list.empty());
}

TEST(Wells, SeriesAreBoundOnceAndRatesFollowThemAsDepthRates) {
  time_series series;
  series.times = {2455000.0, 2455001.0};
  series.values = {1.0, 3.0};
  const auto saved_index = time_series_index;
  time_series_index = {{4, &series}};
  error_rec = error_record{};
  // A constant 1 m3/s well and a series well on 100 m cells.
  std::vector<well_entry> well_cell_list = {{1, 0, 1.0, 0, nullptr}, {2, 1, 0.0, 4, nullptr}};
  ASSERT_TRUE(resolve_well_series(well_cell_list));
  dvec rate{"rate"};
  rate.allocate(2);
  well_pumping_rates(well_cell_list, rate, 2, 2455000.5, 100.0);
  EXPECT_DOUBLE_EQ(rate[1], 1e-4);
  EXPECT_DOUBLE_EQ(rate[2], 2e-4);
  // An index that binds no series is refused before the time loop.
  well_cell_list = {{2, 1, 0.0, 9, nullptr}};
  testing::internal::CaptureStdout();
  EXPECT_FALSE(resolve_well_series(well_cell_list));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("cell 2"), std::string::npos) << out;
  EXPECT_NE(out.find("index 9"), std::string::npos) << out;
  EXPECT_EQ(error_rec.code, already_printed_code);
  error_rec = error_record{};
  time_series_index = saved_index;
}

// A well cut by its aquifer is warned of once, with what it gave in that
// step. A step whose floor lift was charged back to the well's earlier
// pumping books a negative rate: the totals keep it (the pumping booked is
// net of it), the warning says the well gave nothing (it read "gave -242.73
// m3" in a drained cell of a long-term run over a soil zone).
TEST(Wells, ACutWellIsWarnedOnceWithWhatItGaveInTheStep) {
  struct cut_case {
    const char* label;
    double given;  // m3 the step's rate pumped
    const char* gave;
  };
  const cut_case cases[] = {{"a third of the asked", 0.3, "gave 0.30 m3"},
                            {"charged back below nothing", -0.243, "gave 0.00 m3"}};
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.label);
    // 1 m3/s on a 100 m cell in row 8, column 13, a 90 s step.
    std::vector<well_entry> cells = {{1, 0, 1e-2, 0, nullptr, 8, 13}};
    dvec rate{"rate"};
    rate.allocate(1);
    rate[1] = c.given / (90.0 * 1e4);
    testing::internal::CaptureStdout();
    note_well_cuts(cells, rate, 2455000.0, 100.0, 90.0);
    note_well_cuts(cells, rate, 2455000.0, 100.0, 90.0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "Warning: the well in row 8, column 13 was asked for 0.90 m3 in a groundwater step of "
                             "90.00 s and " + std::string(c.gave);
    EXPECT_EQ(out.find(line), 0u) << out;
    EXPECT_EQ(out.find("Warning", 1), std::string::npos) << "warned once: " << out;
    EXPECT_NEAR(cells[0].delivered_total, 2.0 * c.given, 1e-12);
    EXPECT_NEAR(cells[0].asked_total, 1.8, 1e-12);
  }
}

}  // namespace
}  // namespace kavro
