// The card reader shared by the parameter files of the two lumped basin
// models: a header token, then one card per line (keyword, value), other
// lines skipped, reading stopping once the wanted number of parameter cards
// has been read.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace kavro {

class file_wrapper;

enum class param_file_fault { none, header, premature_end, duplicate, bad_value };

inline constexpr int most_param_codes = 24;

struct param_file_cards {
  param_file_fault fault = param_file_fault::none;
  int n_params = 0;                             // parameter cards read
  std::array<double, most_param_codes> value{};  // by card code
  std::array<int, most_param_codes> seen{};      // parameter cards read, by code
  std::array<int, most_param_codes> line{};      // line of each card's first reading, by code
  int repeated_code = 0, repeated_line = 0;      // the first card read a second time, and where
  int last_line = 0;                             // lines read
};

struct param_file_layout {
  std::string_view header;          // first token of the file (compared over its own length)
  int params_wanted;                // reading stops after this many parameter cards
  int (*code_of)(std::string_view);  // the code of a keyword (any case)
  bool (*is_parameter)(int code);   // a card that stores a value and counts
  bool (*is_whole)(int code);       // a card read as a whole number (counted or not)
  const char* const* keywords;      // the keyword of each code
  int n_codes;                      // codes 0 .. n_codes - 1 are keywords
};

// The deepest store a lumped model takes (mm): ten metres of water is more
// than any soil column holds, and a capacity beyond it would only swamp the
// hourly changes of a few millimetres.
inline constexpr double most_store_mm = 10000.0;
inline constexpr const char* store_capacity_rule = "a store capacity must be above 0 mm and at most 10000 mm";

// The values a parameter card may hold: from lo to hi, lo itself refused
// when `above_lo` (a capacity of 0 would divide by zero).
struct param_range {
  int code;
  double lo, hi;
  bool above_lo;
  const char* rule;  // the rule, for the message
};

// Reads the cards of the open file `f`. A value that is not one finite
// number (or, for a whole-number card, not a whole number) is reported with
// the file `name`, the line and the card, and gives fault bad_value; the
// other faults are left to the caller, whose messages name its model.
// A card holds one value: a word after it is refused in the same way.
param_file_cards read_param_cards(file_wrapper& f, const std::string& name, const param_file_layout& layout);

// After the model's own lines on a duplicate or premature-end fault, on the
// same stream: the file, the line and the card(s) concerned.
void print_card_fault_detail(const param_file_cards& cards, const std::string& name,
                             const param_file_layout& layout);

// Reports every card of `cards` whose value lies outside its range, naming
// the model's file, the line, the card and the value; false if any did.
bool check_param_ranges(const param_file_cards& cards, const char* model, const std::string& name,
                        const param_file_layout& layout, std::span<const param_range> ranges);

// A value put back inside its bounds: "WARNING:<card> changed!" on the error
// stream, kept for the run summary.
void warn_bound_changed(const char* card);

}  // namespace kavro
