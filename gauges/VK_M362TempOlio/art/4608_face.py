#!/usr/bin/env python3
"""Writes 4608_face.svg, the 300 x 300 face of the oil temperature gauge.

Geometry that the needle's calibration table depends on:
  needle pivot on the face   (150, 186)
  tick 1  (0,   left end)    inner end at (43, 123)
  tick 5  (20)               inner end at (86, 94)
  tick 10 (80,  top)         inner end at (150, 88)
  tick 15 (100)              inner end at (214, 94)
  tick 19 (120, right end)   inner end at (260, 118)
Every tick runs outward along the direction from the pivot, so that the
needle, turned towards a table point, lies along the tick that starts there.
The ticks between two named ones are spread evenly in angle; their inner
ends follow a smooth curve through the named inner ends.

Coordinates are pixel indices; the SVG works with pixel centres (x + 0.5).

Run: python3 4608_face.py   (writes the SVG beside this script)
"""
import math
import sys
from functools import partial
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tools" / "artwork"))
import svgkit  # noqa: E402

W = H = 300
CX = CY = 150.0                      # centre of the round dial
PIVOT = (150.5, 186.5)               # centre of pixel (150, 186)
R_DIAL = 136.0                       # dark dial / glass
R_BEZEL = 146.0                      # outer edge of the bezel ring
HUMP_R = 23.0                        # the plate's semicircular hump

# (tick number, pixel of the inner end, numeral or None)
NAMED = [
    (1, (43, 123), "0"),
    (5, (86, 94), "20"),
    (10, (150, 88), "80"),
    (15, (214, 94), "100"),
    (19, (260, 118), "120"),
]
TICK_COUNT = 19
TICK_LEN = 11.0
END_TICK_LEN = 17.0
TICK_WIDTH = 3.0

WHITE = "#f2f2ee"
DARK_TEXT = "#1a1a1a"

pen = svgkit.Pen(places=2)
fmt = pen.num
polar = partial(svgkit.polar, PIVOT)


def natural_spline(xs, ys):
    """Natural cubic spline through (xs, ys); returns an evaluator."""
    n = len(xs) - 1
    h = [xs[i + 1] - xs[i] for i in range(n)]
    # Tridiagonal system for the second derivatives m[1..n-1].
    a = [0.0] * (n + 1)
    b = [1.0] * (n + 1)
    c = [0.0] * (n + 1)
    d = [0.0] * (n + 1)
    for i in range(1, n):
        a[i] = h[i - 1]
        b[i] = 2 * (h[i - 1] + h[i])
        c[i] = h[i]
        d[i] = 6 * ((ys[i + 1] - ys[i]) / h[i] - (ys[i] - ys[i - 1]) / h[i - 1])
    for i in range(1, n + 1):
        w = a[i] / b[i - 1]
        b[i] -= w * c[i - 1]
        d[i] -= w * d[i - 1]
    m = [0.0] * (n + 1)
    for i in range(n - 1, 0, -1):
        m[i] = (d[i] - c[i] * m[i + 1]) / b[i]

    def at(x):
        i = max(0, min(n - 1, next((k for k in range(n) if x <= xs[k + 1]), n - 1)))
        t0, t1 = xs[i + 1] - x, x - xs[i]
        return (m[i] * t0 ** 3 / (6 * h[i]) + m[i + 1] * t1 ** 3 / (6 * h[i])
                + (ys[i] / h[i] - m[i] * h[i] / 6) * t0
                + (ys[i + 1] / h[i] - m[i + 1] * h[i] / 6) * t1)
    return at


def scale_ticks():
    """(number, angle, inner radius, length, numeral) for all 19 ticks."""
    named = []
    for number, (px, py), label in NAMED:
        theta, r = svgkit.direction(PIVOT, svgkit.pixel_centre((px, py)))
        named.append((number, theta, r, label))
    inner = natural_spline([t for _, t, _, _ in named], [r for _, _, r, _ in named])
    ticks = []
    for (n0, t0, r0, lab0), (n1, t1, _, _) in zip(named, named[1:]):
        for n in range(n0, n1):
            theta = t0 + (t1 - t0) * (n - n0) / (n1 - n0)
            r = r0 if n == n0 else inner(theta)
            ticks.append((n, theta, r, lab0 if n == n0 else None))
    last = named[-1]
    ticks.append((last[0], last[1], last[2], last[3]))
    assert len(ticks) == TICK_COUNT
    out = []
    for n, theta, r, label in ticks:
        length = END_TICK_LEN if n in (1, TICK_COUNT) else TICK_LEN
        out.append((n, theta, r, length, label))
    return out


def plate_corners():
    """Where the plate's top edge, level with the pivot, meets the dial's edge
    (xl, xr) and the hump (hl, hr); its row py and the dial radius r_in it follows."""
    py = PIVOT[1]
    r_in = R_DIAL - 0.5
    half = math.sqrt(r_in ** 2 - (py - CY) ** 2)
    return py, r_in, CX - half, CX + half, PIVOT[0] - HUMP_R, PIVOT[0] + HUMP_R


