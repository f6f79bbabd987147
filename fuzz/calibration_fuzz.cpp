// The calibration files: the SCE input file, the Monte Carlo input file, the
// observation file and the control file of the calibration tool, each read
// by its real reader. The first byte picks the kind; the rest is the file,
// then "\n%%%\n" and the observation file obs.txt and the list params.txt
// that an SCE or Monte Carlo input file may name. Kind 4 is the tool's
// control file with the template t.tpl, the instruction file t.ins and the
// model output t.out it names; kinds 5 to 7 the input files of the global
// searches (ms.in, tr.in, mlsl.in), read item by item as the modes read them.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "calibration/calib_objective.h"
#include "calibration/monte_carlo.h"
#include "calibration/pest_control.h"
#include "calibration/pest_text.h"
#include "calibration/sce.h"
#include "calibration/template_instruction_files.h"
#include "calibration/tool_modes.h"
#include "framework/run_globals.h"
#include "fuzz_support.h"

namespace {

constexpr const char* file_names[] = {"control.in", "obs.txt", "params.txt"};
constexpr const char* tool_file_names[] = {"control.in", "t.tpl", "t.ins", "t.out"};

// The control file, then its templates and, when it names only t.ins, the
// model output through the instructions.
void read_tool_files() {
  std::string program = "kavro", option = "-slm", control = "control.in";
  char* argv[] = {program.data(), option.data(), control.data(), nullptr};
  kavro::pest_control pc;
  if (kavro::pest_read_control(pc, 3, argv) != 0) return;
  kavro::pest_file_handles templates, instructions;
  if (kavro::pest_open_templates(pc, templates) == 0) {
    kavro::pest_read_templates(pc, templates);
    kavro::pest_close_templates(pc, templates);
  }
  bool only_ours = true;
  for (int i = 1; i <= pc.ninsfle; ++i) only_ours = only_ours && pc.instructions[i].ins_file == "t.ins";
  // A semi-fixed observation "(" ends the process by design: left out.
  const std::optional<std::string> ins = kavro::read_file_bytes("t.ins");
  if (!only_ours || !ins || ins->find('(') != std::string::npos) return;
  if (kavro::pest_open_instructions(pc, instructions) != 0) return;
  for (int i = 1; i <= pc.ninsfle; ++i) kavro::pest_read_instructions(pc, i, 0, instructions);
  kavro::pest_close_instructions(pc, instructions);
}

// The items of ms.in (kind 0), tr.in (1) or mlsl.in (2), in the modes' order.
void read_search_input(int kind) {
  kavro::mode_input in;
  if (!in.open("control.in")) return;
  std::uint32_t seed = 0;
  int n = 0, m = 0;
  double x = 0.0;
  std::string word;
  if (kind == 0) {
    in.seed("S", seed);
    in.count("N", 1, n, kavro::max_sample_runs);
    return;
  }
  if (kind == 2) {
    in.count("N", 1, n, kavro::max_sample_runs);
    in.real("gamma", 0.0, 1.0, x);
    in.real("sigma", 0.0, HUGE_VAL, x);
    in.real("d", -HUGE_VAL, HUGE_VAL, x);
  }
  in.word("mode", word);
  in.seed("S", seed);
  in.count(kind == 1 ? "N" : "M", 1, n, kavro::max_sample_runs);
  in.count(kind == 1 ? "C" : "L", 1, m, kavro::max_sample_runs);
  in.count("K", 0, m);
  if (kind == 2) in.count("K2", 0, m);
  in.real("f", -HUGE_VAL, HUGE_VAL, x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % 8;
  if (kind == 4)
    kavro_fuzz::write_parts(data + 1, size - 1, tool_file_names);
  else
    kavro_fuzz::write_parts(data + 1, size - 1, file_names);
  kavro_fuzz::as_the_driver_runs([&] {
    switch (kind) {
      case 0: {
        kavro::sce_state st;
        kavro::sce_setup(st, "control.in", "sce_output.out");
        if (st.setup_ok) st.objective.read_observations(st.obs_file);
        kavro::sce_teardown(st);
        break;
      }
      case 1: {
        // No model runs: the reading of the input and observation files only.
        kavro::montecarlo mc(1, "control.in", kavro::run_context, 7u);
        break;
      }
      case 2: {
        kavro::calib_objective o;
        o.read_observations("control.in");
        o.destroy();
        break;
      }
      case 4:
        read_tool_files();
        break;
      case 5:
      case 6:
      case 7:
        read_search_input(kind - 5);
        break;
      default: {
        // The control file of the tool, as "kavro -slm control.in" names it.
        std::string program = "kavro", option = "-slm", control = "control.in";
        char* argv[] = {program.data(), option.data(), control.data(), nullptr};
        kavro::pest_control pc;
        if (kavro::pest_read_control(pc, 3, argv) == 0) {
          kavro::pest_classify_parameters(pc);
          kavro::pest_tied_ratios(pc);
        }
        break;
      }
    }
  });
  kavro_fuzz::reset_process_state();
  return 0;
}
