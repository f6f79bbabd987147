// Conversion factors and physical constants that several processes share.
#pragma once

namespace kavro {

inline constexpr double seconds_per_day = 86400.0;
inline constexpr double grams_per_kg = 1000.0;
inline constexpr double gravity = 9.81;         // m/s2
inline constexpr double stefan_boltzmann = 5.67e-8;  // W/m2/K4
inline constexpr double pi_22_7 = 3.142857142857143;  // 22/7, the pi some fitted weather formulas use
inline constexpr double kelvin = 273.15;        // 0 degrees C in kelvin
inline constexpr double water_density = 998.2;  // kg/m3 at 20 degrees C
inline constexpr double tiny_amount = 1e-16;    // a depth, mass or rate at or below this counts as none

}  // namespace kavro
