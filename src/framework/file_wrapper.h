// The owning file class through which every file of a run is opened, and the
// rule that turns a name from a card into the path actually opened.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kavro {

// Owns one C stream. Movable (the stream goes with the move), not copyable.
class file_wrapper {
 public:
  file_wrapper() = default;
  ~file_wrapper();
  file_wrapper(const file_wrapper&) = delete;
  file_wrapper& operator=(const file_wrapper&) = delete;
  file_wrapper(file_wrapper&& other) noexcept;
  file_wrapper& operator=(file_wrapper&& other) noexcept;

  // Opens `file_name` (resolved through resolve_file_name) in `mode`, whose
  // first character must be r, w or a; true when open. A stream still open is
  // reported and closed first. A name opened for reading that is not a
  // regular file (a device, a pipe, a folder) is refused with a message.
  bool open(std::string file_name, std::string_view mode);
  // Closes the stream when one is open and empties the wrapper; harmless
  // twice. An output is flushed, asked for a write error and closed, each
  // checked: a failure (a full disk, a quota, an I/O error) is reported as
  // "Error: writing FILE failed: REASON" and stops the run; false then.
  bool close();
  // Asks an open output whether a write to it has failed (reported as by
  // close); true when it has not, or for an input or a closed wrapper.
  bool check();
  bool is_open() const { return fp != nullptr; }

  std::FILE* fp = nullptr;        // the open stream; null when closed
  std::FILE* fp_check = nullptr;  // check copy of fp; a difference is reported as corruption
  std::string name;               // resolved path that was opened; empty when closed
  std::string mode;               // mode text given to open; empty when closed

 private:
  void take(file_wrapper& other) noexcept;
  bool is_output() const { return fp != nullptr && !mode.empty() && mode.front() != 'r'; }
  bool write_failed = false;  // its failure was reported already
};

// Process-wide file-name state; it stays set from run to run.
extern std::string project_folder;  // empty, or the project folder ending in '/'
extern std::string output_folder;   // empty, or the output folder ending in '/'
extern int output_folder_set;       // 1 once an output folder has been set
extern int run_prefix_on;           // 1: files written get the run-number prefix
extern int run_number;              // number of that prefix (batch run index)
extern long write_failures;         // failed writes reported by this process, never reset

// True when `path` names (directly or through a symbolic link) a device, a
// pipe or a socket: an output there is written in place, never staged.
bool is_special_file(const std::string& path);
// The file a symbolic link at `path` names (all links followed); `path`
// itself when it is no link.
std::string link_target_of(const std::string& path);

// Reports a failed write, flush or close of the output opened at `path`
// (its own name is shown) with the system's reason `error_number`, and
// stops the run: "Error: writing FILE failed: REASON".
void report_write_failure(const std::string& path, int error_number);
// Flushes the output stream `f` and asks it for a write error, leaving it
// open: 0 when both held, else the reason as close_output_stream gives it.
int flush_output_stream(std::FILE* f);
// Flushes the output stream `f`, asks it for a write error and closes it:
// 0 when all held, else the system's reason (errno; a dropped write on a
// file system without room is ENOSPC, any other EIO).
int close_output_stream(std::FILE* f);

// The path with every '\' turned into '/': both separators are accepted in input files.
std::string normalize_separators(std::string_view path);

// Sets project_folder from `folder`, with '/' separators and a trailing '/'.
void set_project_folder(std::string_view folder);
// Sets output_folder likewise and output_folder_set = 1; an empty text clears it.
void set_output_folder(std::string_view folder);

// The path to open for `name` in `mode` (empty for an empty name).
//   One pair of double quotes is stripped and '\' separators become '/'.
//   Writing or appending with run_prefix_on set names the file
//   "NNNN_file" with run_number, on the last path component only.
//   An absolute name is used as it stands. Otherwise candidates are probed
//   by opening them in `mode` (a probe for writing creates the file):
//     write: output folder + name (when one is set), the plain name, project folder + name;
//     read:  the plain name, output folder + name, project folder + name.
//   The output folder is project folder + output_folder unless it is absolute
//   or already starts with the project folder; on a write request it (and the
//   folder part of the name inside it) is created when missing. The working
//   folder of the process is never changed.
// When no candidate opens, the last candidate is returned, without a word:
// the caller's message names the card, line and file.
std::string resolve_file_name(std::string name, std::string_view mode);
// The path resolve_file_name would give for `name` in `mode`, found without
// opening, creating or truncating anything: for reading the first candidate
// that exists (the last one when none does), for writing the first candidate.
std::string expected_file_name(std::string name, std::string_view mode);
// The folders in which an input `name` is looked for, as a message names
// them: "the folder kavro was started from (/x) and the project folder y/".
std::string folders_searched(const std::string& name);

}  // namespace kavro
