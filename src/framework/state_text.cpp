/*
 * Formats doubles and reads counted lines; a failed read becomes a printed, recorded refusal.
 */
#include "framework/state_text.h"

#include <charconv>

#include "framework/error_record.h"
#include "framework/readers.h"

namespace kavro {

void put_exact(std::string& line, double v) {
  // The longest result, such as -1.7976931348623157e+308, takes 24 characters, so to_chars always
  // fits.
  char text[32];
  line.append(text, std::to_chars(text, text + sizeof text, v).ptr);
}

bool state_lines::refuse(const std::string& why) const {
  print_message("Error in %s %s, line %d: %s\n", kind, name.c_str(), line_no, why.c_str());
  error_rec.code = already_printed_code;
  report_error(error_rec);
  return false;
}

bool state_lines::next(std::string& line) {
  ++line_no;
  if (read_line(line, file)) return true;
  return refuse("the file ends early");
}

}  // namespace kavro
