// Outputs of a run that is still being set up are written under temporary
// names beside their own: a run refused before its time loop leaves every
// file of an earlier run as it was, and only a run that starts stepping
// puts its series (hydrographs, cell, link and node series, map datasets)
// in their places. The files a run completes only at its end (the summary,
// the hotstarts and their companions, the end-of-run maps and tables) stay
// under their temporary names until every file of the run is closed and
// each write was checked: a run that fails to write, or is killed, leaves
// the end-of-run files of the run before it whole.
#pragma once

#include <string>
#include <vector>

namespace kavro {

// The outputs created under temporary names, in the order they were made.
struct output_staging {
  struct staged_file {
    std::string temporary;  // path written while the run is set up
    std::string final;      // path the file takes when the time loop starts
    bool end_of_run = false;  // keeps its temporary name until the run has closed its files
  };
  std::vector<staged_file> files;
  // Folders made to hold staged files, each before any folder inside it:
  // a run that never steps removes them again (when they are still empty).
  std::vector<std::string> folders;
  bool committed = false;  // the run started its time loop and its series took their names
  // The run writes its end-of-run files (after its last step, or after a
  // stop): outputs created now are staged until the run ends.
  bool closing = false;
};

// The staging of the run being set up; null when outputs are created under
// their own names (set and cleared by the run driver).
extern output_staging* staged_outputs;

// The temporary path of output `path`: the same folder, the file name
// hidden behind a dot and followed by ".partial".
std::string staged_name(const std::string& path);

// The path under which a file opened at `opened` lives now: `opened`
// itself, or, for a staged temporary path that has since taken its own
// name, that name.
std::string own_name_of(const std::string& opened);

// With staging on: notes the folders that will be made to hold `path` (the
// missing ones, outermost first).
void stage_folders_of(const std::string& path);
// With staging on: the temporary path that stands for output `path`, noted
// on first use. Empty when staging is off.
std::string stage_output(const std::string& path);
// With staging on: the temporary path of `path` when it was staged, else `path`.
std::string staged_path_of(const std::string& path);

// The name an output opened at `opened` is known by: its own name for a
// staged temporary path of the run, else `opened`.
std::string shown_output_name(const std::string& opened);

// Keeps the staged output at `temporary` under that name through the time
// loop (a file the run completes only at its end).
void keep_staged_to_the_end(output_staging& s, const std::string& temporary);

// With staging on: gives the staged file written at `temporary` its own name
// now, for a file that is the product of a run ending before its time loop.
// True when there was nothing to do; false after a failed rename (printed).
bool publish_staged_output(const std::string& temporary);
// Gives every staged series its own name (open streams keep writing to it);
// the end-of-run files stay staged. False after a file that could not be
// renamed (printed).
bool commit_staged_outputs(output_staging& s);
// The run has closed its files: with `publish`, the end-of-run files take
// their own names; without (a write of the run failed), they are removed
// and the files of the run before stay. False after a file that could not
// take its name (printed).
bool finish_staged_outputs(output_staging& s, bool publish);
// Removes the staged files of a run that never started its time loop, and
// the folders made for them.
void discard_staged_outputs(output_staging& s);

}  // namespace kavro
