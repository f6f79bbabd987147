/*
 * Opens, checks and applies the template and instruction files that the control file lists. The
 * templates are scanned once for marked fields, and each field is tied to a parameter index, which
 * the citation check then uses. The instruction files stay open: the citation check scans their
 * names, and pest_read_instructions later loads one of them together with its model output and
 * lets instruction_reader walk both texts. The reader keeps one cursor per text and stores the
 * numbers it finds in pc.obs. Files must be opened before they are read, and pest_read_templates
 * must run before pest_templates_cite_parameters, which works from the positions and indices it
 * leaves. Counts and indices run from 1.
 */
#include "calibration/template_instruction_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/pest_control.h"
#include "calibration/pest_text.h"
#include "framework/number_text.h"
#include "framework/readers.h"

namespace kavro {

namespace {

// Everything left in an open stream, from its start.
std::string slurp(file_wrapper& f) {
  // The same open handle can be read more than once, by the citation check and again at each
  // reading of model output, so the position the last read left must be reset or the text would
  // come back empty.
  std::rewind(f.fp);
  std::string bytes;
  char buffer[8192];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f.fp)) > 0) bytes.append(buffer, got);
  return bytes;
}

std::string lower_case(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for a negative char,
  // which bytes above 127 are where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The observation named as written, in lower case or in upper case; 0 when none.
int find_observation(const pest_control& pc, const std::string& name) {
  const std::string lower = lower_case(name);
  const std::string upper = upper_case(name);
  // One pass with three spellings per entry, so the first entry that fits any of them wins. A
  // mixed-case name in the control file is found by its exact spelling alone: "Flow" fits "Flow",
  // while "FLOW" tries "FLOW" and "flow" and gets 0.
  for (int k = 1; k <= pc.nobs; ++k) {
    const std::string& n = pc.obs[k].name;
    if (n == name || n == lower || n == upper) return k;
  }
  return 0;
}

// The dummy observation: a free value read past and discarded.
bool is_dummy_observation(const std::string& name) { return lower_case(name) == "dum"; }

// Tests single characters, not the form of a number: "1-2" passes whole, and the conversion that
// follows has to refuse it.
bool is_number_char(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'E' || c == 'e';
}

// Opens files 1..n of a kind; on a failure closes what it opened.
template <class Name>
int open_all(int n, pest_file_handles& files, std::string_view mode, std::string_view kind, Name name_of) {
  for (int i = 1; i <= n; ++i) {
    const std::string name = name_of(i);
    if (!files[static_cast<std::size_t>(i)].open(name, mode)) {
      std::printf("Error: cannot open the %.*s file %s named in the control file.\n", static_cast<int>(kind.size()),
                  kind.data(), name.c_str());
      // File i is the one that failed, so the files to close are 1 to i - 1.
      for (int k = 1; k < i; ++k) files[static_cast<std::size_t>(k)].close();
      return 1;
    }
  }
  return 0;
}

// First parameter named by the lower-case form of a field, else by the
// upper-case form; 0 when none.
int field_parameter(const pest_control& pc, const std::string& field) {
  const std::string lower = lower_case(field);
  const std::string upper = upper_case(field);
  // Two full passes, so a lower-case match anywhere beats an upper-case one that stands earlier.
  // With "KH" as parameter 1 and "kh" as parameter 3, the field "KH" gives 3. Unlike
  // find_observation, the spelling as written is not tried.
  for (int k = 1; k <= pc.npar; ++k)
    if (pc.pars[k].name == lower) return k;
  for (int k = 1; k <= pc.npar; ++k)
    if (pc.pars[k].name == upper) return k;
  return 0;
}

}  // namespace

int pest_open_templates(pest_control& pc, pest_file_handles& template_files) {
  // The handle array ends at index max_pest_files, so a larger count has to be refused before
  // open_all indexes it.
  if (pc.ntplfle > max_pest_files) {
    std::printf("\n");
    std::printf("Currently, slm_dwo does not support more than 25 template files.\n");
    std::printf("Please modify and recompile the code to accomodate the unusually large number of template files.\n");
    std::printf("\n");
    return 1;
  }
  return open_all(pc.ntplfle, template_files, "rb", "template", [&](int i) { return pc.templates[i].tpl_file; });
}

