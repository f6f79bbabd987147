#!/usr/bin/env python3
"""Step-convergence study of the overland schemes on the tilted V-catchment.

The V-catchment: a domain 1,620 m wide and 1,000 m long draining south; two
planes tilted 0.05 toward a 20 m strip in the middle (x in [800, 820] m) and
0.02 toward the outlet edge, ground z = 10 + 0.02 y + 0.05 d at each cell
centre (y the distance from the south edge, d = max(0, 800 - x, x - 820));
Manning n 0.15 in the strip and 0.015 on the planes; the outlet the strip
cell of the last row whose column holds x = 810 m, OUTSLOPE 0.02; 10.8 mm/h
for 90 min, 180 min simulated, the hydrograph every minute.

    python3 tools/vcatchment_study.py KAVRO DX SCHEME STEP [STEP ...]
        [--threads N] [--dir DIR] [--keep]
        [--planes W --length L --rain MIN --minutes MIN --intensity MM_H]

prints, for each step, t50 and t90 (the first minutes the outlet discharge
reaches 2.43 and 4.374 m3/s, half and 0.9 of the equilibrium 4.86 m3/s, by
linear interpolation between rows), Q at 40, 80, 100, 120, 150 and 180 min,
the limb's rise where it reaches half and 0.9 of the equilibrium (% of the
equilibrium a minute: how far t50 and t90 move for a given difference in
discharge), the row-to-row jitter of the discharge from t90 to the rain's
end (% of the equilibrium), the run's wall time and its overall balance
line; then the explicit scheme's count of splits and shortest sub-step, or
ADE-PC's share of its face flow held back and its faces' mean Courant
number (its warnings come from these two). Not run by CI: a 2 m grid holds
405,000 cells. --planes, --length, --rain and --minutes make a smaller V
of the same slopes (each plane W m wide, L m long, rain for MIN minutes,
--intensity mm/h):
--planes 200 --length 300 --rain 40 --minutes 60 --intensity 100 is the
ponded-outlet case of the overland tests (at 4 m cells); at 2 m cells
(31,500) it shows in a minute or two what the 2 m V shows in hours: the
outlet ponds about 1.4 m deep and the schemes part there.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

WIDTH, LENGTH = 1620.0, 1000.0
STRIP = (800.0, 820.0)
RAIN_MIN, RUN_MIN, RAIN_MM_H = 90, 180, 10.8
Q_EQ = RAIN_MM_H / 1000.0 / 3600.0 * WIDTH * LENGTH  # 4.86 m3/s


def set_shape(planes, length, rain, minutes, intensity):
    global WIDTH, LENGTH, STRIP, RAIN_MIN, RUN_MIN, RAIN_MM_H, Q_EQ
    WIDTH, LENGTH = 2.0 * planes + 20.0, length
    STRIP = (planes, planes + 20.0)
    RAIN_MIN, RUN_MIN, RAIN_MM_H = rain, minutes, intensity
    Q_EQ = RAIN_MM_H / 1000.0 / 3600.0 * WIDTH * LENGTH


def grid_header(rows, cols, dx):
    return (f"north: {LENGTH:.3f}\nsouth: 0.0\neast: {WIDTH:.3f}\nwest: 0.0\n"
            f"rows: {rows}\ncols: {cols}\n")


def write_catchment(folder, dx, scheme, step, threads):
    cols, rows = int(round(WIDTH / dx)), int(round(LENGTH / dx))
    elev, ids = [], []
    for r in range(1, rows + 1):
        y = LENGTH - (r - 0.5) * dx
        zrow, irow = [], []
        for c in range(1, cols + 1):
            x = (c - 0.5) * dx
            d = max(0.0, STRIP[0] - x, x - STRIP[1])
            zrow.append(f"{10.0 + 0.02 * y + 0.05 * d:.4f}")
            irow.append("2" if STRIP[0] <= x <= STRIP[1] else "1")
        elev.append(" ".join(zrow))
        ids.append(" ".join(irow))
    head = grid_header(rows, cols, dx)
    with open(os.path.join(folder, "elevation.asc"), "w") as f:
        f.write(head + "\n".join(elev) + "\n")
    with open(os.path.join(folder, "mask.asc"), "w") as f:
        f.write(head + "\n".join(" ".join(["1"] * cols) for _ in range(rows)) + "\n")
    with open(os.path.join(folder, "rough.idx"), "w") as f:
        f.write(head + "\n".join(ids) + "\n")
    with open(os.path.join(folder, "rough.cmt"), "w") as f:
        f.write("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP rough.idx Landuse\nROUGHNESS Landuse\nNUM_IDS 2\n")
        f.write("ID  description" + " " * 74 + "Manning n\n")
        f.write(f"{1:6d} planes" + " " * 74 + "0.015\n")
        f.write(f"{2:6d} strip " + " " * 74 + "0.15\n")
    out_col = int((STRIP[0] + 10.0) // dx) + 1
    with open(os.path.join(folder, "v.prj"), "w") as f:
        f.write(f"""KAVROPROJECT
