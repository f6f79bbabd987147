// Node discharges of the channel network for one routing sub-step: the
// diffusive-wave flow of section links from the water-surface slope and the
// conveyance, the flows of hydraulic structures, and the outlet boundary.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "channel/channel_routing.h"
#include "channel/link_kinds.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "input/elev_series.h"
#include "input/time_series.h"

namespace kavro {
namespace {

// Face flow sqrt|S| K, with the upwind conveyance, capped at the levelling
// volume per sub-step.
double face_flow(double slope, double k_up, double k_down, double v_level, double dt_sub) {
  double q = slope >= 0 ? std::sqrt(slope) * k_up : -std::sqrt(-slope) * k_down;
  const double cap = v_level / dt_sub;
  if (std::fabs(q) > cap) q = q > 0 ? cap : -cap;
  return q;
}

// face_flow over the levelling volume of the faces' two nodes dy apart: the
// same value, without the volume's divisions where the flow surely stays
// under it (the flows of most faces).
double levelled_face_flow(double slope, double k_up, double k_down, double dy, const node_storage& a,
                          const node_storage& b, double dt_sub) {
  if (a.s <= 0 || b.s <= 0) return face_flow(slope, k_up, k_down, 0.0, dt_sub);
  const double q = slope >= 0 ? std::sqrt(slope) * k_up : -std::sqrt(-slope) * k_down;
  const double r = a.inv + b.inv;
  if (q == 0.0 || surely_below_levelling(std::fabs(q) * dt_sub, dy, r)) return q;
  const double cap = dy / r / dt_sub;
  return std::fabs(q) > cap ? (q > 0 ? cap : -cap) : q;
}

}  // namespace

double node_storage_width(const main_state& ms, int node, int link) {
  const int lt = ms.ltype[link];
  const double y = std::max(ms.chan_depth[node][link], 0.0);
  double tw = 0.0;
  if (lt & 4) {
    const int col = ms.ldex[link];
    tw = ms.bottom[node][col] + 2.0 * ms.sslope[node][col] * y;
  } else if (lt & 8) {
    const int t = ms.table_num[node][link];
    if (t < 1 || t > ms.n_xsec_tables) return 0.0;
    const int nh = ms.numhts[t];
    int m = static_cast<int>(y / ms.ht_spc[t]);
    m = std::clamp(m, 1, std::max(nh, 1));
    tw = ms.xtw[m][t];
  }
  return tw * ms.chan_dx[link];
}

namespace {

double wse(const main_state& ms, int node, int link) { return ms.bel[node][link] + ms.chan_depth[node][link]; }

double structure_link_flow(main_state& ms, int link, dmat& areas, double dt_sub, double& release_vol) {
  const int up = ms.ndep[link] >= 1 ? ms.uslinks[link][1] : 0;
  double a = 0.0;
  if (up > 0) a = (ms.ltype[up] & lake_bit) ? ms.lake_elev[ms.ldex[up]] : ms.yp[ms.nx[up]][up];
  const int d = ms.dslink[link];
  double q = 0.0;
  const link_struct_index& idx = ms.link_structs[link];
  for (int k = idx.first; k <= idx.last && k >= 1; ++k) {
    hydraulic_structure& e = ms.hydr_struct[k];
    // A structure at the end of the network discharges freely, whatever the
    // datum of its elevations: a tailwater read as elevation 0 held a lake
    // below sea level behind its weir (no flow at all) and gave a long
    // culvert at real elevations the whole fall to the datum as its drop.
    const double b = d > 0 ? ms.yp[1][d] : free_outfall_level(e);
    switch (e.struct_type) {
      case 1: q += weir_flow(e, a, b); break;
      case 2: q += sag_weir_flow(e, a, b); break;
      case 3: case 4: case 5: {
        if (a - e.upinvert < 1e-16 && b - free_outfall_level(e) < 1e-16) break;
        const double f = culvert_structure_flow(e, a, b, link);
        if (f == failed_flow) return failed_flow;
        q += f;
        break;
      }
      case 6: q += elev_series_interp(a, e.elev_series); break;
      case 7: {
        const double f = time_series_value(ms.now, e.time_series);
        q += f;
        if (ms.ndep[link] < 1) release_vol += f * dt_sub;
        break;
      }
      case 8: q += elev_series_step(a, e.elev_series); break;
      default: break;
    }
  }
  if (ms.ndep[link] >= 1 && up > 0) {
    // What the upstream storage can give in one sub-step.
    double v = areas[ms.nx[up]][up] * ms.chan_dx[up];
    if (is_lake_like(ms.ltype[up])) {
      const int lake = (ms.ltype[up] & lake_bit) ? ms.ldex[up] : ms.lake2link[up];
      v = ms.lake_volume[lake] * dt_sub / ms.chan_dt;
    }
    if (q > 0 && q * dt_sub > v) q = std::max(v / dt_sub, 0.0);
    if (q < -1e-16 && d > 0) {
      const double vd = areas[1][d] * ms.chan_dx[d];
      if (-q * dt_sub > vd) q = -vd / dt_sub;
      if (q > 0) q = 0.0;
    }
  }
  return q;
}

int outlet_error(const char* const* lines) {
  for (const char* const* l = lines; *l; ++l) say(*l);
  error_rec.code = already_printed_code;
  report_error(error_rec);
  return -1;
}

}  // namespace

double weir_flow(const hydraulic_structure& e, double a, double b) {
  const double L = e.length, cd = a > b ? e.coeff_forward : e.coeff_reverse, z = e.upinvert;
  const double h = std::max(a, b), l = std::min(a, b);
  if (h < z) return 0.0;
  double q;
  if (l - z < 2.0 / 3.0 * (h - z)) q = cd * (2.0 / 3.0) * L * std::sqrt(19.62 * std::pow(h - z, 3) / 3.0);
  else if (h - l < 0.01) q = std::sqrt(1962.0) * cd * L * (l - z) * (h - l);
  else q = std::sqrt(19.62 * (h - l)) * cd * L * (l - z);
  return a > b ? q : -q;
}

double sag_weir_flow(const hydraulic_structure& e, double a, double b) {
  const double s1 = e.width, s2 = e.height, L = e.length, z = e.upinvert;
  if (a <= z && b <= z) return 0.0;
  const double a2 = (s2 - s1) / (2.0 * L), xs = -s1 * L / (s2 - s1);
  const double z0 = z - a2 * xs * xs - s1 * xs;
  const double H = std::max(a, b), cd = a > b ? e.coeff_forward : e.coeff_reverse;
  const double m = std::sqrt(4.0 * a2 * (H - z0) + s1 * s1);
  const double q =
      std::sqrt(19.62) * cd / a2 * m * std::sqrt(H - z) * 2.0 * (s1 * s1 - 4.0 * a2 * (z0 + z - 2.0 * H)) / a2 * 0.03125;
  return a > b ? q : -q;
}

int ex_boundary_flows(main_state& ms, dmat& q, dmat& areas, double dt_sub, double& release_vol,
                      bool start_storages) {
  const int links = ms.LINKS;
  const auto storage = [&ms, start_storages](int node, int link) {
    return start_storages && ms.nx[link] >= 1
               ? node_storage{ms.route_storage[node][link], ms.route_storage_inv[node][link]}
               : storage_of(ms, node, link);
  };
  for (int i = links; i >= 1; --i) {
    const int lt = ms.ltype[i];
    if (is_lake_like(lt)) continue;
    if (lt & structure_bit) {
      const double f = structure_link_flow(ms, i, areas, dt_sub, release_vol);
      if (f == failed_flow) return 0;  // printed; code 4000 reported
      q[1][i] = q[2][i] = f;
      continue;
    }
    const int n = ms.nx[i];
    if (n < 1) continue;
    const double dx = ms.chan_dx[i];
    const int d = ms.dslink[i];
    if (i != links && d > 0) {
      const int dt = ms.ltype[d];
      if (dt & structure_bit) {
        q[n][i] = q[1][d];
      } else if ((dt & lake_bit) || is_captured_section(dt)) {
        const int lake = (dt & lake_bit) ? ms.ldex[d] : ms.lake2link[d];
        const double s = (wse(ms, n, i) - ms.lake_elev[lake]) / (2.0 * dx);
        q[n][i] = s > 0 ? std::sqrt(s) * ms.conv[n][i] : 0.0;
      } else {
        const double s = (wse(ms, n, i) - wse(ms, 1, d)) / ((dx + ms.chan_dx[d]) / 2.0);
        q[n][i] = levelled_face_flow(s, ms.conv[n][i], ms.conv[1][d], std::fabs(ms.yp[n][i] - ms.yp[1][d]),
                                     storage(n, i), storage(1, d), dt_sub);
      }
    }
    // Each node's storage serves the faces on both its sides: computed
    // once, carried up the link.
    node_storage below = n > 1 ? storage(n, i) : node_storage{};
    for (int j = n - 1; j >= 1; --j) {
      const double s = (wse(ms, j, i) - wse(ms, j + 1, i)) / dx;
      const node_storage here = storage(j, i);
      q[j][i] = levelled_face_flow(s, ms.conv[j][i], ms.conv[j + 1][i], std::fabs(ms.yp[j][i] - ms.yp[j + 1][i]),
                                   here, below, dt_sub);
      below = here;
    }
    if (i != links) continue;
    if (!ms.head_bound_on) {
      if (n < 2) {
        static constexpr const char* lines[] = {
            "\n", "There is one or less nodes in the outlet link \n", "There must be two or more nodes in the outlet link \n",
            "Add one or more nodes to the outlet link \n",
            "Remember, there is one less KAVRO node in a link than PQM nodes \n", "Program stopped.\n", nullptr};
        return outlet_error(lines);
      }
      const double s = (ms.bel[n - 1][i] - ms.bel[n][i]) / dx;
      if (s < 0) {
        static constexpr const char* lines[] = {
            "\n", "The outlet slope is negative.  Make sure that the bed\n",
            "elevation of the most downstream node is lower than\n",
            "the bed elevation of the node just upstream from it.\n", "Program stopped.\n", nullptr};
        return outlet_error(lines);
      }
      q[n][i] = std::sqrt(s) * ms.conv[n][i];
    } else {
      // The boundary holds the outlet node's area: it passes on what
      // reaches it (a series adds the drawdown of the boundary as base).
      double out = ms.head_bound_q_base + (n > 1 ? q[n - 1][i] : 0.0) + ms.qlat[n][i] * dx;
      if (ms.stream_loss_on && !ms.qriv.empty()) out += ms.qriv[n][i] * dx;
      if (ms.chan_point_inputs_on && !ms.chan_point_q.empty())
        out += ms.chan_point_q[static_cast<long>(i) * ms.max_nodes_per_link + n];
      q[n][i] = out;
    }
  }
  return 0;
}

}  // namespace kavro
