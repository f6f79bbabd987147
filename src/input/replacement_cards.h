// The replacement cards of a project (REPLACE_PARAMS, REPLACE_LINE,
// REPLACE_VALS) act before any other card is read, so that every card of
// every run of a batch sees its keys replaced, wherever they stand in the
// file.
#pragma once

#include <string>
#include <vector>

#include "input/card_value_checks.h"
#include "input/project_cards.h"

namespace kavro {

// Reads the project file once for its replacement cards and its project
// folder cards (which the replacement files are found in) and carries them
// out in file order; `checks` records the file each replacement card names
// (the main reading passes these cards by).
void load_replacement_cards(const std::string& path, card_context& c, card_value_checks& checks);

// A REPLACE_PARAMS or REPLACE_VALS card of a project file and its line (from 1).
struct replacement_card_line {
  project_card card = project_card::replace_params;
  int line_no = 0;
  std::string file;  // the file the card names, as written ("" for none)
};
// The REPLACE_PARAMS and REPLACE_VALS cards of the project file at `path`,
// in file order, found without carrying them out; none when it cannot be
// opened.
std::vector<replacement_card_line> find_value_replacement_cards(const std::string& path);

// True for the cards that load_replacement_cards has already carried out.
bool is_replacement_card(project_card card);

// A key in square brackets left on the line of a numeric card (no pair
// replaced it): printed as an error naming the card, the line and the key;
// true when one was found.
bool refuse_unreplaced_key(project_card card, const std::string& rest, int line_no, const std::string& path);

}  // namespace kavro