WATERSHED_MASK mask.asc
ELEVATION elevation.asc
ROWS {rows}
COLS {cols}
GRIDSIZE {dx:g}
TOT_TIME {RUN_MIN}
TIMESTEP {step:g}
OUTROW {rows}
OUTCOL {out_col}
OUTSLOPE 0.02
MAPPING_TABLE rough.cmt
PRECIP_UNIF
START_DATE 2010 7 1
START_TIME 9 0
RAIN_INTENSITY {RAIN_MM_H:g}
RAIN_DURATION {RAIN_MIN}
OVERTYPE {scheme}
HYD_FREQ 1
NUM_THREADS {threads}
QUIET
SUMMARY summary.txt
OUTLET_HYDRO outlet.txt
""")


def read_hydrograph(path):
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2:
                continue
            try:
                rows.append((float(parts[0]), float(parts[1])))
            except ValueError:
                continue
    return rows


def first_reach(rows, level):
    prev = (0.0, 0.0)
    for t, q in rows:
        if q >= level:
            t0, q0 = prev
            return t0 + (level - q0) / (q - q0) * (t - t0) if q != q0 else t
        prev = (t, q)
    return float("nan")


def limb_slope(rows, level):
    """The hydrograph's rise (% of the equilibrium a minute) over the row
    interval where it first reaches `level`: a t90 read off a limb rising
    2 % a minute moves 0.5 min for each 1 % of discharge, so two runs whose
    discharges agree within 1 % may part by 3 % in t90 there."""
    prev = (0.0, 0.0)
    for t, q in rows:
        if q >= level:
            t0, q0 = prev
            return 100.0 * (q - q0) / (t - t0) / Q_EQ if t > t0 else float("nan")
        prev = (t, q)
    return float("nan")


def jitter(rows, t90):
    """The rms second difference of the row discharges (% of the
    equilibrium) from t90 to the end of the rain: near 0 on a smooth
    approach to equilibrium, larger where the pond at the outlet sloshes
    from row to row."""
    qs = [q for t, q in rows if t90 <= t <= RAIN_MIN]
    if len(qs) < 3:
        return float("nan")
    d2 = [qs[i + 1] - 2.0 * qs[i] + qs[i - 1] for i in range(1, len(qs) - 1)]
    return 100.0 * (sum(x * x for x in d2) / len(d2)) ** 0.5 / Q_EQ


def q_at(rows, minute):
    for t, q in rows:
        if abs(t - minute) < 1e-6:
            return q
    return float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("kavro")
    ap.add_argument("dx", type=float)
    ap.add_argument("scheme", choices=["ade", "ade-pc", "explicit"])
    ap.add_argument("steps", type=float, nargs="+")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--dir", default=None, help="where the runs go (default: a temporary folder)")
    ap.add_argument("--keep", action="store_true", help="keep the run folders")
    ap.add_argument("--planes", type=float, default=800.0, help="width of each plane (m)")
    ap.add_argument("--length", type=float, default=1000.0, help="length down the strip (m)")
    ap.add_argument("--rain", type=int, default=90, help="minutes of rain")
    ap.add_argument("--minutes", type=int, default=180, help="minutes simulated")
    ap.add_argument("--intensity", type=float, default=10.8, help="rain (mm/h)")
    a = ap.parse_args()
    set_shape(a.planes, a.length, a.rain, a.minutes, a.intensity)
    kavro = os.path.abspath(a.kavro)
    base = a.dir or tempfile.mkdtemp(prefix="vcatch-")
    os.makedirs(base, exist_ok=True)
    times = [40, 80, 100, 120, 150, 180]
    print(f"V-catchment {a.dx:g} m, {a.scheme}, {a.threads} thread(s); equilibrium {Q_EQ:.3f} m3/s")
    print("step_s  t50_min  t90_min  " + "  ".join(f"Q{t:<5d}" for t in times)
          + "  s50_%/min  s90_%/min  jitter_%  wall_s  balance"
          + ("  held_%  courant" if a.scheme == "ade-pc" else "  splits  shortest_s"))
    for step in a.steps:
        folder = os.path.join(base, f"dx{a.dx:g}_{a.scheme}_ts{step:g}")
        os.makedirs(folder, exist_ok=True)
        write_catchment(folder, a.dx, a.scheme, step, a.threads)
        start = time.monotonic()
        r = subprocess.run([kavro, "v.prj"], cwd=folder, capture_output=True, text=True)
        wall = time.monotonic() - start
        if r.returncode != 0:
            print(f"{step:6g}  run failed (exit {r.returncode}): {(r.stdout + r.stderr).strip()[-300:]}")
            continue
        rows = read_hydrograph(os.path.join(folder, "outlet.txt"))
        bal = ""
        with open(os.path.join(folder, "summary.txt")) as f:
            summary = f.read()
        m = re.search(r"Overall mass balance error\s*=\s*(\S+)", summary)
        bal = m.group(1) + " %" if m else "?"
        # The explicit scheme's answer follows the sub-step its split check
        # settles on, which need not fall with TIMESTEP: the summary's count
        # of splits and shortest sub-step show where it went.
        m = re.search(r"step split (\d+) times(?:; shortest sub-step (\S+) s)?", summary)
        extra = f"  {m.group(1):>6}  {m.group(2) or '-':>10}" if m else ""
        # ADE-PC's share of its face flow held back and its faces' mean
        # Courant number, from which its warnings come.
        held = re.search(r"ADE-PC held back (\S+) %", summary)
        courant = re.search(r"mean Courant number of (\S+)", summary)
        if held and courant:
            extra = f"  {held.group(1):>6}  {courant.group(1):>7}"
        t90 = first_reach(rows, 0.9 * Q_EQ)
        print(f"{step:6g}  {first_reach(rows, 0.5 * Q_EQ):7.2f}  {t90:7.2f}  "
              + "  ".join(f"{q_at(rows, t):6.3f}" for t in times)
              + f"  {limb_slope(rows, 0.5 * Q_EQ):9.2f}  {limb_slope(rows, 0.9 * Q_EQ):9.2f}  {jitter(rows, t90):8.3f}"
              + f"  {wall:6.1f}  {bal}{extra}", flush=True)
        if not a.keep:
            shutil.rmtree(folder, ignore_errors=True)
    if not a.keep and not a.dir:
        shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