def plate_path():
    """The grey lower plate: level with the pivot, with the hump over it."""
    py, r_in, xl, xr, hl, hr = plate_corners()
    return (f"M {fmt(xl)} {fmt(py)} L {fmt(hl)} {fmt(py)} "
            f"A {fmt(HUMP_R)} {fmt(HUMP_R)} 0 0 1 {fmt(hr)} {fmt(py)} "
            f"L {fmt(xr)} {fmt(py)} "
            f"A {fmt(r_in)} {fmt(r_in)} 0 0 1 {fmt(xl)} {fmt(py)} Z")


def plate_edge_path():
    """A light line along the plate's top edge."""
    py, _, xl, xr, hl, hr = plate_corners()
    return (f"M {fmt(xl + 1)} {fmt(py + 0.6)} L {fmt(hl)} {fmt(py + 0.6)} "
            f"A {fmt(HUMP_R - 0.6)} {fmt(HUMP_R - 0.6)} 0 0 1 {fmt(hr - 1.2)} {fmt(py + 0.6)} "
            f"L {fmt(xr - 1)} {fmt(py + 0.6)}")


def build():
    ticks = scale_ticks()
    grad = pen.gradient
    out = [svgkit.svg_open(W, H)]
    out.append("  <!-- generated by 4608_face.py; edit the script, not this file -->")
    out.append("  <defs>")
    out.append(grad("linear", "flange", [(0, "#34343a"), (0.5, "#242428"), (1, "#18181a")],
                    x1=0, y1=0, x2=1, y2=1))
    out.append(pen.chamfered_bezel_defs(
        outer=[(0, "#b9b9b9"), (0.35, "#6a6a6a"), (0.7, "#353535"), (1, "#4a4a4a")],
        inner=[(0, "#1e1e1e"), (0.6, "#3c3c3c"), (1, "#8c8c8c")],
        dial=[(0, "#1d1d1e"), (1, "#121213")]))
    out.append(grad("linear", "plate", [(0, "#9a9a98"), (1, "#6a6a68")], x1=0, y1=0, x2=0, y2=1))
    out.append(grad("radial", "hump", [(0, "#ffffff", 0.35), (1, "#ffffff", 0)],
                    cx=0.35, cy=0.2, r=0.8))
    out.append(pen.flange_screw_defs())
    out.append(pen.glass_defs(CX, CY, R_DIAL, glare=(0.24, 0.08), blur=5))
    out.append("  </defs>")

    # Mounting flange, nearly square, with a screw in each corner.
    out.append('  <rect x="1" y="1" width="298" height="298" rx="34" fill="url(#flange)"'
               ' stroke="#3e3e42" stroke-width="1"/>')
    screw_r = 9.5
    for (sx, sy), slot in zip([(25, 25), (275, 25), (25, 275), (275, 275)], [35, -20, 70, 10]):
        out.append(pen.screw(svgkit.FLANGE_SCREW, sx, sy, screw_r, slot, half=screw_r * 0.82, slot_width=2.4))

    # Bezel: a bright chamfer outside, a dark one inside, then the dial.
    out.append(pen.chamfered_bezel(CX, CY, R_BEZEL, 4.5, R_DIAL, lip=1, lip_fill="#0c0c0c"))

    # Scale.
    out.append(f'  <g stroke="{WHITE}" stroke-width="{fmt(TICK_WIDTH)}" stroke-linecap="butt">')
    for n, theta, r, length, _ in ticks:
        out.append("    " + pen.radial_line(PIVOT, theta, r, r + length) + f"<!-- tick {n} -->")
    out.append('  </g>')

    # Numerals: 0 and 120 below the end ticks, 20, 80 and 100 over their ticks.
    size = 21
    for n, theta, r, length, label in ticks:
        if label is None:
            continue
        if n in (1, TICK_COUNT):
            x, y = polar(theta, r + length * 0.35)
            x += 6 if n == 1 else -12
            y += 24
        else:
            x, y = polar(theta, r + length + 15)
        out.append("  " + pen.centred_text(label, x, y, size, WHITE))

    # Grey plate with the hump, and its lettering.
    out.append(f'  <path d="{plate_path()}" fill="url(#plate)"/>')
    out.append(f'  <path d="M {fmt(PIVOT[0] - HUMP_R)} {fmt(PIVOT[1])} A {fmt(HUMP_R)} {fmt(HUMP_R)}'
               f' 0 0 1 {fmt(PIVOT[0] + HUMP_R)} {fmt(PIVOT[1])} Z" fill="url(#hump)"/>')
    out.append(f'  <path d="{plate_edge_path()}" fill="none" stroke="#d0d0cc" stroke-width="1.2"'
               ' stroke-opacity="0.8"/>')
    out.append(f'  <text x="{fmt(CX)}" y="223" font-family="DejaVu Sans" font-weight="bold"'
               f' font-size="16" letter-spacing="1.5" text-anchor="middle" fill="{DARK_TEXT}">'
               'TEMP. OLIO</text>')
    out.append(f'  <text x="{fmt(CX)}" y="272" font-family="DejaVu Sans" font-weight="bold"'
               f' font-size="48" text-anchor="middle" fill="none" stroke="{DARK_TEXT}"'
               ' stroke-width="2.2">O</text>')

    # Faint glare on the upper left of the glass.
    out.append("  " + pen.glare(CX, CY, R_DIAL - 2, shift=(26, 22), shrink=4))
    out.append('</svg>')
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    svgkit.write_beside(__file__, "4608_face.svg", build())
