// The constituent budgets of the summaries, with filled budget fields: the
// aligned event lines, the balance errors they store, the run summaries of
// the land surface and the whole watershed, and a nutrient entry of the
// soil only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../framework/event_test_support.h"
#include "output/event_summary.h"
#include "output/final_summary.h"
#include "test_support.h"

namespace kavro {
namespace {

// Two 10 m cells and `n` constituents, every budget vector 0; constituent 1
// is the contaminant "atrazine".
std::unique_ptr<main_state> budget_record(int n) {
  auto ms = new_record();
  make_cells(*ms, 2, 10.0);
  ms->n_constituents = n;
  ms->constituent_type.append(n, 1);
  ms->contamdescriptions.allocate(n);
  ms->contamdescriptions[1] = "atrazine";
  for (checked_array<double>* v :
       {&ms->OV_MASS_INIT, &ms->OV_MASS_FINAL, &ms->OV_MASS_OUT, &ms->OV_QLAT_MASS, &ms->OV_MASS_DECAY,
        &ms->OV_POINT_MASS, &ms->OV_EXFIL_MASS, &ms->OV_PRECIP_MASS, &ms->OV_INFIL_MASS, &ms->OV_MASS_ERROR,
        &ms->OV_LAND_MASS_INIT, &ms->OV_LAND_MASS_FINAL, &ms->OV_UPTAKE_MASS, &ms->event_ov_mass_init,
        &ms->event_ov_point_mass, &ms->event_ov_precip_mass, &ms->event_ov_infil_mass, &ms->event_ov_mass_out,
        &ms->GLOBAL_MASS_INIT, &ms->GLOBAL_MASS_FINAL, &ms->GLOBAL_MASS_OUT, &ms->GLOBAL_MASS_CON_ERROR,
        &ms->GLOBAL_POINT_SOURCE, &ms->GLOBAL_GW_MASS, &ms->event_soil_mass_init, &ms->event_soil_mass_final,
        &ms->event_soil_infil_mass, &ms->soil_mass_error})
    v->append(n, 0.0);
  return ms;
}

// What `write` puts in the summary file of `ms`.
template <class F>
std::string summary_of(main_state& ms, F write) {
  kavro_test::scratch_dir dir;
  const std::string path = (dir.path() / "summary.txt").string();
  EXPECT_TRUE(ms.fs_summary.open(path, "w"));
  write();
  ms.fs_summary.close();
  return kavro_test::read_file(path);
}

// The line of `text` that starts with `label`.
std::string line_of(const std::string& text, const std::string& label) {
  const size_t at = text.find("\n" + label);
  if (at == std::string::npos) return {};
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(ConstituentSummaries, EventOverlandBudgetAlignsAndStoresItsError) {
  auto ms = budget_record(1);
  ms->ov_contam_on = 1;
  ms->event_ov_mass_init[1] = 10.0;
  ms->OV_MASS_FINAL[1] = 6.0;
  ms->event_ov_point_mass[1] = 2.0;
  ms->event_ov_precip_mass[1] = 3.0;
  ms->event_ov_infil_mass[1] = 4.0;
  ms->event_ov_mass_out[1] = 4.5;
  const std::string text = summary_of(*ms, [&] { write_event_constituent_budgets(*ms); });
  EXPECT_NE(text.find("Overland Contaminant Transport Summary for atrazine \n"), std::string::npos) << text;
  const std::string outlet = line_of(text, "Outlet flux ");
  ASSERT_GE(outlet.size(), 66u) << text;
  EXPECT_EQ(outlet.substr(64), "4.50") << outlet;
  EXPECT_EQ(outlet[65], '.') << "the decimal point in column 66";
  EXPECT_EQ(line_of(text, "Initial Dissolved Mass on Overland").find('.', 50), 65u);
  // In 2 + 10 + 3 = 15, out 4 + 6 + 4.5 = 14.5: 0.5 / 15.
  const std::string error = line_of(text, "Dissolved mass balance error %");
  EXPECT_EQ(error.substr(error.size() - 6), "3.3333") << error;
  EXPECT_NEAR(ms->OV_MASS_ERROR[1], 100.0 / 30.0, 1e-12);
}

TEST(ConstituentSummaries, RunOverlandAndGlobalBudgets) {
  auto ms = budget_record(1);
  ms->ov_contam_on = ms->contam_on = 1;
  // 3 kg in each of the two cells: 6 kg. The final mass is the cells' mass,
  // not depth x concentration x cell area, which on a built-over cell (its
  // water on the open share) or after infiltration since the last transport
  // step no longer measures it: cell 2's water says 0.02 m at 1000 g/m3.
  ms->ov_constituent_mass.append_rows(1, 0.0, 2);
  ms->ov_constituent_mass[1][1] = 3000.0;
  ms->ov_constituent_mass[1][2] = 3000.0;
  ms->ov_constituent_conc.append_rows(1, 0.0, 2);
  ms->ov_constituent_conc[1][1] = 3000.0;
  ms->ov_constituent_conc[1][2] = 1000.0;
  ms->ov_depth[1] = 0.01;
  ms->ov_depth[2] = 0.02;
  ms->OV_MASS_INIT[1] = ms->GLOBAL_MASS_INIT[1] = 10.0;
  ms->OV_POINT_MASS[1] = ms->GLOBAL_POINT_SOURCE[1] = 2.0;
  ms->OV_PRECIP_MASS[1] = 3.0;
  ms->OV_INFIL_MASS[1] = 4.0;
  ms->OV_MASS_OUT[1] = ms->GLOBAL_MASS_OUT[1] = 4.5;
  ms->global_precip_mass.grow(1);
  ms->global_precip_mass[1] = 3.0;
  const std::string text = summary_of(*ms, [&] {
    write_run_overland_constituent_summary(*ms, -1);
    write_run_global_constituent_summary(*ms, -1);
  });
  EXPECT_NE(text.find("Overland Constituent Transport Summary for Constituent     1 (atrazine)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Final Dissolved mass on ov              6.00 \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Contam mass balance error               3.3333 percent \n"), std::string::npos) << text;
  // Without soil constituents the infiltrated mass leaves the system: 4.5 + 4.
  EXPECT_NE(text.find("Total mass out of system                8.50 \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Total final Mass                        6.00 \n"), std::string::npos) << text;
  // The global balance closes: in 10 + 2 + 3, out 8.5 + 6.
  EXPECT_NEAR(ms->GLOBAL_MASS_CON_ERROR[1], 0.5 / 15.0 * 100.0, 1e-12);
}

// The global rows of the nutrients, whose soil pools move out of their row
// numbers into rows of their own: row 1 booked 0.1 + 0.2 kg at the start,
// all of it its soil pool of 0.3 kg, and nothing at the end. What is left
// of row 1 is round-off (5.6e-17 kg) and reads no error (before, "Contam
// mass balance error 100.0000 percent"); row 2 lost a kilogram besides its
// pool and still reads it.
TEST(ConstituentSummaries, GlobalNutrientRowsLeftWithRoundOffReadNoError) {
  auto ms = budget_record(13);
  ms->nutrients_on = ms->soil_contam_on = ms->ov_contam_on = 1;
  ms->first_nsm_constituent = 1;
  for (long l = 1; l <= 13; ++l) ms->constituent_type[l] = 2;
  ms->GLOBAL_MASS_INIT[1] = 0.1;
  ms->GLOBAL_MASS_INIT[1] += 0.2;
  ms->OV_LAND_MASS_INIT[1] = 0.3;
  ms->GLOBAL_MASS_FINAL[1] = ms->event_soil_mass_final[1] = 0.3;
  ASSERT_NE(ms->GLOBAL_MASS_INIT[1] - ms->OV_LAND_MASS_INIT[1], 0.0) << "the round-off this case is about";
  ms->GLOBAL_MASS_INIT[2] = 1.3;
  ms->OV_LAND_MASS_INIT[2] = 0.3;
  ms->GLOBAL_MASS_FINAL[2] = ms->event_soil_mass_final[2] = 0.3;
  const std::string text = summary_of(*ms, [&] { write_run_global_constituent_summary(*ms, 1); });
  EXPECT_EQ(ms->GLOBAL_MASS_CON_ERROR[1], 0.0) << text;
  EXPECT_NEAR(ms->GLOBAL_MASS_CON_ERROR[2], 100.0, 1e-9) << text;
  // Rows 1 and 2 read their error; their pools' own rows close.
  EXPECT_EQ(occurrences(text, "Contam mass balance error             100.0000 percent"), 1) << text;
}

// A channel that loses to the aquifer: its error is read against the mass
// that entered it, the net loss to the aquifer an output. Before, the loss
// was taken off the inputs: 1.5 g made out of 20 g from the land read
// -100 percent (of the 1.5 g left after the loss), and a loss above the
// land's gain left no input and hid the 5 g made behind 0.
TEST(ConstituentSummaries, ChannelLosingToTheAquiferReadsItsErrorAgainstWhatEntered) {
  const struct {
    double from_land, aquifer, outlet, error;
  } cases[] = {
      {0.020, -0.0185, 0.0030, -7.5},   // 1.5 g made
      {0.020, -0.0250, 0.0000, -25.0},  // the loss 5 g above the gain
      {0.020, -0.0150, 0.0050, 0.0},    // closed
      {0.020, 0.0100, 0.0300, 0.0},     // a gain from the aquifer enters
  };
  for (const auto& c : cases) {
    auto ms = budget_record(1);
    ms->chan_contam_on = ms->stream_loss_on = 1;
    for (dvec* v : {&ms->event_chan_ov_mass, &ms->event_chan_gw_mass, &ms->event_chan_out_mass,
                    &ms->chan_ov_mass_total, &ms->chan_gw_mass_total, &ms->chan_out_mass_total})
      v->allocate(1);
    ms->event_chan_ov_mass[1] = ms->chan_ov_mass_total[1] = c.from_land;
    ms->event_chan_gw_mass[1] = ms->chan_gw_mass_total[1] = c.aquifer;
    ms->event_chan_out_mass[1] = ms->chan_out_mass_total[1] = c.outlet;
    const double in = c.from_land + std::max(c.aquifer, 0.0);
    const std::string event = summary_of(*ms, [&] { write_event_constituent_budgets(*ms); });
    ASSERT_GE(ms->chan_mass_error.size(), 1) << event;
    EXPECT_NEAR(ms->chan_mass_error[1], c.error, 1e-9 * 100.0 / in) << c.aquifer << event;
    ms->chan_mass_error[1] = 0.0;
    const std::string run = summary_of(*ms, [&] { write_run_channel_constituent_summary(*ms, -1); });
    EXPECT_NEAR(ms->chan_mass_error[1], c.error, 1e-9 * 100.0 / in) << c.aquifer << run;
  }
}

TEST(ConstituentSummaries, FurtherNutrientEntryOnlyInTheSoil) {
  auto ms = budget_record(2);
  ms->soil_contam_on = ms->ov_contam_on = 1;
  ms->constituent_type[2] = 3;
  ms->event_soil_mass_init[2] = 5.0;
  ms->event_soil_mass_final[2] = 4.0;  // 1 kg short: 20 percent
  const std::string text = summary_of(*ms, [&] { write_event_constituent_budgets(*ms); });
  EXPECT_EQ(occurrences(text, "Soil Contaminant Transport Summary for "), 2) << text;
  EXPECT_EQ(occurrences(text, "Overland Contaminant Transport Summary for "), 1) << text;
  EXPECT_EQ(ms->OV_MASS_ERROR[2], 0.0);
  ASSERT_GE(ms->soil_mass_error.size(), 2);
  EXPECT_NEAR(ms->soil_mass_error[2], 20.0, 1e-12);
  EXPECT_EQ(ms->soil_mass_error[1], 0.0) << "no inputs: no error";
}

}  // namespace
}  // namespace kavro
