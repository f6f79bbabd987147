// The run-control cards checked once the project file is read: values the
// run cannot use are refused before any file of the run is opened.
#pragma once

#include <string>

#include "input/card_records.h"
#include "input/project_cards.h"

namespace kavro {

struct main_state;

// True when START_DATE, START_TIME and END_TIME lie on the calendar and the
// clock (year 1 to 9999, a month of the year, a day of that month, hour 0 to
// 23, minute 0 to 59); otherwise prints one message per value and returns
// false. Made as soon as the cards are read: the reading turns them into
// dates at once.
bool check_date_cards(const run_params_record& rp);

// True when the run-control values can make a run. Otherwise prints one
// message per refused value, naming the card and the value, and returns
// false. Refused: a missing WATERSHED_MASK, ELEVATION, SUMMARY or
// OUTLET_HYDRO card (a mask or elevation map that is not found is named with
// its card and the folders searched, and refused when it is opened); TIMESTEP
// not above 0 (ROWS, COLS and GRIDSIZE: the option checks); a grid of
// more cells than an int counts; a negative TOT_TIME; a run with no way to
// end; negative MANNING_N, RAIN_INTENSITY, RAIN_DURATION; OUTROW and OUTCOL
// outside the grid; step counts (run, hydrograph and map intervals) beyond the int range.
bool check_run_control_values(const main_state& ms);

// An input file `path` that cannot be found: prints "Card X (line N) names
// the file F, which is not in <the folders searched>." for the card of the
// project file that named it, and true: that line is the whole message, the
// caller adds none. Nothing and false when no card named it or the file is
// there (it then failed to open for another reason, which the caller names).
bool report_missing_input(const run_params_record& rp, const std::string& path);
// "card X (line N)" of the project file's card that named file `path`;
// empty when no card named it.
std::string card_naming(const run_params_record& rp, const std::string& path);

// A file the run needs whose name `path` is empty: prints "Error: card X
// (line N) names no file: ..." for the card of `cards` ("A" or "A or B")
// given without a name, else "Error: card X is missing from the project
// file: ...", naming the file as `what` ("output flood stream stage file"),
// and true: the caller adds nothing. Nothing and false when `path` is not
// empty.
bool report_unnamed_file(const run_params_record& rp, const std::string& path, const std::string& cards,
                         const std::string& what);

// True when `card` stands in the project file without a name.
bool given_without_name(const run_params_record& rp, project_card card);

// The input `path` of `cards` before its reader opens it, for a reader
// whose own message names the file: false after report_unnamed_file's
// refusal when no name was given; else true, after report_missing_input's
// line when the file is not found (the reader's message then follows).
bool name_input_card(const run_params_record& rp, const std::string& path, const std::string& cards,
                     const std::string& what);

}  // namespace kavro
