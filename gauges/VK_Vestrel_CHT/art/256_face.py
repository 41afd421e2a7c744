#!/usr/bin/env python3
"""Writes 256_face.svg, the cylinder-head temperature face (143 x 143 pixels).

One SVG unit is one bitmap pixel; the centre of pixel (x, y) is (x+0.5, y+0.5).
The needle turns about face pixel (74, 76); the bezel, the dial and every tick
are centred on that pixel's centre, so the round instrument sits a little
right of and below the middle of the bitmap. Angles below are degrees
clockwise from straight up.

Binding geometry: the needle's scale table names four face pixels. Each is the
inner end of a mark, and that mark runs outward along the direction from the
pivot through it:

    value   0 at (25, 73)   the 0 mark, 9 o'clock
    value 100 at (34, 56)   the 1 mark, drawn as the left red line
    value 200 at (75, 34)   the 2 mark, top
    value 260 at (105, 42)  the right red line

The four pixels lie at different distances from the pivot, so those marks
start at different radii; all ticks end on one outer circle. The 3 mark stands
at 300, extrapolated from the 200..260 spacing, and starts at the 0 mark's
radius. Between the named points the short ticks are spaced evenly in angle,
as the table spaces the values: every 25 from 0 to 100, every 10 above, a
little longer at 50, 150 and 250. The green band runs from the 1 mark to the
260 point just inside the short ticks.

Everything outside the bezel and the four corner screws stays transparent.
No visible colour is pure black.

Run:  python3 256_face.py   (writes the SVG beside this script)
"""

import sys
from functools import partial
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tools" / "artwork"))
import svgkit  # noqa: E402

W, H = 143, 143
CX, CY = 74.5, 76.5                      # centre of the pivot pixel (74, 76)
PIVOT = (CX, CY)

# (value, face pixel) of the needle's scale table
TABLE = [(0, (25, 73)), (100, (34, 56)), (200, (75, 34)), (260, (105, 42))]

pen = svgkit.Pen(places=3)
f = pen.num
polar = partial(svgkit.polar, PIVOT)

# (value, angle, distance from the pivot) of each table point
POINTS = [(v, *svgkit.direction(PIVOT, svgkit.pixel_centre(p))) for v, p in TABLE]


def scale_angle(value):
    """Angle of a value, linear between the table points and extrapolated
    beyond the last one from the last stretch."""
    for (v0, a0, _), (v1, a1, _) in zip(POINTS, POINTS[1:]):
        if value <= v1:
            return a0 + (a1 - a0) * (value - v0) / (v1 - v0)
    (v0, a0, _), (v1, a1, _) = POINTS[-2], POINTS[-1]
    return a1 + (a1 - a0) * (value - v1) / (v1 - v0)


def inner_radius(value):
    return next(r for v, _, r in POINTS if v == value)


# Radii
BEZEL_R = 66.0
BEZEL_INNER_R = 60.4
DIAL_R = 59.0
TICK_OUTER_R = 57.0
SHORT_INNER_R = 53.6
MEDIUM_INNER_R = 52.2
BAND_INNER_R = 49.6
BAND_OUTER_R = 53.2
THREE_INNER_R = inner_radius(0)          # 3 mark matches the 0 mark

WHITE = "#f2f0ec"
RED = "#e02a1e"
GREEN = "#27a844"


def tick(angle, r_in, r_out, width, colour=WHITE):
    return pen.radial_line(PIVOT, angle, r_in, r_out, stroke=colour, stroke_width=width)


def short_ticks():
    values = [25, 50, 75] + [v for v in range(110, 300, 10) if v not in (200, 260)]
    out = []
    for v in values:
        r_in = MEDIUM_INNER_R if v % 50 == 0 else SHORT_INNER_R
        width = 1.3 if v % 50 == 0 else 1.0
        out.append(tick(scale_angle(v), r_in, TICK_OUTER_R, width))
    return out


def long_ticks():
    return [
        tick(scale_angle(0), inner_radius(0), TICK_OUTER_R, 2.0),
        tick(scale_angle(200), inner_radius(200), TICK_OUTER_R, 2.0),
        tick(scale_angle(300), THREE_INNER_R, TICK_OUTER_R, 2.0),
    ]


def red_lines():
    return [
        tick(scale_angle(100), inner_radius(100), TICK_OUTER_R, 2.0, RED),
        tick(scale_angle(260), inner_radius(260), TICK_OUTER_R, 2.0, RED),
    ]


def band():
    a0, a1 = scale_angle(100), scale_angle(260)
    p = [polar(a0, BAND_OUTER_R), polar(a1, BAND_OUTER_R),
         polar(a1, BAND_INNER_R), polar(a0, BAND_INNER_R)]
    large = 1 if a1 - a0 > 180 else 0
    return (f'<path d="M{f(p[0][0])},{f(p[0][1])} '
            f'A{f(BAND_OUTER_R)},{f(BAND_OUTER_R)} 0 {large} 1 {f(p[1][0])},{f(p[1][1])} '
            f'L{f(p[2][0])},{f(p[2][1])} '
            f'A{f(BAND_INNER_R)},{f(BAND_INNER_R)} 0 {large} 0 {f(p[3][0])},{f(p[3][1])} Z" '
            f'fill="{GREEN}"/>')


