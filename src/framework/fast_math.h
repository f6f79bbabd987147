// Powers of depth that Manning's law asks for on every face, node and
// sub-step: d^(2/3), d^(5/3) and x^1.5, inline, without a library call, so
// that the face loops stay free of calls and can be vectorised.
//
// The cube root works on x = d * d. A first guess comes from the exponent
// bits (a third of the biased exponent, good to about 5 bits), a polynomial
// refines it to 23 bits, the guess is rounded to 21 significant bits so that
// its square is exact, and one Newton step in double lands within 0.67 ulp
// of the true root of x. The square d * d adds at most a sixth of an ulp,
// so d^(2/3) lies within 1 ulp of its true value for every finite d >= 0
// (0 gives 0, NaN gives NaN, infinity gives infinity). Plain IEEE
// arithmetic only: the results are the same on every build and thread.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kavro {

namespace fast_math_detail {

// Bit casts without taking an address: inside a vector loop an addressed
// local becomes a per-lane array in memory, and the loop stays scalar.
inline std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }

inline double double_of(std::uint64_t u) { return std::bit_cast<double>(u); }

// Cube root of x > 0, finite and normal (x >= 2^-1022).
inline double cbrt_normal(double x) {
  // High word of the guess: a third of the high word of x, offset so the
  // biased exponent stays biased, less 0.03306 that centres the error.
  constexpr std::uint32_t bias_third = 715094163u;  // (1023 - 1023/3 - 0.03306235651) * 2^20
  const std::uint32_t hx = static_cast<std::uint32_t>(bits_of(x) >> 32);
  double t = double_of(static_cast<std::uint64_t>(hx / 3u + bias_third) << 32);
  // 1/cbrt(r) ~ p(r) near r = 1, |error| < 2^-23.5: one step to 23 bits.
  constexpr double p0 = 1.87595182427177009643, p1 = -1.88497979543377169875, p2 = 1.621429720105354466140,
                   p3 = -0.758397934778766047437, p4 = 0.145996192886612446982;
  const double r = (t * t) * (t / x);
  t = t * ((p0 + r * (p1 + r * p2)) + ((r * r) * r) * (p3 + r * p4));
  // Round away from zero to 21 significant bits: t * t is then exact.
  t = double_of((bits_of(t) + 0x80000000ull) & 0xffffffffc0000000ull);
  // Newton step: t + t (x/t^2 - t) / (2t + x/t^2), error <= 0.5 + 0.5/3 ulp.
  const double s = t * t;
  double q = x / s;
  const double w = t + t;
  q = (q - t) / (w + q);
  return t + t * q;
}

}  // namespace fast_math_detail

// Cube root of x >= 0: x itself at 0, NaN and infinity; a subnormal x is
// scaled into the normal range first. Written with selects, not branches,
// so that face loops calling it stay vectorisable; the special values are
// swapped for 1 before the arithmetic, which then never divides by zero.
inline double cube_root(double x) {
  constexpr double tiny = std::numeric_limits<double>::min();
  const bool regular = x > 0.0 && x < std::numeric_limits<double>::infinity();
  const bool sub = x < tiny;
  const double xs = regular ? (sub ? x * 0x1p54 : x) : 1.0;
  const double t = fast_math_detail::cbrt_normal(xs) * (sub ? 0x1p-18 : 1.0);
  return regular ? t : x;
}

// d^(2/3) for d >= 0, within 1 ulp over 1e-16 <= d <= 1e4.
inline double pow_two_thirds(double d) { return cube_root(d * d); }

// d^(2/3) for 1e-150 <= d <= 1e150, where d * d is normal and finite: the
// same value as pow_two_thirds without its selects for 0, subnormals, NaN
// and infinity, for vector loops whose masks keep other depths out (those
// selects, each condition used twice, beside the loop's own masks leave
// the vectoriser conditions it cannot carry).
inline double pow_two_thirds_regular(double d) { return fast_math_detail::cbrt_normal(d * d); }

// d^(5/3) = d * d^(2/3) for d >= 0.
inline double pow_five_thirds(double d) { return d * pow_two_thirds(d); }

// x^1.5 = x * sqrt(x) for x >= 0.
inline double pow_three_halves(double x) { return x * std::sqrt(x); }

}  // namespace kavro
