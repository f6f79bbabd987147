// The one-based owning arrays: layout and ownership.
#include "framework/one_based.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "framework/alloc.h"

namespace kavro {

// allocate(n) makes the cells 0 to n, yet size() gives n, the highest index and not the number of
// cells. Loops over the whole array therefore run to i <= n.
TEST(OneBased, VectorHasCellZeroToNZeroed) {
  dvec v{"v"};
  EXPECT_TRUE(v.empty());
  v.allocate(3);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.size(), 3);
  for (long i = 0; i <= 3; ++i) EXPECT_EQ(v[i], 0.0);
  // Allocating 0 gives the cells up and leaves the array empty, but the name stays.
  v.allocate(0);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.name(), "v");
}

TEST(OneBased, MatrixIsOneContiguousBlockWithRowTable) {
  dmat m{"m"};
  m.allocate(2, 3);
  // Index 0 exists in both directions, so the block has (2 + 1) * (3 + 1) = 12 cells.
  EXPECT_EQ(m.cell_count(), 12u);
  EXPECT_EQ(&m[0][3] + 1, &m[1][0]);
  EXPECT_EQ(&m[1][3] + 1, &m[2][0]);
  EXPECT_EQ(m.rows()[2], m[2]);
  m[2][3] = 7.5;
  // Rows are 4 cells apart, which puts m[2][3] at 2 * 4 + 3 = 11, the last cell.
  EXPECT_EQ(m.data()[11], 7.5);
}

TEST(OneBased, ThreeDimensionalArrayIndexesIntoOneBlock) {
  d3d a{"a"};
  a.allocate(2, 1, 4);
  EXPECT_EQ(a.cell_count(), 3u * 2u * 5u);
  a[2][1][4] = 1.0;
  EXPECT_EQ(a.data()[a.cell_count() - 1], 1.0);
  // One step of the first index skips 2 * 5 = 10 cells, as the last index runs fastest.
  EXPECT_EQ(&a[1][0][0], a.data() + 10);
  EXPECT_EQ(&a[0][1][4] + 1, &a[1][0][0]);
}

// Every owning array keeps its allocation name and its block through a move,
// and none can be copied: two owners of one block would free it twice.
template <class A, class... Size>
void expect_named_and_move_only(const char* name, Size... sizes) {
  static_assert(!std::is_copy_constructible_v<A> && !std::is_copy_assignable_v<A>);
  // A move that cannot throw lets a std::vector of these arrays grow without losing elements
  // halfway.
  static_assert(std::is_nothrow_move_constructible_v<A> && std::is_nothrow_move_assignable_v<A>);
  A a{name};
  a.allocate(sizes...);
  // A failed ASSERT leaves only this helper, so the calls for the other array types still run.
  ASSERT_FALSE(a.empty()) << name;
  A b{std::move(a)};
  EXPECT_EQ(b.name(), name);
  EXPECT_FALSE(b.empty()) << name;
  A c;
  c = std::move(b);
  EXPECT_EQ(c.name(), name);
  EXPECT_FALSE(c.empty()) << name;
  c.set_name("renamed");
  EXPECT_EQ(c.name(), "renamed");
}

TEST(OneBased, EveryArrayKeepsItsNameThroughAMoveAndNeverCopies) {
  expect_named_and_move_only<dvec>("v", 3L);
  expect_named_and_move_only<ivec>("iv", 2L);
  expect_named_and_move_only<dmat>("m", 2L, 3L);
  expect_named_and_move_only<cmat>("cm", 1L, 1L);
  expect_named_and_move_only<d3d>("a", 2L, 1L, 4L);
  expect_named_and_move_only<dragged>("r", 3L, 4L);
}

}  // namespace kavro
