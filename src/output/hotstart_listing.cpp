#include "output/hotstart_listing.h"

#include <string_view>

#include "framework/file_wrapper.h"
#include "framework/output_staging.h"

namespace kavro {

namespace {

// One file a companion lists: the companion's suffix, the file's role and
// what it is, and the suffix the file adds to the companion's base name.
struct listing_row {
  std::string_view companion;
  const char* role;
  const char* what;
  const char* suffix;
  bool green_ampt_only;  // written only under Green-Ampt infiltration
};

constexpr listing_row listing[] = {
    {".clk", "depth_map", "overland depth map", "", false},
    {".sst", "moisture_map", "soil moisture map", "", false},
    {".sst", "infiltrated_depth_map", "infiltrated depth map", ".gaf", true},
    {".gws", "head_map", "groundwater head map", "", false},
    {".chs", "channel_depths", "channel depths", ".dht", false},
    {".chs", "channel_flows", "channel flows", ".qht", false},
};

// Where the output `name` lies now: under its temporary name while the
// run's end-of-run files are staged, else under its own.
std::string where_written(const std::string& name) {
  return own_name_of(staged_path_of(link_target_of(expected_file_name(name, "w"))));
}

}  // namespace

std::vector<listed_file> files_listed_in(const main_state& ms, const std::string& companion) {
  std::vector<listed_file> files;
  for (const listing_row& row : listing) {
    if (!companion.ends_with(row.companion) || (row.green_ampt_only && !ms.green_ampt_on)) continue;
    const std::string base = companion.substr(0, companion.size() - row.companion.size());
    files.push_back({row.role, row.what, base + row.suffix});
  }
  return files;
}

std::string listing_lines(const main_state& ms, const std::string& companion) {
  std::string text;
  for (const listed_file& f : files_listed_in(ms, companion)) {
    const std::optional<file_fingerprint> print = fingerprint_of_file(where_written(f.name));
    text.append(f.role).append("\n").append(print ? fingerprint_text(*print) : absent_file_text).append("\n");
  }
  return text;
}

std::string channel_state_name(const std::string& name) { return name + ".chs"; }

carried_process channel_carried_state() { return {"CHANNEL", {}}; }

}  // namespace kavro
