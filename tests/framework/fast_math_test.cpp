// The inline powers of depth against long double references and against the
// library forms they replace.
#include "framework/fast_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "channel/cross_sections.h"

namespace kavro {
namespace {

// |x - ref| in units of the last place of ref rounded to double.
double ulps_from(double x, long double ref) {
  int e = 0;
  std::frexp(static_cast<double>(ref), &e);  // ref = m 2^e, 0.5 <= m < 1
  const long double ulp = std::ldexp(1.0L, e - 53);
  return static_cast<double>(std::fabs(static_cast<long double>(x) - ref) / ulp);
}

// 10^5 log-spaced depths over 1e-16..1e4 and each one's neighbours one
// ulp away.
std::vector<double> depth_table() {
  std::vector<double> d;
  const int n = 100000;
  for (int k = 0; k < n; ++k) {
    const double x = std::pow(10.0, -16.0 + 20.0 * k / (n - 1));
    d.push_back(x);
    d.push_back(std::nextafter(x, 0.0));
    d.push_back(std::nextafter(x, 1e300));
  }
  return d;
}

TEST(FastMath, TwoThirdsAndFiveThirdsWithinOneUlpOfTheTrueValue) {
  double worst23 = 0.0, worst53 = 0.0, at = 0.0;
  for (double d : depth_table()) {
    const long double ld = d;
    const double e23 = ulps_from(pow_two_thirds(d), std::pow(ld, 2.0L / 3.0L));
    if (e23 > worst23) worst23 = e23, at = d;
    worst53 = std::max(worst53, ulps_from(pow_five_thirds(d), std::pow(ld, 5.0L / 3.0L)));
  }
  EXPECT_LE(worst23, 1.0) << "d^(2/3) at d = " << at;
  // d^(5/3) = d * d^(2/3) adds the rounding of one product.
  EXPECT_LE(worst53, 2.0);
}

TEST(FastMath, ExactAndSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(pow_two_thirds(0.0), 0.0);
  EXPECT_EQ(pow_two_thirds(1.0), 1.0);
  EXPECT_EQ(pow_five_thirds(1.0), 1.0);
  EXPECT_EQ(pow_two_thirds(8.0), 4.0);
  EXPECT_EQ(pow_five_thirds(8.0), 32.0);
  EXPECT_EQ(cube_root(27.0), 3.0);
  EXPECT_EQ(cube_root(inf), inf);
  EXPECT_TRUE(std::isnan(pow_two_thirds(std::nan(""))));
  EXPECT_TRUE(std::isnan(pow_three_halves(std::nan(""))));
  // A subnormal argument is scaled into the normal range and back.
  for (double tiny : {1e-310, 3e-320, 2e-308})
    EXPECT_LE(ulps_from(cube_root(tiny), std::cbrt(static_cast<long double>(tiny))), 1.0) << tiny;
  // The smallest subnormal too: within 1 ulp of the true root (the
  // library's double root, folded or called, may itself sit 1 ulp off).
  const double least = std::numeric_limits<double>::denorm_min();
  EXPECT_LE(ulps_from(cube_root(least), std::cbrt(static_cast<long double>(least))), 1.0);
}

// |x - ref| / |ref| in units of 2^-52.
double relative_eps(double x, long double ref) {
  return static_cast<double>(std::fabs((static_cast<long double>(x) - ref) / ref) / 0x1p-52L);
}

// x^1.5 against the library's pow; the trapezoid conveyance and its
// derivative against long double and against the library forms they
// replace. The library's exponent 2.0 / 3.0 is 3.7e-17 short of 2/3, which
// moves pow(R, 2.0 / 3.0) by |ln R| x 3.7e-17, several ulps at hydraulic
// radii of a millimetre: so the conveyance is held to 2 ulps of the library
// form only at depths of 5 cm to 20 m, and both forms are measured against
// the true values over 1 micrometre to 100 m, where the derivative's chain
// of products may not be worse than the library's.
TEST(FastMath, LibraryFormsWithinTwoUlps) {
  double worst = 0.0;
  for (double x : depth_table()) worst = std::max(worst, ulps_from(pow_three_halves(x), std::pow(x, 1.5)));
  EXPECT_LE(worst, 2.0) << "x^1.5";
  struct trapezoid {
    double b, s, n;
  };
  const trapezoid shapes[] = {{0.5, 0.0, 0.03}, {2.0, 1.5, 0.035}, {10.0, 3.0, 0.05}, {0.2, 0.5, 0.012}};
  double lib_k = 0.0, true_k = 0.0, true_dk = 0.0, lib_true_dk = 0.0;
  for (const trapezoid& tr : shapes) {
    const double side = std::sqrt(tr.s * tr.s + 1.0), inv_n = 1.0 / tr.n;
    for (int k = 0; k <= 4000; ++k) {
      const double y = std::pow(10.0, -6.0 + 8.0 * k / 4000.0);
      const double t = tr.b + 2.0 * tr.s * y, a = (tr.b + tr.s * y) * y, p = tr.b + 2.0 * y * side;
      const conveyance c = trapezoid_conveyance(a, p, t, side, inv_n);
      const long double r = static_cast<long double>(a) / p, r23 = std::pow(r, 2.0L / 3.0L);
      const long double k_true = inv_n * a * r23, dk_true = inv_n * r23 * (5.0L / 3.0L * t - 4.0L / 3.0L * r * side);
      const double dk_lib = inv_n * (5.0 / 3.0 * std::pow(a, 2.0 / 3.0) * std::pow(p, -2.0 / 3.0) * t -
                                     2.0 / 3.0 * std::pow(a, 5.0 / 3.0) * std::pow(p, -5.0 / 3.0) * 2.0 * side);
      true_k = std::max(true_k, ulps_from(c.k, k_true));
      true_dk = std::max(true_dk, relative_eps(c.dk, dk_true));
      lib_true_dk = std::max(lib_true_dk, relative_eps(dk_lib, dk_true));
      if (y >= 0.05 && y <= 20.0) lib_k = std::max(lib_k, ulps_from(c.k, inv_n * a * std::pow(a / p, 2.0 / 3.0)));
    }
  }
  EXPECT_LE(lib_k, 2.0) << "conveyance against the library form";
  EXPECT_LE(true_k, 2.0) << "conveyance against long double";
  EXPECT_LE(true_dk, 2.5) << "d conveyance / d depth against long double";
  EXPECT_LE(true_dk, lib_true_dk) << "the library form of d conveyance / d depth is closer to the true value";
}

}  // namespace
}  // namespace kavro