int pest_open_instructions(pest_control& pc, pest_file_handles& instruction_files) {
  if (pc.ninsfle > max_pest_files) {
    std::printf("\n");
    std::printf("Currently, the Toolbox does not support more than 25 instruction files.\n");
    std::printf("Please recompile the code to accomodate the unusually large number of instruction files.\n");
    std::printf("\n");
    return 1;
  }
  return open_all(pc.ninsfle, instruction_files, "r", "instruction", [&](int i) { return pc.instructions[i].ins_file; });
}

int pest_close_templates(pest_control& pc, pest_file_handles& template_files) {
  // The second limit matters when the count was refused at opening: ntplfle is then above 25 and
  // would run past the handle array.
  for (int i = 1; i <= pc.ntplfle && i <= max_pest_files; ++i) template_files[static_cast<std::size_t>(i)].close();
  return 0;
}

int pest_close_instructions(pest_control& pc, pest_file_handles& instruction_files) {
  for (int i = 1; i <= pc.ninsfle && i <= max_pest_files; ++i) instruction_files[static_cast<std::size_t>(i)].close();
  return 0;
}

int pest_read_templates(pest_control& pc, pest_file_handles& template_files) {
  for (int i = 1; i <= pc.ntplfle && i <= max_pest_files; ++i) {
    template_rec& t = pc.templates[i];
    file_wrapper& f = template_files[static_cast<std::size_t>(i)];
    // A handle that is not open gives an empty text and ends in the same message as a bad header.
    const std::string bytes = f.is_open() ? slurp(f) : std::string();
    const std::size_t first_end = bytes.find('\n');
    const std::size_t body = first_end == std::string::npos ? bytes.size() : first_end + 1;
    const std::string_view header = std::string_view(bytes).substr(0, body);
    if (!f.is_open() || header.size() < 5 || (header[0] != 'p' && header[0] != 'j') || header[1] != 't' ||
        header[2] != 'f') {
      std::printf("\n");
      std::printf("%s is not a valid PEST template file.\n", t.tpl_file.c_str());
      std::printf("\n");
      return 1;
    }
    // Column 5 of the first line names the marker: "ptf #" makes it '#'.
    const char marker = header[4];
    t.marker_positions.clear();
    // The scan starts after the header line, so the marker that the header declares is not counted
    // as a field edge. Positions are stored from 1 over the whole file: with the 6-byte header
    // "ptf #" plus its line end, a marker on the first byte of the body is stored as 7.
    for (std::size_t k = body; k < bytes.size(); ++k)
      if (bytes[k] == marker) t.marker_positions.push_back(static_cast<long>(k + 1));
    // Two markers make one field. Five markers give 2 fields and leave the fifth unpaired; that is
    // no failure here, as pest_templates_cite_parameters reports the odd count.
    const int n_fields = static_cast<int>(t.marker_positions.size() / 2);
    try {
      t.field_par_index.allocate(n_fields);
    } catch (const std::bad_alloc&) {
      std::printf("Not enough memory to allocate buffer");
      std::printf("\n");
      return 1;
    }
    for (int l = 1; l <= n_fields; ++l) {
      // From the opening marker through the closing one.
      const std::size_t s = static_cast<std::size_t>(t.marker_positions[static_cast<std::size_t>(2 * l - 2)]);
      // Field l owns markers 2l - 1 and 2l, which are vector elements 2l - 2 and 2l - 1: for l = 2
      // these are elements 2 and 3.
      const std::size_t e = static_cast<std::size_t>(t.marker_positions[static_cast<std::size_t>(2 * l - 1)]);
      std::string field;
      // The stored positions count from 1, so s - 1 is the opening marker and k < e still takes in
      // the closing one. Both markers and the padding blanks are dropped, which turns "#  kh   #"
      // into "kh".
      for (std::size_t k = s - 1; k < e; ++k)
        if (bytes[k] != marker && bytes[k] != ' ') field += bytes[k];
      // An unknown name is stored as 0 and does not stop the reading; the citation check turns the
      // 0 into a message with the field's number.
      t.field_par_index[l] = field_parameter(pc, field);
    }
    t.n_fields = n_fields;
  }
  return 0;
}

