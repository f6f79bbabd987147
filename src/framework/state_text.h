// The text of the state files a run leaves for the runs after it (hotstart
// maps and their companions): values are written as the shortest text that
// reads back to the same double, and the lines are read back counted, so
// that a damaged or foreign file is refused naming the file and its line.
#pragma once

#include <string>

namespace kavro {

class file_wrapper;

// Appends the shortest text of `v` that reads back to the same double.
void put_exact(std::string& line, double v);

// The lines of one state file being read. `kind` names the file in a
// refusal ("Error in <kind> <name>, line <n>: <why>").
struct state_lines {
  file_wrapper& file;
  const std::string& name;
  const char* kind;
  int line_no = 0;

  // Prints the refusal for the current line and records the error; false.
  bool refuse(const std::string& why) const;
  // The next line into `line`, counted; refused at the end of the file.
  bool next(std::string& line);
};

}  // namespace kavro
