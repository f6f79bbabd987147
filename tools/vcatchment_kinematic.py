#!/usr/bin/env python3
"""A kinematic-wave reference for the V-catchment study, written apart from kavro.

The same ground, roughness, rain and outlet as tools/vcatchment_study.py,
solved as a 2-D kinematic wave on a grid of DX cells: every face between two
cells carries Manning flow on the ground slope between their centres, at the
depth and roughness of the cell above it (first-order upwind, explicit, a
fixed step of DX/10 s, a Courant number near 0.1 on the planes and in the
strip at equilibrium). Across the strip the ground is level, so those faces
carry Manning flow on the slope of the water surface instead, never more than
a quarter of the two depths' difference in a step. The outlet cell drains as
kavro's does without channels: h^(5/3) sqrt(0.02) DX / n. Without a water-
surface slope along the ground nothing ponds: this is the answer of the faces'
Manning law alone, which a sheet of a few millimetres on 5 % planes follows
(its kinematic number, slope x length / (depth x Froude number squared), runs
to thousands).

    python3 tools/vcatchment_kinematic.py DX [--pool]

prints t50, t90 and Q at 40, 80, 100, 120, 150 and 180 min as the study does,
and the water on the grid at 90, 120, 150 and 180 min (m3). --pool routes the
outlet's discharge through a level pool standing in the corner of the V at a
one-cell outlet of 2 m (the volume below a level h above the outlet's ground,
500 h^2 + 1000/3 h^3 m3: the strip's 20 m and the two planes rising 0.05 away
from it, all rising 0.02 up the strip), drained as a 2 m outlet cell: what a
pond that stays level would add to the kinematic answer.

Pure Python: 20 m cells take some 30 s, 10 m cells some 4 min, 5 m cells
about half an hour. Not run by CI.
"""
import argparse
import math

WIDTH, LENGTH, STRIP = 1620.0, 1000.0, (800.0, 820.0)
RAIN_M_S = 10.8 / 1000.0 / 3600.0
RAIN_S, RUN_S = 90 * 60.0, 180 * 60.0
MARKS = (40, 80, 100, 120, 150, 180)
STORED = (90, 120, 150, 180)


def build(dx):
    cols, rows = int(round(WIDTH / dx)), int(round(LENGTH / dx))
    z, n = [], []
    for r in range(rows):               # row 0 along the outlet (south) edge
        y = (r + 0.5) * dx
        for c in range(cols):
            x = (c + 0.5) * dx
            d = max(0.0, STRIP[0] - x, x - STRIP[1])
            z.append(10.0 + 0.02 * y + 0.05 * d)
            n.append(0.15 if STRIP[0] <= x <= STRIP[1] else 0.015)
    sloped, level = [], []
    for r in range(rows):
        for c in range(cols):
            i = r * cols + c
            for j in ((i + 1) if c + 1 < cols else -1, (i + cols) if r + 1 < rows else -1):
                if j < 0:
                    continue
                s = (z[i] - z[j]) / dx
                if s == 0.0:
                    level.append((i, j))
                else:
                    up, down = (i, j) if s > 0 else (j, i)
                    sloped.append((up, down, math.sqrt(abs(s)) / n[up]))
    outlet = int((STRIP[0] + 10.0) // dx)   # row 0, the column holding x = 810 m
    return len(z), n, sloped, level, outlet


def run(dx, pool):
    cells, n, sloped, level, outlet = build(dx)
    dt = dx / 10.0
    k_sloped = [(u, d, a * dt / dx) for u, d, a in sloped]
    k_level = [(a, b, dt / dx / n[a] / math.sqrt(dx)) for a, b in level]
    k_out = math.sqrt(0.02) / n[outlet] * dt / dx
    h = [0.0] * cells
    hp = 0.0
    t, q_prev, res, stored = 0.0, 0.0, {}, {}
    steps = int(round(RUN_S / dt))
    for _ in range(steps):
        if t < RAIN_S - 1e-9:
            rain = RAIN_M_S * dt
            h = [v + rain for v in h]
        dh = [0.0] * cells
        for up, down, k in k_sloped:
            hu = h[up]
            if hu > 0.0:
                m = k * hu ** (5.0 / 3.0)
                dh[up] -= m
                dh[down] += m
        for a, b, k in k_level:
            diff = h[a] - h[b]
            if diff == 0.0:
                continue
            up, down = (a, b) if diff > 0 else (b, a)
            m = min(k * h[up] ** (5.0 / 3.0) * math.sqrt(abs(diff)), abs(diff) / 4.0)
            dh[up] -= m
            dh[down] += m
        m_out = k_out * h[outlet] ** (5.0 / 3.0)
        dh[outlet] -= m_out
        h = [a + b for a, b in zip(h, dh)]
        q = m_out * dx * dx / dt
        if pool:
            q_pool = hp ** (5.0 / 3.0) * math.sqrt(0.02) * 2.0 / 0.15
            area = 1000.0 * hp + 1000.0 * hp * hp + 1.0
            hp = max(0.0, hp + dt * (q - q_pool) / area)
            q = q_pool
        t += dt
        for level_q, name in ((2.43, "t50"), (4.374, "t90")):
            if name not in res and q_prev < level_q <= q:
                res[name] = (t - dt * (q - level_q) / (q - q_prev)) / 60.0
        q_prev = q
        minute = t / 60.0
        for mk in MARKS:
            if abs(minute - mk) < dt / 120.0:
                res[mk] = q
        for mk in STORED:
            if abs(minute - mk) < dt / 120.0:
                stored[mk] = sum(h) * dx * dx + (500.0 * hp * hp + 1000.0 / 3.0 * hp ** 3 if pool else 0.0)
    return res, stored


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dx", type=float)
    ap.add_argument("--pool", action="store_true", help="route the outlet through a level pool at a 2 m outlet")
    args = ap.parse_args()
    res, stored = run(args.dx, args.pool)
    print(f"V-catchment {args.dx:g} m, 2-D kinematic wave{' with a level pool' if args.pool else ''}; "
          f"equilibrium 4.860 m3/s")
    print("t50_min  t90_min  " + "  ".join(f"Q{mk:<5d}" for mk in MARKS) + "  " +
          "  ".join(f"W{mk:<6d}" for mk in STORED))
    print(f"{res.get('t50', float('nan')):7.2f}  {res.get('t90', float('nan')):7.2f}  " +
          "  ".join(f"{res.get(mk, float('nan')):6.3f}" for mk in MARKS) + "  " +
          "  ".join(f"{stored.get(mk, float('nan')):7.0f}" for mk in STORED))


if __name__ == "__main__":
    main()