// Goes on after a fault, so that one call lists all the faults it can find; ok just remembers that
// there was one.
bool pest_templates_cite_parameters(const pest_control& pc) {
  bool ok = true;
  // One element more than there are parameters, so that the parameter index can be used directly
  // and element 0 stays idle.
  std::vector<bool> cited(static_cast<std::size_t>(pc.npar) + 1, false);
  for (int i = 1; i <= pc.ntplfle && i <= max_pest_files; ++i) {
    const template_rec& t = pc.templates[i];
    const auto where = [&] {
      return format_string("template file %s (line %d of control file %s)", t.tpl_file.c_str(), t.line,
                           pc.control_file.c_str());
    };
    // The two tests exclude each other: a template with a single marker has an odd count and also
    // no field, and gets the first message alone. Complete fields are still checked below in both
    // cases.
    if (t.marker_positions.size() % 2 != 0) {
      std::printf("Error: the %s holds an odd number of parameter markers: one field is not closed.\n",
                  where().c_str());
      ok = false;
    } else if (t.n_fields == 0) {
      std::printf("Error: the %s holds no parameter field between its markers.\n", where().c_str());
      ok = false;
    }
    for (int l = 1; l <= t.n_fields; ++l) {
      const int k = t.field_par_index[l];
      if (k > 0) {
        cited[static_cast<std::size_t>(k)] = true;
      } else {
        std::printf("Error: field %d of the %s names no parameter of the control file.\n", l, where().c_str());
        ok = false;
      }
    }
  }
  for (int k = 1; k <= pc.npar; ++k) {
    if (cited[static_cast<std::size_t>(k)]) continue;
    std::printf("Error: parameter %s of control file %s is cited by no template file: the model would never take "
                "its value.\n",
                pc.pars[k].name.c_str(), pc.control_file.c_str());
    ok = false;
  }
  return ok;
}


namespace {

// Moves a cursor through a model output file by the instructions of one
// instruction file.
class instruction_reader {
 public:
  // Both texts are moved into the reader, but pc and rec are kept as references and must outlive
  // it. The value of kind chooses the result field in store().
  instruction_reader(pest_control& pc, const instruction_rec& rec, std::string ins, std::string out, int kind)
      : pc_(pc), rec_(rec), ins_(std::move(ins)), out_(std::move(out)), kind_(kind) {}

  // Reads one character at a time and lets instruction() consume the rest of that instruction,
  // until the text ends or one of them fails. Observations stored before a failure keep their new
  // values.
  int run() {
    const std::size_t first_end = ins_.find('\n');
    const std::string_view header = std::string_view(ins_).substr(0, first_end);
    if (header.size() < 5 || (header[0] != 'p' && header[0] != 'j') || header[1] != 'i' || header[2] != 'f')
      return fail(1, "the first line must begin \"pif\" or \"jif\" and name the marker character in column 5");
    marker_ = header[4];
    // A header without a line end is the whole file: there are no instructions, which counts as
    // success.
    if (first_end == std::string::npos) return 0;
    ip_ = first_end + 1;
    line_ = 2;
    while (ip_ < ins_.size()) {
      // Taken before the character is read, because reading a line end already raises line_.
      // Messages thus name the line on which the instruction begins, even when its text runs on
      // over several.
      const int at_line = line_;
      const char c = take_ins();
      const int rc = instruction(c, at_line);
      if (rc != 0) return rc;
    }
    return 0;
  }

