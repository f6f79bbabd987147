/*
 * Turns a keyword-and-value text file into arrays indexed by card code, then checks and reports on
 * them. The layout passed in supplies the header, the keyword-to-code function and the tests for
 * which codes count, so nothing here is tied to one model. Reading stops at the first fault it
 * cannot pass and returns it in the result; the caller looks at that fault before it uses the
 * values, prints the detail, or runs the range check.
 */
#include "subsurface/lumped_param_file.h"

#include <cstdio>

#include "framework/file_wrapper.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_warnings.h"

namespace kavro {

param_file_cards read_param_cards(file_wrapper& f, const std::string& name, const param_file_layout& layout) {
  param_file_cards out;
  std::string line, token;
  int line_no = 0;
  // The header: the first token of the file, on its first line with a token.
  bool have_header = false;
  // Blank lines before the header are skipped, but the first token found decides: a mismatch ends
  // the loop at once.
  while (!have_header && read_line(line, f)) {
    ++line_no;
    if (!pop_token(line, token)) continue;
    // Case matters here, and only the header's own length is compared, so a longer token that
    // begins with it also passes.
    have_header = token.compare(0, layout.header.size(), layout.header) == 0;
    if (!have_header) break;
  }
  if (!have_header) {
    out.fault = param_file_fault::header;
    return out;
  }
  // Counts readings, not distinct cards: with three wanted, the cards a, b, a end the loop with c
  // unread, and the fault is then duplicate.
  while (out.n_params < layout.params_wanted) {
    if (!read_line(line, f)) {
      out.fault = param_file_fault::premature_end;
      return out;
    }
    ++line_no;
    out.last_line = line_no;
    if (!pop_token(line, token)) continue;
    const int code = layout.code_of(token);
    const bool counts = layout.is_parameter(code), whole = layout.is_whole(code);
    // Unknown keywords and comment lines drop out here, before their values are parsed, so their
    // text cannot raise a fault.
    if (!counts && !whole) continue;
    std::string text;
    double v = 0.0;
    int iv = 0;
    const number_fault fault = whole ? pop_whole(line, iv, text) : pop_real(line, v, text);
    if (fault != number_fault::none) {
      std::printf("Error in the parameter file %s, line %d, card %s: %s.\n", name.c_str(), line_no, token.c_str(),
                  number_fault_text(fault, text).c_str());
      out.fault = param_file_fault::bad_value;
      return out;
    }
    // "uzk 0.3 0.9" would otherwise run with 0.3 and say nothing of the 0.9.
    std::string extra;
    if (pop_token(line, extra)) {
      std::printf(
          "Error in the parameter file %s, line %d, card %s: \"%s\" follows the value %s; a card holds one "
          "value.\n",
          name.c_str(), line_no, token.c_str(), printable(extra).c_str(), text.c_str());
      out.fault = param_file_fault::bad_value;
      return out;
    }
    const auto k = static_cast<std::size_t>(code);
    // A repeated card overwrites the earlier value, while its recorded line stays that of the
    // first reading.
    out.value[k] = whole ? iv : v;
    if (counts) {
      if (out.seen[k]++ == 0) {
        out.line[k] = line_no;
      } else if (out.repeated_code == 0) {
        out.repeated_code = code;
        out.repeated_line = line_no;
      }
      ++out.n_params;
    }
  }
  // Set only after the loop, so a file that also ends early reports premature_end instead.
  if (out.repeated_code != 0) out.fault = param_file_fault::duplicate;
  return out;
}

void print_card_fault_detail(const param_file_cards& cards, const std::string& name,
                             const param_file_layout& layout) {
  if (cards.fault == param_file_fault::duplicate) {
    const auto k = static_cast<std::size_t>(cards.repeated_code);
    std::fprintf(stderr,
                 "Error in the parameter file %s, line %d, card %s: the card was given before, on line %d.\n",
                 name.c_str(), cards.repeated_line, layout.keywords[k], cards.line[k]);
  } else if (cards.fault == param_file_fault::premature_end) {
    // Built from the seen counts because n_params includes repeats and cannot tell which cards are
    // absent.
    std::string missing;
    for (int code = 0; code < layout.n_codes; ++code)
      if (layout.is_parameter(code) && cards.seen[static_cast<std::size_t>(code)] == 0)
        missing += std::string(missing.empty() ? "" : ", ") + layout.keywords[code];
    std::printf(
        "Error in the parameter file %s, line %d: the file ends after %d of its %d parameter cards; "
        "missing: %s.\n",
        name.c_str(), cards.last_line, cards.n_params, layout.params_wanted, missing.c_str());
  }
}

bool check_param_ranges(const param_file_cards& cards, const char* model, const std::string& name,
                        const param_file_layout& layout, std::span<const param_range> ranges) {
  bool ok = true;
  for (const param_range& r : ranges) {
    const auto k = static_cast<std::size_t>(r.code);
    const double v = cards.value[k];
    // Phrased as the test for acceptance, so a NaN fails it and is reported. With lo 0, hi 10000
    // and above_lo set, 0 is refused and 10000 passes.
    if ((r.above_lo ? v > r.lo : v >= r.lo) && v <= r.hi) continue;
    std::printf("Error in the %s parameter file %s, line %d, card %s: the value %g is out of range: %s.\n",
                model, name.c_str(), cards.line[k], layout.keywords[k], v, r.rule);
    ok = false;
  }
  return ok;
}

void warn_bound_changed(const char* card) {
  const std::string text = format_string("WARNING:%s changed!\n", card);
  std::fputs(text.c_str(), stderr);
  note_warning(text);
}

}  // namespace kavro
