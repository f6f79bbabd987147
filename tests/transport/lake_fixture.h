// The small channel-lake network of the whole-run tests, written into a
// scratch folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace kavro_test {

// The 3 x 5 grid of 10 m whose channel link of 6 nodes runs down row 2
// (bed 100.5 to 100.0) into a channel lake (link 2, MINWSE 100.0, INITWSE
// 100.5, MAXWSE 101.0) over cells (3,1)-(3,3), their ground at 100.2, 100.4
// and 100.9; 10 mm/h for 30 min in 10 s steps, an hour.
inline void write_lake_network(const std::filesystem::path& dir) {
  for (const auto& f : std::filesystem::directory_iterator(data_dir() / "channel" / "run"))
    std::filesystem::copy_file(f.path(), dir / f.path().filename().string());
  std::string chan = read_file(dir / "chan.txt");
  chan.replace(chan.find("LINKS 1"), 7, "LINKS 2");
  chan.replace(chan.find("CONNECT 1 0 0"), 13, "CONNECT 1 2 0\nCONNECT 2 0 1 1");
  write_file(dir / "chan.txt", chan + "LINK 2\nLAKE\nMINWSE 100.0\nINITWSE 100.5\nMAXWSE 101.0\nNUMPTS 3\n3 1 3 2 3 3\n");
  std::string e = read_file(dir / "elevation.asc");
  e.replace(e.rfind("102.0 102.0 102.0 102.0 102.0"), 29, "100.2 100.4 100.9 102.0 102.0");
  write_file(dir / "elevation.asc", e);
}

// The lake network with nutrients: the aquatic environment of one DEFAULT
// record over every cell (`aq_extra` lines after its OV_MAP line) and
// `cards` after NUTRIENTS.
inline void write_nutrient_lake_network(const std::filesystem::path& dir, const std::string& cards,
                                        const std::string& aq_extra = "") {
  write_lake_network(dir);
  write_file(dir / "aq.idx", "north: 1030\nsouth: 1000\neast: 550\nwest: 500\nrows: 3\ncols: 5\n1 1 1 1 1\n"
                             "1 1 1 1 1\n1 1 1 1 1\n");
  write_file(dir / "aq.env", "AQUATIC_ENV_NSM10\nOV_MAP aq.idx\n" + aq_extra + "NUM_IDS 1\nID\n1\nDEFAULT\n");
  write_file(dir / "p.prj", read_file(dir / "p.prj") + "NUTRIENTS\nAQ_ENV aq.env\n" + cards);
}

// Eroding Green-Ampt soil over the 3 x 5 grid of 10 m (the sediment
// classes of the sediment runs) whose contaminant "Tracer" (10,000 mg/kg in
// the soil, sorbing to the sediment with PARTITION 50, none in the rain)
// comes off with the eroded soil into a mixing layer of 1 cm: writes the
// grids and map.cmt into `dir` and returns the project's cards for them
// (but MAPPING_TABLE).
inline std::string write_eroding_tracer_soil(const std::filesystem::path& dir) {
  for (const auto& [name, v] : std::vector<std::pair<std::string, double>>{
           {"cells.idx", 1}, {"soil.idx", 1}, {"k.asc", 0.5}, {"cap.asc", 10}, {"por.asc", 0.45}, {"moi.asc", 0.1}})
    write_grid(dir / name, 3, 5, 10.0, [v = v](int, int) { return v; }, "%.2f");
  std::string table = read_file(data_dir() / "sediment_runs" / "sed2.cmt");
  table.replace(table.find("INDEX_MAP soil.idx Soils"), 24, "INDEX_MAP soil.idx Soils\nINDEX_MAP cells.idx \"Cells\"");
  const std::string row = first_id_row({"0", "0", "0", "10000", "0", "0", "2", "0"});
  write_file(dir / "map.cmt", table + "CONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n\"Tracer\" \"Cells\" \"tracer\"\n"
                                      "PRECIP_CONC 0\nPARTITION 50\nNUM_IDS 1\nID header\n" + row);
  return "GREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\n"
         "SOIL_EROSION 1\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX sed.otl\nSOIL_CON_TRANS\n"
         "SEDIMENT_CONTAM\nMIXING_LAYER_DEPTH 0.01\n";
}

}  // namespace kavro_test