 private:
  // Keeps line_ in step with ip_. Callers check that ip_ is inside the text first; code that moves
  // ip_ by hand must not pass over a line end, or later messages name the wrong line.
  char take_ins() {
    const char c = ins_[ip_++];
    if (c == '\n') ++line_;
    return c;
  }
  // Instruction text up to (not including) `stop`, which is consumed.
  std::optional<std::string> ins_text_until(char stop) {
    std::string text;
    while (ip_ < ins_.size()) {
      const char c = take_ins();
      if (c == stop) return text;
      text += c;
    }
    return std::nullopt;
  }
  // A count written up to the next blank; a line end does not end it, the
  // end of the file does.
  std::optional<int> ins_count() {
    // The blank that ends the count is consumed with it. In "l3 w" the count is 3 and the next
    // instruction read is "w". Because a line end does not stop the loop, a count that closes its
    // line needs a blank behind it when more instructions follow.
    std::string text;
    while (ip_ < ins_.size()) {
      const char c = take_ins();
      if (c == ' ') break;
      text += c;
    }
    while (!text.empty() && is_blank_char(text.back())) text.pop_back();
    return parse_whole_int(text);
  }

  // Returns 1 so that callers can write "return fail(...)". The message is printed and also left
  // in pc_.run_error, where the caller can still find it after the reader is gone.
  int fail(int at_line, const std::string& what) const {
    pc_.run_error = format_string("Error in instruction file %s, line %d: %s.\n", rec_.ins_file.c_str(), at_line,
                                  what.c_str());
    std::fputs(pc_.run_error.c_str(), stdout);
    return 1;
  }
  // Why the output may be shorter than the instructions expect: the run
  // ended before its TOT_TIME.
  std::string run_end() const { return pc_.run_end_note.empty() ? std::string() : ": " + pc_.run_end_note; }

  // A kind other than 0, 1 or 2 stores nothing and gives no message.
  void store(int at_obs, double value) {
    obs_rec& o = pc_.obs[at_obs];
    if (kind_ == 0) o.simulated = value;
    if (kind_ == 1) o.simulated_2 = value;
    if (kind_ == 2) o.simulated_3 = value;
  }


  // Cursor to the start of the next output line.
  void next_out_line() {
    // After the last line the cursor rests at out_.size(), with or without a closing line end; the
    // other instructions take that value as the end of the output.
    const std::size_t nl = out_.find('\n', op_);
    op_ = nl == std::string::npos ? out_.size() : nl + 1;
  }

  int instruction(char c, int at_line) {
    // A line end in the instruction file is itself an instruction: it moves the output cursor one
    // line on.
    if (c == '\n') {
      next_out_line();
      return 0;
    }
    // Tested before the switch, so a marker character that is also an instruction letter or
    // bracket acts as the marker.
    if (c == marker_) return primary_marker(at_line);
    switch (c) {
      case 'l': {
        const std::optional<int> n = ins_count();
        if (!n || *n < 1) return fail(at_line, "expected a line count of 1 or more after \"l\"");
        std::size_t start = op_;
        for (int k = 1; k <= *n; ++k) {
          if (op_ >= out_.size())
            return fail(at_line, "the model output file " + rec_.model_output_file + " ends before line advance l" +
                                     std::to_string(*n) + run_end());
          start = op_;
          next_out_line();
        }
        op_ = start;
        return 0;
      }
      case 'w':
        // The loop also consumes the blank that stops it, and the next loop takes the rest of the
        // run. On "ab  12" the cursor ends at the 1. Line ends do not count as blanks, so a word
        // at the end of a line runs on into the next line.
        while (op_ < out_.size() && out_[op_++] != ' ') {
        }
        while (op_ < out_.size() && out_[op_] == ' ') ++op_;
        return 0;
      case 't': {
        const std::optional<int> n = ins_count();
        if (!n) return fail(at_line, "expected a character count after \"t\"");
        // Clamped to the end of the output; a count of 0 or less leaves the cursor in place.
        if (*n >= 1) op_ = std::min(out_.size(), op_ + static_cast<std::size_t>(*n));
        return 0;
      }
      case '[':
        return fixed_observation(at_line);
      case '(':
        std::printf("Semi-fixed observations are currently not supported with the calibration toolbox.\n");
        std::printf("Modify the instruction file(s) accordingly and rerun the toolbox.\n");
        std::fflush(stdout);
        std::exit(1);
      case '!':
        return free_observation(at_line);
      default:
        // Characters with no meaning of their own, such as the blanks between instructions, are
        // passed over.
        return 0;
    }
  }

