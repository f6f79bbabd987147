// The small channel-lake network of the whole-run tests, written into a
// scratch folder.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace kavro_test
