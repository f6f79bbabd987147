// The number rule every input shares: one finite number per token, whole
// numbers integral and inside the range their use allows.
#include "framework/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace kavro {
namespace {

// Each row gives a token, the fault it must raise and, for fault none, the exact double. The two
// ends of the double range differ: 1e-400 is too small and still reads as 0, while 1e309 is too
// large and is refused as not_finite.
TEST(NumberRule, ARealIsOneFiniteNumberAndNothingElse) {
  struct real_case {
    const char* token;
    number_fault fault;
    double value;  // when read
  };
  // The rows run by fault: read, missing, not_a_number, not_finite. Blanks around a number are
  // dropped, but a second number, as in "1 2", refuses the whole token, and so does a doubled sign
  // or a hexadecimal prefix.
  const real_case cases[] = {
      {"100.5", number_fault::none, 100.5},
      {"+2.5", number_fault::none, 2.5},
      {"-0.25", number_fault::none, -0.25},
      {".5", number_fault::none, 0.5},
      {"1e3", number_fault::none, 1000.0},
      {"1E-3", number_fault::none, 0.001},
      {"1e-400", number_fault::none, 0.0},  // below the smallest double: as near zero as can be said
      {" 7\r", number_fault::none, 7.0},    // a last line's carriage return belongs to no number
      {"1e308", number_fault::none, 1e308},
      {"", number_fault::missing, 0.0},
      {"  \t", number_fault::missing, 0.0},
      {"abc", number_fault::not_a_number, 0.0},
      {"12p", number_fault::not_a_number, 0.0},
      {"11O.5", number_fault::not_a_number, 0.0},
      {"100.5\xC3\xA9", number_fault::not_a_number, 0.0},
      {"1,5", number_fault::not_a_number, 0.0},
      {"0x10", number_fault::not_a_number, 0.0},
      {"+-1", number_fault::not_a_number, 0.0},
      {"++1", number_fault::not_a_number, 0.0},
      {"+", number_fault::not_a_number, 0.0},
      {"-", number_fault::not_a_number, 0.0},
      {"1 2", number_fault::not_a_number, 0.0},
      {"nan", number_fault::not_finite, 0.0},
      {"NaN", number_fault::not_finite, 0.0},
      {"-inf", number_fault::not_finite, 0.0},
      {"infinity", number_fault::not_finite, 0.0},
      {"1e309", number_fault::not_finite, 0.0},
      {"-1e999", number_fault::not_finite, 0.0},
  };
  for (const real_case& c : cases) {
    SCOPED_TRACE(printable(c.token));
    // No row expects -123, so finding it afterwards shows that read_real wrote nothing on a fault.
    double v = -123.0;
    EXPECT_EQ(read_real(c.token, v), c.fault);
    // The comparison has no tolerance: 0.001 must be the very double the compiler makes of the
    // literal.
    if (c.fault == number_fault::none)
      EXPECT_EQ(v, c.value);
    else
      EXPECT_EQ(v, -123.0) << "a refused token leaves the value as it was";
  }
}

// The fault named follows an order: text that is no number comes first ("3x"), then a value that
// is not whole, and the range last. So 2.5 within 0 to 10 is not_whole, and so are nan, inf and
// 1e999, while 1e308 is finite and whole and therefore out_of_range.
TEST(NumberRule, AWholeNumberIsIntegralAndInsideItsRange) {
  struct whole_case {
    const char* token;
    // Both bounds belong to the range: 1e2 is read with hi at 100, while 1000001 is refused with
    // hi at 1000000.
    long long lo, hi;
    number_fault fault;
    long long value;
  };
  // Exponent forms count by their value: 1.2e1 is 12 and whole, 1.25e1 is 12.5 and not.
  // 9007199254740993 is 2^53 + 1, which a detour through double would turn into ...992. 9.3e18
  // lies just above LLONG_MAX, about 9.22e18, so it has to be refused before any conversion to
  // long long.
  const whole_case cases[] = {
      {"12", 1, 100, number_fault::none, 12},
      {"+12", 1, 100, number_fault::none, 12},
      {"12.0", 1, 100, number_fault::none, 12},
      {"1e2", 1, 100, number_fault::none, 100},
      {"1.2e1", 1, 100, number_fault::none, 12},
      {"-0", 0, 5, number_fault::none, 0},
      // Digit strings beyond the 53 bits of a double are read exactly.
      {"9007199254740993", 0, LLONG_MAX, number_fault::none, 9007199254740993LL},
      {"2147483647", INT_MIN, INT_MAX, number_fault::none, INT_MAX},
      {"2147483648", INT_MIN, INT_MAX, number_fault::out_of_range, 0},
      {"99999999999", 1, INT_MAX, number_fault::out_of_range, 0},
      {"-1", 0, INT_MAX, number_fault::out_of_range, 0},
      {"0", 1, 1000000, number_fault::out_of_range, 0},
      {"1000001", 1, 1000000, number_fault::out_of_range, 0},
      {"1e308", LLONG_MIN, LLONG_MAX, number_fault::out_of_range, 0},
      {"9.3e18", LLONG_MIN, LLONG_MAX, number_fault::out_of_range, 0},
      {"2.5", 0, 10, number_fault::not_whole, 0},
      {"12.5", INT_MIN, INT_MAX, number_fault::not_whole, 0},
      {"1.25e1", INT_MIN, INT_MAX, number_fault::not_whole, 0},
      {"9e99", INT_MIN, INT_MAX, number_fault::out_of_range, 0},
      {"1x", INT_MIN, INT_MAX, number_fault::not_a_number, 0},
      {"0x1", INT_MIN, INT_MAX, number_fault::not_a_number, 0},
      {"1e-3", 0, 10, number_fault::not_whole, 0},
      {"nan", 0, 10, number_fault::not_whole, 0},
      {"inf", 0, 10, number_fault::not_whole, 0},
      {"1e999", 0, 10, number_fault::not_whole, 0},
      {"3x", 0, 10, number_fault::not_a_number, 0},
      {"", 0, 10, number_fault::missing, 0},
  };
  for (const whole_case& c : cases) {
    SCOPED_TRACE(c.token);
    // No row expects -7, so it marks a variable that was left alone. The 0 in the value column of
    // refused rows is a filler that is not compared.
    long long v = -7;
    EXPECT_EQ(read_whole(c.token, v, c.lo, c.hi), c.fault);
    EXPECT_EQ(v, c.fault == number_fault::none ? c.value : -7);
  }
  int i = -7;
  // 2147483648 is INT_MAX + 1, which would become INT_MIN if it were narrowed without a check.
  EXPECT_EQ(read_int("2147483648", i), number_fault::out_of_range) << "an int never wraps";
  // INT_MIN itself is accepted, so the range of an int is closed at its lower end too.
  EXPECT_EQ(read_int("-2147483648", i), number_fault::none);
  EXPECT_EQ(i, INT_MIN);
}

// The calls share one line and depend on their order, since each pop starts where the one before
// stopped. The line holds three tokens, and the fourth pop meets its end.
TEST(NumberRule, PoppingTakesOneTokenAndLeavesTheRestOfTheLine) {
  std::string line = "  12.5  7 9p";
  std::string token;
  double x = 0.0;
  int n = 0;
  EXPECT_EQ(pop_real(line, x, token), number_fault::none);
  EXPECT_EQ(x, 12.5);
  EXPECT_EQ(pop_whole(line, n, token, 0, 10), number_fault::none);
  EXPECT_EQ(n, 7);
  // A refused token is still taken off the line. If 9p stayed in front, the next pop would meet it
  // again instead of reporting missing.
  EXPECT_EQ(pop_whole(line, n, token, 0, 10), number_fault::not_a_number);
  EXPECT_EQ(token, "9p") << "the text is kept for the message";
  // The 7 is left from the pop before, because a fault does not touch the number.
  EXPECT_EQ(n, 7);
  // At the end of the line a pop changes nothing in it but does clear the token, so the 9p of the
  // previous fault cannot slip into a later message.
  const std::string before = line;
  EXPECT_EQ(pop_real(line, x, token), number_fault::missing);
  EXPECT_EQ(line, before);
  EXPECT_TRUE(token.empty());
}

// Only not_a_number puts the token in quotes, and only out_of_range uses the two bounds. The fault
// none gives an empty text.
TEST(NumberRule, MessagesSayWhatIsWrongAndCanAlwaysBePrinted) {
  EXPECT_EQ(number_fault_text(number_fault::not_a_number, "6h"), "the value \"6h\" is not a number");
  EXPECT_EQ(number_fault_text(number_fault::not_finite, "nan"), "the value nan is not a finite number");
  EXPECT_EQ(number_fault_text(number_fault::not_whole, "2.5"), "the value 2.5 is not a whole number");
  EXPECT_EQ(number_fault_text(number_fault::out_of_range, "99999999999", 1, 100000),
            "the whole number 99999999999 is beyond the range 1 to 100000");
  EXPECT_EQ(number_fault_text(number_fault::missing, ""), "a number is missing");
  EXPECT_EQ(number_fault_text(number_fault::none, "1"), "");
  // The length 4 covers the digit and three control characters. Each of these comes out as \x with
  // two upper-case hexadecimal digits, so a message cannot send raw control bytes to a terminal.
  EXPECT_EQ(number_fault_text(number_fault::not_a_number, std::string("1\x01\x1b\x7f", 4)),
            "the value \"1\\x01\\x1B\\x7F\" is not a number");
  // An echoed token is cut to its first 40 characters (before: a 5,000-digit
  // token of the soil table came back whole).
  const std::string digits = "1" + std::string(5000, '2');
  // The token has 5001 characters; the 1 and 39 twos make up the 40 that are kept, and the dots
  // come on top of them.
  EXPECT_EQ(printable(digits), "1" + std::string(39, '2') + "...");
  // Exactly 40 characters pass whole and without dots, so the dots appear only when something was
  // cut.
  EXPECT_EQ(printable(std::string(40, 'x')), std::string(40, 'x'));
  EXPECT_EQ(number_fault_text(number_fault::out_of_range, digits, 1, 10),
            "the whole number 1" + std::string(39, '2') + "... is beyond the range 1 to 10");
}

}  // namespace
}  // namespace kavro