  // Looks for the text from the cursor, one output line at a time, and leaves the cursor just
  // behind it: with the text "head" in "x head 5" it stands on the blank before the 5. Whatever
  // stands before the cursor on its line is not searched.
  int primary_marker(int at_line) {
    const std::optional<std::string> text = ins_text_until(marker_);
    if (!text) return fail(at_line, "the file ends inside a marker text");
    for (;;) {
      if (op_ >= out_.size())
        return fail(at_line, "the marker text \"" + *text + "\" was not found in the model output file " +
                                 rec_.model_output_file + run_end());
      const std::size_t nl = out_.find('\n', op_);
      const std::size_t end = nl == std::string::npos ? out_.size() : nl + 1;
      const std::size_t hit = std::string_view(out_).substr(op_, end - op_).find(*text);
      if (hit != std::string_view::npos) {
        op_ += hit + text->size();
        return 0;
      }
      op_ = end;
    }
  }

  // The observation of a name that ends with `close`; 0 after the message.
  int observation(int at_line, char close, std::string& name) {
    const std::optional<std::string> text = ins_text_until(close);
    if (!text) {
      fail(at_line, "the file ends inside an observation name");
      return 0;
    }
    // The name is handed back as written, for messages. Failures come back as 0, not as the 1 of
    // fail(), so callers must turn that 0 into their own error code.
    name = *text;
    const int k = find_observation(pc_, name);
    if (k == 0) fail(at_line, "the observation \"" + name + "\" is not in the control file");
    return k;
  }

