// The contaminant block of the mapping-table file: per-contaminant texts,
// rain concentrations and partition coefficients in their own places, and
// eight per-cell parameters through each contaminant's own index map.
#include "input/contaminant_tables.h"

#include <gtest/gtest.h>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "map_table_support.h"

namespace kavro {
namespace {

using kavro_test::console_of;
using kavro_test::index_map;
using kavro_test::table_row;

// Each test starts from the two index map files written in SetUp() and then writes its own mapping
// table. read() runs the reader once, stores its return value in result and hands back the console
// text, so result means something only after read() has run; until then it is -1.
class ContaminantTables : public kavro_test::map_table_test {
 public:
  void SetUp() override {
    map_table_test::SetUp();
    // Taken row by row in rows of four, the eight non-zero entries give cells 1 to 8 the IDs 1, 1,
    // 2, 2, 1, 1, 2, 2.
    write("c1.idx", index_map({0, 1, 1, 0, 2, 2, 1, 1, 0, 2, 2, 0}));
    // Every non-zero entry is ID 5, so a table with one row numbered 5 serves all eight cells, and
    // the ID cannot be mistaken for the row's position.
    write("c2.idx", index_map({0, 5, 5, 0, 5, 5, 5, 5, 0, 5, 5, 0}));
  }
  std::string read() {
    return console_of([&] { result = read_contaminant_tables(ms(), dest()); });
  }
  // The position in the array selects the value column: slots 0 and 1 receive the first and second
  // value of a table row, the last slot the eighth. The null slots leave the third to seventh
  // values without a destination.
  std::array<checked_array_2d<double>*, 8> dest() {
    return {&ms().ov_disp_table, &ms().ov_decay_table, nullptr, nullptr, nullptr, nullptr, nullptr, &eighth};
  }
  checked_array_2d<double> eighth{"eighth"};
  int result = -1;
};

const std::string maps =
    "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP c1.idx \"Nitrate map\"\nINDEX_MAP c2.idx \"Atrazine map\"\n"
    "INDEX_MAP c2.idx Unquoted\n";

// precip and partition bring their own newline, so an empty string drops the line altogether
// instead of leaving a blank one. Only header gets its newline here.
std::string contaminant(const std::string& header, const std::string& precip, const std::string& partition,
                        const std::string& rows) {
  return header + "\n" + precip + partition + rows;
}

TEST_F(ContaminantTables, EveryContaminantGetsItsOwnPlace) {
  // Contaminant 1 has no PARTITION line.
  write_table(maps + "CONTAMINANT_TRANSPORT\nNUM_CONTAM 2\n" +
              contaminant("\"Nitrate-N1\" \"Nitrate map\" \"no3.out\"", "PRECIP_CONC 1.5\n", "",
                          "NUM_IDS 2\nh\n" + table_row(1, {1, 2, 3, 4, 5, 6, 7, 8}) +
                              table_row(2, {10, 20, 30, 40, 50, 60, 70, 80})) +
              contaminant("\"Atrazine\" \"Atrazine map\" \"atz.out\"", "PRECIP_CONC 0.25\n",
                          "PARTITION 3.5\n", "NUM_IDS 1\nh\n" + table_row(5, {0.5, 0, 0, 0, 0, 0, 0, 9})));
  const std::string out = read();
  EXPECT_EQ(result, 1) << out;
  EXPECT_EQ(out,
            "\nReading contaminant table...  2 contaminants found\n"
            "Warning: no partition coefficient (PARTITION) for constituent #1; it is 0.0.\n"
            "  Checking Nitrate-N1.........................found and read index map\n"
            "  Checking Atrazine...........................found and read index map\n");
  EXPECT_EQ(error_rec.stop, 0);
  // The counts and sizes are asserted, not just expected, because the lines after them index
  // elements 1 and 2 and must not run on shorter arrays.
  ASSERT_EQ(ms().n_contaminants, 2);
  EXPECT_EQ(ms().contamdescriptions[1], "Nitrate-N1");
  EXPECT_EQ(ms().contamoutputfilenames[2], "atz.out");
  ASSERT_EQ(ms().precip_conc.size(), 2);
  EXPECT_DOUBLE_EQ(ms().precip_conc[1], 1.5);
  EXPECT_DOUBLE_EQ(ms().precip_conc[2], 0.25);
  ASSERT_EQ(ms().water_soil_partition_coef.size(), 2);
  EXPECT_DOUBLE_EQ(ms().water_soil_partition_coef[1], 0.0);
  EXPECT_DOUBLE_EQ(ms().water_soil_partition_coef[2], 3.5);
  ASSERT_EQ(ms().ov_disp_table.size(), 2);
  // Column 1 of the first table seen through c1.idx: cell 1 has ID 1 and gets 1, cell 3 has ID 2
  // and gets 10. Column 2 holds 2 and 20, which is why the decay values are checked as twice
  // these.
  const double disp1[] = {1, 1, 10, 10, 1, 1, 10, 10};
  for (int c = 1; c <= 8; ++c) {
    EXPECT_DOUBLE_EQ(ms().ov_disp_table[1][c], disp1[c - 1]) << "cell " << c;
    EXPECT_DOUBLE_EQ(ms().ov_decay_table[1][c], 2 * disp1[c - 1]) << "cell " << c;
    EXPECT_DOUBLE_EQ(ms().ov_disp_table[2][c], 0.5);
    EXPECT_DOUBLE_EQ(eighth[2][c], 9.0);
  }
}

TEST_F(ContaminantTables, AnUnknownIndexMapFailsTheBlock) {
  // The second names its map without quotes: only a quoted INDEX_MAP name
  // could match a quoted card name, and "Unquoted" is written bare.
  write_table(maps + "CONTAMINANT_TRANSPORT\nNUM_CONTAM 2\n" +
              contaminant("\"Nitrate-N1\" \"Nitrate map\" \"no3.out\"", "PRECIP_CONC 1.5\n", "PARTITION 1\n",
                          "NUM_IDS 2\nh\n" + table_row(1, {1, 2, 3, 4, 5, 6, 7, 8}) +
                              table_row(2, {10, 20, 30, 40, 50, 60, 70, 80})) +
              contaminant("\"Atrazine\" \"Unquoted\" \"atz.out\"", "PRECIP_CONC 0.25\n", "PARTITION 3.5\n",
                          "NUM_IDS 1\nh\n" + table_row(5, {0.5, 0, 0, 0, 0, 0, 0, 9})));
  const std::string out = read();
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("  Checking Nitrate-N1.........................found and read index map\n"
                     "  Checking Atrazine...........................unable to match index map\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Error reading the contaminant transport tables in the mapping table file.\n"),
            std::string::npos);
  EXPECT_EQ(error_rec.stop, 1);
  // Cell 3 has ID 2 in c1.idx, so 10.0 is the first value of row 2 and shows that the rows were
  // applied before the second contaminant failed.
  EXPECT_DOUBLE_EQ(ms().ov_disp_table[1][3], 10.0) << "the first is read completely";
}

// A result of 0 does not by itself mean an error: a count of 0 also returns 0 but leaves
// error_rec.stop at 0. Callers need the stop flag to tell a table without contaminants from a
// refused one.
TEST_F(ContaminantTables, MissingBlockAndCounts) {
  write_table(maps + "CONTAMINANT_TRANSPORT\nNUM_CONTAM 0\n");
  EXPECT_EQ(read(), "\nReading contaminant table...  0 contaminants found\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error_rec.stop, 0) << "no contaminants is no error";
  EXPECT_EQ(ms().n_contaminants, 0);
  // A count below 0 or no whole number is named as written and refused
  // (before: "0 contaminants found" and a run without them).
  for (const char* count : {"-3", "abc", "1.5", "1e11"}) {
    SCOPED_TRACE(count);
    // error_rec is global and keeps its value between passes. Without this reset, the stop flag of
    // the previous count would satisfy the check below even if the current count were accepted.
    error_rec = error_record{};
    write_table(maps + "CONTAMINANT_TRANSPORT\nNUM_CONTAM " + count + "\n");
    const std::string out = read();
    EXPECT_NE(out.find(std::string("Error: the count line \"NUM_CONTAM ") + count +
                       "\" of the contaminant table (CONTAMINANT_TRANSPORT) of the mapping table file "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("0 contaminants found"), std::string::npos) << out;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error_rec.stop, 1);
  }
  error_rec = error_record{};
  // The table now has no CONTAMINANT_TRANSPORT card at all, which, unlike a count of 0, is an
  // error and sets the stop flag.
  write_table(maps + "ROUGHNESS x\n");
  EXPECT_NE(read().find("Error reading the contaminant transport tables"), std::string::npos);
  EXPECT_EQ(error_rec.stop, 1);
}

// A rain concentration or a partition coefficient written without a number
// stops the run, naming the table's file, line, contaminant and what it
// found (before, "PARTITION 5O" was read as no line at all: a warning and
// a coefficient of 0, exit 0). No PARTITION line stays a warning (above).
TEST_F(ContaminantTables, AValueWithoutANumberIsRefusedNamingItsLine) {
  struct bad_value {
    const char *precip, *partition, *expected, *found;
  };
  // "5O" ends in the letter O, so a conversion that stops at the first bad character would accept
  // it as 5. The last case has a bad PRECIP_CONC and no PARTITION line.
  const bad_value cases[] = {
      {"PRECIP_CONC 1.5\n", "PARTITION 5O\n", "expected \"PARTITION <coefficient>\", found \"PARTITION 5O\"",
       "line 9"},
      {"PRECIP_CONC\n", "PARTITION 1\n", "expected \"PRECIP_CONC <concentration>\", found \"PRECIP_CONC\"", "line 8"},
      {"PRECIP_CONC abc\n", "", "expected \"PRECIP_CONC <concentration>\", found \"PRECIP_CONC abc\"", "line 8"},
  };
  for (const bad_value& c : cases) {
    SCOPED_TRACE(c.expected);
    error_rec = error_record{};
    write_table(maps + "CONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n" +
                contaminant("\"Nitrate-N1\" \"Nitrate map\" \"no3.out\"", c.precip, c.partition,
                            "NUM_IDS 2\nh\n" + table_row(1, {1, 2, 3, 4, 5, 6, 7, 8}) +
                                table_row(2, {10, 20, 30, 40, 50, 60, 70, 80})));
    const std::string out = read();
    EXPECT_NE(out.find(std::string(c.found) + ", constituent #1 (Nitrate-N1): " + c.expected), std::string::npos)
        << out;
    // For the last case this also fixes the order: the refusal of PRECIP_CONC has to end the
    // reading before the absent PARTITION line earns its warning.
    EXPECT_EQ(out.find("Warning: no partition coefficient"), std::string::npos) << out;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error_rec.stop, 1);
  }
}

// Both contaminants use the same map, so it passes for A and must fail for B. The message points
// to row 2, column 1 because that is the first entry of c1.idx with ID 2.
TEST_F(ContaminantTables, MapIdsAreCheckedAgainstTheirOwnTable) {
  // The second table holds only ID 1, the first ID 2: map c1.idx uses ID 2.
  write_table(maps + "CONTAMINANT_TRANSPORT\nNUM_CONTAM 2\n" +
              contaminant("\"A\" \"Nitrate map\" \"a.out\"", "PRECIP_CONC 1\n", "PARTITION 1\n",
                          "NUM_IDS 2\nh\n" + table_row(1, {1, 1, 1, 1, 1, 1, 1, 1}) +
                              table_row(2, {2, 2, 2, 2, 2, 2, 2, 2})) +
              contaminant("\"B\" \"Nitrate map\" \"b.out\"", "PRECIP_CONC 1\n", "PARTITION 1\n",
                          "NUM_IDS 1\nh\n" + table_row(1, {1, 1, 1, 1, 1, 1, 1, 1})));
  const std::string out = read();
  EXPECT_NE(out.find("Index ID exceeds table limit, file: c1.idx [row 2:col 1]\n"), std::string::npos) << out;
  EXPECT_EQ(error_rec.stop, 1);
}

TEST(QuotedTexts, SplitTakesTheFirstQuotedTextAndKeepsTheRest) {
  std::string line = "  \"a b\" x \"c\" \"d\"";
  EXPECT_EQ(split_quoted(line), "\"a b\"");
  // The rest begins at the next quote, so the bare x between the two quoted texts is dropped,
  // while the returned text keeps its quotes.
  EXPECT_EQ(line, "\"c\" \"d\"");
  EXPECT_EQ(split_quoted(line), "\"c\"");
  // The quote in the middle goes as well, not only the outer pair.
  std::string text = "\"q\"u\"";
  remove_all_quotes(text);
  EXPECT_EQ(text, "qu");
}

}  // namespace
}  // namespace kavro
