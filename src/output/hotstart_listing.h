// The maps and channel files a hotstart set writes keep the layout other
// tools read (a GIS reads the maps), so they cannot say when they were
// written. A companion written with them lists each by its byte count and
// checksum (framework/file_fingerprint.h), and a run that continues from
// the set takes a listed file only as it was written: one of another run or
// cut, or one changed since, is refused before the time loop.
//
// Which companion lists which files is held here, for the writer and the
// reader both (`name` is the name the hotstart card gives):
//   name.clk  (beside the overland depth map)    depth_map
//   name.sst  (beside the soil moisture map)     moisture_map, and under
//                                                Green-Ampt infiltrated_depth_map (name.gaf)
//   name.gws  (beside the head map)              head_map
//   name.chs  (beside the channel hotstart)      channel_depths (name.dht), channel_flows (name.qht)
// In the companion the list follows its last field: for each file a
// keyword line (its role above) and a line "<bytes> <checksum>", the
// checksum in 16 hexadecimal digits, or "absent" where the file was not
// there when the companion was written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/file_fingerprint.h"
#include "framework/main_state.h"
#include "output/carried_state.h"

namespace kavro {

// A file a companion lists: its keyword in the companion, what it is (for
// a refusal) and its name (the card's name and its suffix).
struct listed_file {
  const char* role;
  const char* what;
  std::string name;
};

// The text that stands for a listed file not there when its companion was
// written (a map whose write failed).
inline constexpr const char* absent_file_text = "absent";

// The files the companion `companion` lists, in the order it lists them;
// none for a companion that lists none.
std::vector<listed_file> files_listed_in(const main_state& ms, const std::string& companion);

// The list's lines for the companion `companion`, each file's fingerprint
// taken where this run wrote it (under its temporary name while the run's
// end-of-run files are staged).
std::string listing_lines(const main_state& ms, const std::string& companion);

// The channel hotstart's own companion beside the channel hotstart `name`
// (the name of card WRITE_CHAN_HOTSTART or READ_CHAN_HOTSTART), and what it
// carries: no field of its own, the set's end, grid and step, and the list
// of the depths and flows written with it.
std::string channel_state_name(const std::string& name);
carried_process channel_carried_state();

}  // namespace kavro