  // [name]c1:c2: the number that columns c1 to c2 of the current output line
  // hold, the columns counted from the cursor as the tool has always counted
  // them (c1 = 1 and 2 both start at the cursor). The number comes from those
  // columns alone: a blank field, a field that holds more or less than one
  // number, or one that starts past the line's end is a misread of the
  // output, never the value of the next column or line.
  int fixed_observation(int at_line) {
    std::string name;
    const int k = observation(at_line, ']', name);
    if (k == 0) return 1;
    const std::optional<std::string> first = ins_text_until(':');
    const std::optional<int> c1 = first ? parse_whole_int(*first) : std::nullopt;
    if (!c1) return fail(at_line, "expected the first column of [" + name + "] before \":\"");
    std::string last;
    while (ip_ < ins_.size() && is_number_char(ins_[ip_])) last += ins_[ip_++];
    const std::optional<int> c2 = parse_whole_int(last);
    if (!c2) return fail(at_line, "expected the last column of [" + name + "] after \":\"");
    if (*c2 < *c1)
      return fail(at_line, format_string("the last column %d of [%s] is before its first column %d", *c2,
                                         name.c_str(), *c1));
    // When the columns close the instruction line, this takes its line end, which then no longer
    // runs as a line advance. The step over the output's line end at the bottom of this method
    // does that move instead, so the cursor does not advance twice.
    if (ip_ < ins_.size()) take_ins();  // the character after the last column
    const std::size_t cursor = op_;
    // The search starts one before the cursor, so a line end under the cursor still belongs to the
    // line it closes. At cursor 0 the subtraction would wrap, hence the separate case.
    const std::size_t before = cursor == 0 ? std::string::npos : out_.rfind('\n', cursor - 1);
    const std::size_t line_begin = before == std::string::npos ? 0 : before + 1;
    std::size_t line_end = out_.find('\n', line_begin);
    if (line_end == std::string::npos) line_end = out_.size();
    std::size_t begin = cursor;
    // With the cursor at offset 100, columns 5 to 10 begin at 103 and end before 110, which is
    // offsets 103 to 109. A first column of 0 or less reaches one character back, but not past the
    // start of the line.
    if (*c1 >= 2) {
      begin = cursor + static_cast<std::size_t>(*c1 - 2);
    } else if (*c1 <= 0 && cursor > line_begin) {
      --begin;
    }
    // Cut at the line end, so a field that is too wide cannot pick up digits from the next line.
    const std::size_t end = std::min(line_end, cursor + static_cast<std::size_t>(std::max(*c2, 1)));
    const long out_line =
        1 + static_cast<long>(std::count(out_.begin(), out_.begin() + static_cast<long>(line_begin), '\n'));
    const std::string place =
        format_string("observation \"%s\" in columns %d to %d of line %ld of the model output file %s",
                      name.c_str(), *c1, *c2, out_line, rec_.model_output_file.c_str());
    if (begin >= line_end)
      return fail(at_line, "no number for " + place + ": the line ends before column " + std::to_string(*c1));
    std::string field = out_.substr(begin, end - begin);
    // The output is opened in binary, so a line that ends in carriage return and line feed keeps
    // the former at the end of its last field.
    if (!field.empty() && field.back() == '\r') field.pop_back();
    const std::string text = trimmed(field);
    if (text.empty())
      return fail(at_line, "no number for " + place + " (found \"" + printable(field) + "\")");
    const std::optional<double> value = parse_whole_double(text);
    if (!value) {
      // Chooses the message. Text that strtod reads to its end but turns into infinity or NaN,
      // such as "1E999", is called not finite; anything else, such as "12 34", is no single
      // number.
      char* stop = nullptr;
      const double v = std::strtod(text.c_str(), &stop);
      if (stop == text.c_str() + text.size() && !std::isfinite(v))
        return fail(at_line, "the value \"" + printable(text) + "\" of " + place + " is not finite");
      return fail(at_line, "no single number for " + place + " (found \"" + printable(field) + "\")");
    }
    store(k, *value);
    // The cursor goes behind the last column even when the number ended earlier. If nothing but
    // blanks remains on the line, it moves on to the start of the next.
    op_ = end;
    while (op_ < out_.size() && (out_[op_] == ' ' || out_[op_] == '\r')) ++op_;
    if (op_ < out_.size() && out_[op_] == '\n') ++op_;
    return 0;
  }

  int free_observation(int at_line) {
    std::string name;
    // The name is read ahead to recognise the dummy. For another name ip_ goes back here and
    // observation() reads it again, which also gives the message for a missing closing "!".
    const std::size_t name_at = ip_;
    const std::optional<std::string> text = ins_text_until('!');
    const bool dummy = text && is_dummy_observation(*text);
    int k = 0;
    if (dummy) {
      name = *text;
    } else {
      ip_ = name_at;
      k = observation(at_line, '!', name);
      if (k == 0) return 1;
    }
    while (op_ < out_.size() && (out_[op_] == ' ' || out_[op_] == '\t')) ++op_;
    // Blanks and tabs before the number are skipped but line ends are not, so a value missing at
    // the end of a line is an error and not the first number of the next line.
    std::string number;
    while (op_ < out_.size() && is_number_char(out_[op_])) number += out_[op_++];
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // No number where the value stands is a misread, never a 0.
    if (number.empty() || end != number.c_str() + number.size())
      return fail(at_line, "no number for observation \"" + name + "\" in the model output file " +
                               rec_.model_output_file + " (found \"" + number + "\")");
    // Reached by overflow: "1E999" is made of number characters alone, and strtod reads it whole
    // as infinity.
    if (!std::isfinite(value))
      return fail(at_line, "the value \"" + number + "\" of observation \"" + name + "\" is not finite");
    // A dummy must be a finite number like the others; it is just not stored, and the cursor has
    // moved past it.
    if (!dummy) store(k, value);
    return 0;
  }

