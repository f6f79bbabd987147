// Allocation functions: one-based layout, zero fill, the size-0 and named
// messages, and the end of the run on a failed allocation.
#include "framework/alloc.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <tuple>

#include "framework/error_record.h"
#include "framework/run_abort.h"
#include "test_support.h"

namespace kavro {
namespace {

using kavro_test::console_of;

// Expected texts are compared whole with the captured console output, so size0 + named("v") also
// fixes the order of the two lines and their line ends.
const std::string size0 = "Error: Attempting to allocate array of size 0\n";
std::string named(const std::string& name) { return "Error allocating memory for variable " + name + "\n"; }

// What f printed on the console.

template <class A>
bool all_zero(A& a, size_t cells) {
  // Walks the block flat through data(), so the cells at index 0, which one-based callers skip,
  // are checked as well.
  for (size_t c = 0; c < cells; ++c)
    if (a.data()[c] != 0) return false;
  return true;
}

TEST(Alloc, VectorSizes) {
  struct vec_case {
    bool int_vec;
    long n;
    bool filled;
    std::string printed;
  };
  // n is the highest index, so a vector has n + 1 cells. At n = 0 the call returns false without a
  // message; at n = -1 no cells are left and the size-0 line appears, which only the int vector
  // follows with the line naming the array.
  const vec_case cases[] = {
      {false, 3, true, ""},  {false, 0, false, ""}, {false, -1, false, size0},
      {true, 3, true, ""},   {true, 0, false, ""},  {true, -1, false, size0 + named("v")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.int_vec ? "ivec " : "dvec ") << c.n);
    // An earlier allocation with non-zero contents must not show through.
    dvec d;
    ivec i;
    d.allocate(5);
    i.allocate(5);
    d[3] = 7.0;
    i[3] = 7;
    bool ok = false;
    const std::string out = console_of([&] { ok = c.int_vec ? alloc_ivec(i, c.n, "v") : alloc_dvec(d, c.n, "v"); });
    EXPECT_EQ(out, c.printed);
    EXPECT_EQ(ok, c.filled);
    const long size = c.int_vec ? i.size() : d.size();
    const bool empty = c.int_vec ? i.empty() : d.empty();
    // Checked before the early continue because the name must be set even when the allocation is
    // refused.
    EXPECT_EQ(c.int_vec ? i.name() : d.name(), "v");
    EXPECT_EQ(empty, !c.filled);
    if (!c.filled) continue;
    EXPECT_EQ(size, c.n);
    // Runs from 0 through n: for n = 3 that is four cells, among them cell 3, which held 7 before
    // the call.
    for (long k = 0; k <= c.n; ++k) EXPECT_EQ(c.int_vec ? i[k] : d[k], 0) << "cell " << k;
  }
}

// Allocates a matrix with f; when it holds cells, checks the row table into
// one zeroed block. Returns the console text.
template <class T, class F>
std::string run_matrix(F f, long n, long m, bool expect_cells) {
  one_based_mat<T> a;
  std::string out = console_of([&] { EXPECT_EQ(f(a, n, m, "tab"), expect_cells); });
  EXPECT_EQ(a.name(), "tab");
  EXPECT_EQ(a.empty(), !expect_cells);
  if (!expect_cells) return out;
  EXPECT_EQ(a.size1(), n);
  EXPECT_EQ(a.size2(), m);
  // The last cell of row 0 must touch the first of row 1: with m = 3 they lie at offsets 3 and 4.
  // This needs n of at least 1, which holds for both filled sizes the test passes.
  EXPECT_EQ(&a[0][m] + 1, &a[1][0]);
  // A row is m + 1 cells long, so for m = 3 the rows start at offsets 0, 4 and 8.
  for (long i = 0; i <= n; ++i) EXPECT_EQ(a[i], a.data() + i * (m + 1)) << "row " << i;
  EXPECT_TRUE(all_zero(a, a.cell_count()));
  return out;
}

TEST(Alloc, MatricesAreOneZeroedBlockWithRowTable) {
  struct mat_fn {
    const char* label;
    bool named_on_zero;
    // Hides the element type, so double, int and char allocators fit in one table.
    std::function<std::string(long, long, bool)> run;
  };
  const mat_fn fns[] = {
      {"dmat", false, [](long n, long m, bool e) { return run_matrix<double>(alloc_dmat, n, m, e); }},
      {"imat", false, [](long n, long m, bool e) { return run_matrix<int>(alloc_imat, n, m, e); }},
      {"cmat", false, [](long n, long m, bool e) { return run_matrix<char>(alloc_cmat, n, m, e); }},
      {"dmat_zero", true, [](long n, long m, bool e) { return run_matrix<double>(alloc_dmat_zero, n, m, e); }},
      {"imat_zero", true, [](long n, long m, bool e) { return run_matrix<int>(alloc_imat_zero, n, m, e); }},
      {"cmat_zero", true, [](long n, long m, bool e) { return run_matrix<char>(alloc_cmat_zero, n, m, e); }},
  };
  // One dimension at 0 or below is enough for a refusal. Unlike the vectors, a matrix prints the
  // size-0 line for a plain 0 too.
  const struct {
    long n, m;
  } zero_sizes[] = {{2, 0}, {0, 3}, {-1, 3}, {0, 0}};
  for (const auto& f : fns) {
    SCOPED_TRACE(f.label);
    EXPECT_EQ(f.run(2, 3, true), "");
    EXPECT_EQ(f.run(1, 1, true), "");
    for (const auto& z : zero_sizes)
      EXPECT_EQ(f.run(z.n, z.m, false), f.named_on_zero ? size0 + named("tab") : size0) << z.n << "x" << z.m;
  }
}

TEST(Alloc, ThreeDimensionalArraysIndexIntoOneZeroedBlock) {
  for (bool zero_variant : {false, true}) {
    SCOPED_TRACE(zero_variant ? "d3d_zero" : "d3d");
    auto alloc = zero_variant ? alloc_d3d_zero : alloc_d3d;
    d3d a;
    EXPECT_EQ(console_of([&] { EXPECT_TRUE(alloc(a, 2, 3, 4, "cube")); }), "");
    // Sizes 2, 3 and 4 give 3 x 4 x 5 = 60 cells, so one plane is 20 cells and the last cell,
    // [2][3][4], is at 40 + 15 + 4 = 59.
    EXPECT_EQ(a.cell_count(), 3u * 4u * 5u);
    EXPECT_TRUE(all_zero(a, a.cell_count()));
    EXPECT_EQ(&a[1][0][0], a.data() + 4 * 5);
    EXPECT_EQ(&a[2][3][4], a.data() + a.cell_count() - 1);
    EXPECT_EQ(&a[0][3][4] + 1, &a[1][0][0]);
    // Zeroes each dimension in turn. At the first refusal the array still holds the 60 cells from
    // above, so the empty check also shows that a refused call releases old contents.
    for (const auto& [n0, m0, k0] : std::initializer_list<std::tuple<long, long, long>>{{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}) {
      const long n = n0, m = m0, k = k0;  // named copies a lambda can capture
      EXPECT_EQ(console_of([&] { EXPECT_FALSE(alloc(a, n, m, k, "cube")); }),
                zero_variant ? size0 + named("cube") : size0);
      EXPECT_TRUE(a.empty());
    }
  }
}

TEST(Alloc, LakeSearchTableHasFourRowsPerLake) {
  i3d t;
  EXPECT_EQ(console_of([&] { EXPECT_TRUE(alloc_lake_search(t, 5, 7)); }), "");
  EXPECT_EQ(t.name(), "lake_search");
  EXPECT_EQ(t.size1(), 5);
  EXPECT_EQ(t.size2(), 3);
  EXPECT_EQ(t.size3(), 7);
  // The middle dimension is fixed at highest index 3, hence four rows: 6 x 4 x 8 = 192 cells, the
  // last at 5 * 32 + 3 * 8 + 7 = 191.
  EXPECT_EQ(t.cell_count(), 6u * 4u * 8u);
  EXPECT_TRUE(all_zero(t, t.cell_count()));
  EXPECT_EQ(&t[5][3][7], t.data() + t.cell_count() - 1);

  EXPECT_EQ(console_of([&] { EXPECT_FALSE(alloc_lake_search(t, 0, 7)); }), size0 + named("lake_search"));
  EXPECT_TRUE(t.empty());

  i3d u;
  EXPECT_EQ(console_of([&] { EXPECT_TRUE(alloc_i3d_4(u, 2, 3, "ints")); }), "");
  EXPECT_EQ(u.cell_count(), 3u * 4u * 4u);
  // Only the size-0 line is expected here, whereas the lake search table adds its name.
  EXPECT_EQ(console_of([&] { EXPECT_FALSE(alloc_i3d_4(u, 2, 0, "ints")); }), size0);
}

TEST(Alloc, ChannelTablesAnnounceZeroCountsFirst) {
  using channel_fn = bool (*)(dmat&, long, long);
  struct case_t {
    const char* label;
    channel_fn fn;
    long nodes, links;
    std::string printed;
    // The point source table has one row more than the node count: 3 nodes give highest row 4, and
    // 0 nodes give 1. The pumps table stops at the node count itself.
    long rows;  // highest row; -1: no table
  };
  const std::string ps = size0 + named("stream_pointsource");
  const std::string pu = size0 + named("stream_pumps");
  // With 0 nodes the point source table prints its two lines and is still built; with 0 links a
  // further size-0 line follows and there is no table. The pumps print the same three lines
  // whichever count is 0.
  const case_t cases[] = {
      {"pointsource", alloc_stream_pointsource, 3, 4, "", 4},
      {"pointsource", alloc_stream_pointsource, 0, 4, ps, 1},  // still two rows
      {"pointsource", alloc_stream_pointsource, 3, 0, ps + size0, -1},
      {"pumps", alloc_stream_pumps, 3, 4, "", 3},
      {"pumps", alloc_stream_pumps, 0, 4, pu + size0, -1},
      {"pumps", alloc_stream_pumps, 3, 0, pu + size0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label << " " << c.nodes << " " << c.links);
    dmat t;
    EXPECT_EQ(console_of([&] { EXPECT_EQ(c.fn(t, c.nodes, c.links), c.rows >= 0); }), c.printed);
    EXPECT_EQ(t.empty(), c.rows < 0);
    if (c.rows < 0) continue;
    EXPECT_EQ(t.size1(), c.rows);
    EXPECT_EQ(t.size2(), c.links);
    EXPECT_TRUE(all_zero(t, t.cell_count()));
  }
}

TEST(Alloc, RaggedTableRowsAreSeparateZeroedBlocks) {
  dragged r;
  EXPECT_EQ(console_of([&] { EXPECT_TRUE(alloc_ragged_2d(r, 3, 4, "node_table")); }), "");
  EXPECT_EQ(r.name(), "node_table");
  EXPECT_EQ(r.size1(), 3);
  EXPECT_EQ(r.size2(), 4);
  // Row 0 has no block of its own, so the loop over the cells starts at row 1, while column 0 of
  // each row does exist.
  EXPECT_EQ(r[0], nullptr);
  EXPECT_EQ(r.rows()[2], r[2]);
  for (long i = 1; i <= 3; ++i)
    for (long j = 0; j <= 4; ++j) EXPECT_EQ(r[i][j], 0.0);
  r[1][4] = 2.0;  // last cell of row 1 belongs to row 1 only
  EXPECT_EQ(r[2][0], 0.0);
  // A ragged table with no rows is refused silently, and the earlier table is released.
  EXPECT_EQ(console_of([&] { EXPECT_FALSE(alloc_ragged_2d(r, 0, 4, "node_table")); }), "");
  EXPECT_TRUE(r.empty());
}

TEST(Alloc, FillSetsEveryCellAndFreeEmpties) {
  dmat m;
  d3d a;
  fill_dmat(m, 1.0);  // empty: nothing to do
  fill_d3d(a, 1.0);
  free_mat2d(m);
  free_mat3d(a);
  EXPECT_TRUE(m.empty());
  EXPECT_TRUE(a.empty());

  ASSERT_TRUE(alloc_dmat(m, 2, 3, "m"));
  ASSERT_TRUE(alloc_d3d(a, 1, 2, 3, "a"));
  fill_dmat(m, 1.5);
  fill_d3d(a, -2.0);
  EXPECT_EQ(m[0][0], 1.5);
  EXPECT_EQ(m[2][3], 1.5);
  EXPECT_EQ(a[0][0][0], -2.0);
  EXPECT_EQ(a[1][2][3], -2.0);
  // The corner checks go through the row tables; these flat loops cover every cell of the block,
  // index 0 included.
  for (size_t c = 0; c < m.cell_count(); ++c) EXPECT_EQ(m.data()[c], 1.5);
  for (size_t c = 0; c < a.cell_count(); ++c) EXPECT_EQ(a.data()[c], -2.0);
  free_mat2d(m);
  free_mat3d(a);
  EXPECT_TRUE(m.empty());
  EXPECT_TRUE(a.empty());
  free_mat2d(m);  // twice is harmless
}

TEST(Alloc, FailedAllocationNamesTheArrayAndEndsTheRun) {
  struct fail_case {
    std::string name;
    std::function<bool()> run;      // allocates with an impossible size
    std::function<bool()> emptied;  // the target holds nothing afterwards
  };
  dvec v;
  ivec iv;
  dmat m;
  d3d a;
  i3d lake;
  dragged r;
  // Each size is beyond a 64-bit byte count: LONG_MAX / 4 + 1 ints of 4 bytes make 2^63 bytes, big
  // * big is 2^80 cells and cube cubed is 2^66. A size that merely exceeds memory could succeed on
  // some machines.
  const long huge = LONG_MAX / 4, big = 1L << 40, cube = 1L << 22;
  const fail_case cases[] = {
      {"v", [&] { return alloc_dvec(v, LONG_MAX - 1, "v"); }, [&] { return v.empty(); }},
      {"iv", [&] { return alloc_ivec(iv, huge, "iv"); }, [&] { return iv.empty(); }},
      {"m", [&] { return alloc_dmat(m, big, big, "m"); }, [&] { return m.empty(); }},
      {"mz", [&] { return alloc_dmat_zero(m, huge, 2, "mz"); }, [&] { return m.empty(); }},
      {"a", [&] { return alloc_d3d_zero(a, cube, cube, cube, "a"); }, [&] { return a.empty(); }},
      {"lake_search", [&] { return alloc_lake_search(lake, big, big); }, [&] { return lake.empty(); }},
      {"stream_pumps", [&] { return alloc_stream_pumps(m, big, big); }, [&] { return m.empty(); }},
      {"r", [&] { return alloc_ragged_2d(r, big, big, "r"); }, [&] { return r.empty(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier contents are released, not left behind for a caller to use.
    v.allocate(2);
    // The cases share their targets by reference, so v and m are refilled each time; otherwise the
    // emptied check could pass on a target that was already empty.
    m.allocate(2, 2);
    // Cleared for each case, so that the code and stop flag checked below come from this failure
    // and not from the one before.
    error_rec = error_record{};
    bool aborted = false;
    const std::string out = console_of([&] {
      // The abort is caught inside the lambda, so console_of returns normally and the text printed
      // before the throw can be compared.
      try {
        c.run();
      } catch (const run_aborted&) {
        aborted = true;
      }
    });
    EXPECT_TRUE(aborted);
    EXPECT_EQ(out, named(c.name));
    EXPECT_TRUE(c.emptied());
    EXPECT_EQ(error_rec.code, 4000);
    EXPECT_EQ(error_rec.stop, 1);
  }
  // error_rec outlives this test; resetting it keeps the last failure from showing in tests that
  // run later in the same process.
  error_rec = error_record{};
}

}  // namespace
}  // namespace kavro