NUMERAL_SIZE = 10.5
NUMERAL_GAP = 3.0


def numerals():
    """Each numeral stands inside its mark, its ink box kept the same small
    distance from the mark's inner end."""
    return [pen.figure_inside(digit, NUMERAL_SIZE, PIVOT, scale_angle(value), r_mark, NUMERAL_GAP)
            for digit, value, r_mark in (("0", 0, inner_radius(0)), ("1", 100, inner_radius(100)),
                                         ("2", 200, inner_radius(200)), ("3", 300, THREE_INNER_R))]


# Screw heads: a shadow down and to the right, a light edge along the slot.
SCREW = svgkit.ScrewLook(well_pad=0.9, well_shift=(0.3, 0.4), well_fill="#181614",
                         head_fill="url(#screw)", head_stroke="#2a2826", head_stroke_width=0.5,
                         glint_offset=0.6, glint_colour="#a09c98", glint_width=0.7,
                         slot_colour="#1c1a18")


def screw(cx, cy, r, slot_angle, ident):
    return pen.screw(SCREW, cx, cy, r, slot_angle, half=r - 0.7, slot_width=max(1.0, r * 0.26),
                     group=ident)


# Corner screws, offset from the pivot; the lower pair sits a little higher
# so that it stays clear of the bottom edge.
CORNER_SCREW_DX = 61.0
CORNER_SCREW_UP = 61.0
CORNER_SCREW_DOWN = 59.0
CORNER_SCREW_R = 5.0
DIAL_SCREW_R = 2.8
DIAL_SCREW_DX = 15.0
DIAL_SCREW_Y = CY + 12.5

PLATE = (CX - 25.0, CY + 20.0, 50.0, 27.0)   # x, y, width, height


def svg():
    corner = [
        screw(CX - CORNER_SCREW_DX, CY - CORNER_SCREW_UP, CORNER_SCREW_R, 30.0, "screw-top-left"),
        screw(CX + CORNER_SCREW_DX, CY - CORNER_SCREW_UP, CORNER_SCREW_R, -25.0, "screw-top-right"),
        screw(CX - CORNER_SCREW_DX, CY + CORNER_SCREW_DOWN, CORNER_SCREW_R, 75.0, "screw-bottom-left"),
        screw(CX + CORNER_SCREW_DX, CY + CORNER_SCREW_DOWN, CORNER_SCREW_R, 10.0, "screw-bottom-right"),
    ]
    dial_screws = [
        screw(CX - DIAL_SCREW_DX, DIAL_SCREW_Y, DIAL_SCREW_R, 40.0, "screw-dial-left"),
        screw(CX + DIAL_SCREW_DX, DIAL_SCREW_Y, DIAL_SCREW_R, -35.0, "screw-dial-right"),
    ]
    px, py, pw, ph = PLATE
    ticks = "\n    ".join(short_ticks() + long_ticks())
    reds = "\n    ".join(red_lines())
    nums = "\n    ".join(numerals())
    grad = pen.gradient
    defs = "\n".join([
        pen.bevelled_bezel_defs(bezel=[(0, "#5c5955"), (0.5, "#33312e"), (1, "#1a1917")],
                                bevel=[(0, "#57534e"), (0.5, "#2c2a27"), (1, "#171614")],
                                dial=[(0, "#3a332c"), (1, "#2a2520")]),
        grad("linear", "plate", [(0, "#4a423a"), (1, "#3f3831")], x1=0, y1=0, x2=0, y2=1),
        grad("radial", "screw", [(0, "#a29e99"), (0.5, "#625e59"), (1, "#302e2b")], cx=0.35, cy=0.3, r=0.8),
    ])
    newline = "\n"
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- Generated by 256_face.py; edit that script and run it again. -->
{svgkit.svg_open(W, H)}
  <defs>
{defs}
  </defs>
{newline.join(corner)}
  <!-- bezel -->
{pen.bevelled_bezel(CX, CY, BEZEL_R, BEZEL_INNER_R, DIAL_R, ring="#6c6862", dial_edge="#1e1b18")}
  <!-- plate in the lower half -->
  <rect x="{f(px + 0.4)}" y="{f(py + 0.6)}" width="{f(pw)}" height="{f(ph)}" rx="1.6" fill="#201d1a"/>
  <rect x="{f(px)}" y="{f(py)}" width="{f(pw)}" height="{f(ph)}" rx="1.6" fill="url(#plate)" stroke="#5a524a" stroke-width="0.6"/>
  <!-- scale -->
  {band()}
  <g stroke-linecap="butt">
    {ticks}
    {reds}
  </g>
  <g font-family="DejaVu Sans" font-weight="bold" font-size="{f(NUMERAL_SIZE)}" fill="{WHITE}">
    {nums}
  </g>
  <g font-family="DejaVu Sans" font-weight="bold" fill="{WHITE}" text-anchor="middle">
    <text x="{f(CX)}" y="{f(CY - 16.5)}" font-size="7.5">\u00b0Cx100</text>
    <text x="{f(CX)}" y="{f(CY - 7.5)}" font-size="7" letter-spacing="0.3">CYL. TEMP.</text>
  </g>
{newline.join(dial_screws)}
</svg>
"""


if __name__ == "__main__":
    print(svgkit.write_beside(__file__, "256_face.svg", svg()))