  pest_control& pc_;
  const instruction_rec& rec_;
  std::string ins_;  // the instruction file
  std::string out_;  // the model output file
  int kind_;
  char marker_ = 0;
  std::size_t ip_ = 0;  // next character of the instruction file
  // Stays between 0 and out_.size(), where the upper end means that no output is left.
  std::size_t op_ = 0;  // cursor in the model output file
  int line_ = 1;        // instruction line of ip_
};

}  // namespace

bool pest_instructions_cite_observations(const pest_control& pc, pest_file_handles& instruction_files) {
  bool ok = true;
  std::vector<bool> cited(static_cast<std::size_t>(pc.nobs) + 1, false);
  for (int i = 1; i <= pc.ninsfle && i <= max_pest_files; ++i) {
    const instruction_rec& rec = pc.instructions[i];
    file_wrapper& f = instruction_files[static_cast<std::size_t>(i)];
    // A closed file, or one whose first line is too short, is passed over without a message here;
    // pest_read_instructions reports either when it comes to read the file.
    if (!f.is_open()) continue;
    const std::string ins = slurp(f);
    const std::size_t first_end = ins.find('\n');
    if (first_end == std::string::npos || first_end < 5) continue;
    const char marker = ins[4];
    int line = 2;
    // A simpler walk than the reader's: it finds the delimiters, takes the text up to the matching
    // close and ignores the rest. No model output is needed, so wrong names show before the first
    // run.
    for (std::size_t at = first_end + 1; at < ins.size(); ++at) {
      const char c = ins[at];
      if (c == '\n') ++line;
      char close = 0;
      if (c == marker) close = marker;
      else if (c == '!') close = '!';
      else if (c == '[') close = ']';
      else if (c == '(') close = ')';
      if (close == 0) continue;
      const std::size_t end = ins.find(close, at + 1);
      if (end == std::string::npos) break;  // the reading says where
      const std::string text = ins.substr(at + 1, end - at - 1);
      // The jump to the closing delimiter skips the loop's own line count, so line ends inside the
      // text are counted here.
      for (char t : text)
        if (t == '\n') ++line;
      at = end;
      // A marker text is not a name, but it has to be crossed as a whole, or a "[" or "!" inside
      // it would be taken for the start of an observation.
      if (c == marker || (c == '!' && is_dummy_observation(text))) continue;
      const int k = find_observation(pc, text);
      if (k > 0) {
        cited[static_cast<std::size_t>(k)] = true;
        continue;
      }
      std::printf("Error in instruction file %s, line %d: the observation \"%s\" is not in the control file %s.\n",
                  rec.ins_file.c_str(), line, text.c_str(), pc.control_file.c_str());
      ok = false;
    }
  }
  for (int k = 1; k <= pc.nobs; ++k) {
    if (cited[static_cast<std::size_t>(k)]) continue;
    std::printf("Error: observation %s (line %d of control file %s) is read by no instruction file: the search "
                "would have no model value for it.\n",
                pc.obs[k].name.c_str(), pc.obs[k].line, pc.control_file.c_str());
    ok = false;
  }
  return ok;
}

int pest_read_instructions(pest_control& pc, int i, int read_kind, pest_file_handles& instruction_files) {
  // An index out of range returns 1 without a message, unlike the failures below.
  if (i < 1 || i > pc.ninsfle || i > max_pest_files) return 1;
  const instruction_rec& rec = pc.instructions[i];
  file_wrapper& ins = instruction_files[static_cast<std::size_t>(i)];
  if (!ins.is_open()) {
    std::printf("Error: the instruction file %s is not open.\n", rec.ins_file.c_str());
    return 1;
  }
  // Opened anew on each call, since the model writes this file again at each run, while the
  // instruction file stays open between calls.
  file_wrapper out;
  if (!out.open(rec.model_output_file, "rb")) {
    std::printf("Error: cannot open the model output file %s read by instruction file %s.\n",
                rec.model_output_file.c_str(), rec.ins_file.c_str());
    return 1;
  }
  instruction_reader reader(pc, rec, slurp(ins), slurp(out), read_kind);
  return reader.run();
}

}  // namespace kavro
