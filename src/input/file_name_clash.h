// The check that no run writes over a file it reads: every input and output
// name of the project is resolved as the files will be opened and compared
// before the first file is opened for writing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/project_cards.h"

namespace kavro {

struct main_state;

// The file a name opened in `mode` ("r" or "w") would reach, as one text to
// compare: resolved like the opening, made absolute and canonical.
std::string file_comparison_key(const std::string& name, std::string_view mode);

// The cards whose file the run writes.
std::span<const project_card> output_file_cards();

// A file that the caller of the runs (the calibration tool) reads or removes
// around every run: a run may write over none it reads, and may read none it
// removes (the model output files, removed before every model run so that
// an output a run does not write is missing, never an earlier run's).
struct caller_file {
  std::string who;  // "instruction file 1 (line 40 of control file plane.pst)"
  std::string name;
  bool removed;  // removed before every run; else read
};
// The caller's files, in the check of every run until set again (empty: none).
void set_caller_files(std::vector<caller_file> files);

// True when no output of the run names the project file, a file that a card
// names for reading or another output. Otherwise prints one message per
// clash, naming both cards and the file, and returns false. An output
// written only after the input of the same name has been read in full (a
// hotstart written at the end over the hotstart the run started from, a host
// exchange map sent back over the one received) is allowed.
bool check_file_name_clashes(const main_state& ms);

// True when every output of the run can be created (a file, or for the
// map cards of MAP_TYPE 0 a file in their folder). Otherwise prints one
// message per output, naming the card, the name and why, and returns false.
bool check_outputs_can_be_created(const main_state& ms);

// The output files the run's cards name (not the folders of map frames):
// the card and its line ("card OUTLET_HYDRO (line 21)") and the name given.
struct named_output {
  std::string who;
  std::string given;
};
std::vector<named_output> named_output_files(const main_state& ms);

}  // namespace kavro
