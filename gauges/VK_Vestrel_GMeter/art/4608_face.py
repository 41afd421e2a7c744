#!/usr/bin/env python3
"""Writes 4608_face.svg, the accelerometer face (158 x 156 pixels).

One SVG unit is one bitmap pixel; the centre of pixel (x, y) is (x+0.5, y+0.5).
The needle turns about face pixel (77, 77), so every tick is radial from the
centre of that pixel. Angles below are degrees clockwise from straight up.

Binding geometry: the needle's scale table ends with the value 644 at face
pixel (123, 41), 51.95 degrees clockwise, which is the "2" mark. The inner end
of every numeral tick therefore lies at the distance of that pixel from the
pivot, and the 2 tick starts exactly on it. The long 0 mark stands straight up;
the table's value 0 (pixel (83, 27), 6.84 degrees) is just clockwise of it.

Scale: from 0 to 10 the marks are evenly spaced, half the 2 mark's angle per
unit, with short ticks every quarter unit (about 6.5 degrees) and a medium
tick at each odd unit. The negative side, -4 to 0 on the upper left, is
compressed so that it fits between the 0 mark and a clear gap after 10; its
short ticks come every half unit (8 degrees).

Everything outside the bezel, the two screws and the knob lug stays
transparent. No visible colour is pure black.

Run:  python3 4608_face.py   (writes the SVG beside this script)
"""

import math
import sys
from functools import partial
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tools" / "artwork"))
import svgkit  # noqa: E402

W, H = 158, 156
CX, CY = 77.5, 77.5                      # centre of the pivot pixel (77, 77)
PIVOT = (CX, CY)

pen = svgkit.Pen(places=3)
f = pen.num
polar = partial(svgkit.polar, PIVOT)

TWO_MARK_PIXEL = (123, 41)               # table value 644, the "2" mark
# 51.95 degrees clockwise, 58.41 from the pivot
TWO_MARK_ANGLE, TWO_MARK_R = svgkit.direction(PIVOT, svgkit.pixel_centre(TWO_MARK_PIXEL))
DEG_PER_UNIT = TWO_MARK_ANGLE / 2.0                  # positive side
NEG_DEG_PER_UNIT = 16.0                              # negative side

# Radii
BEZEL_R = 77.0
BEZEL_INNER_R = 68.0
DIAL_R = 66.6
TICK_OUTER_R = 64.6
MAJOR_INNER_R = TWO_MARK_R                          # 58.41
ZERO_INNER_R = 54.6
MEDIUM_INNER_R = 60.2
MINOR_INNER_R = 61.6


def scale_angle(g):
    return g * (DEG_PER_UNIT if g >= 0 else NEG_DEG_PER_UNIT)


def tick(angle, r_in, r_out, width, colour="#f4f4f4"):
    return pen.radial_line(PIVOT, angle, r_in, r_out, stroke=colour, stroke_width=width)


def ticks():
    out = []
    # Positive side, quarter units from 0 to 10.
    for q in range(0, 41):
        g = q / 4.0
        a = scale_angle(g)
        if q == 0:
            out.append(tick(a, ZERO_INNER_R, TICK_OUTER_R + 0.4, 2.6))
        elif q % 8 == 0:
            out.append(tick(a, MAJOR_INNER_R, TICK_OUTER_R, 2.0))
        elif q % 4 == 0:
            out.append(tick(a, MEDIUM_INNER_R, TICK_OUTER_R, 1.5))
        else:
            out.append(tick(a, MINOR_INNER_R, TICK_OUTER_R, 1.1))
    # Negative side, half units from -4 to just short of 0.
    for h in range(-8, 0):
        g = h / 2.0
        a = scale_angle(g)
        if h % 4 == 0:
            out.append(tick(a, MAJOR_INNER_R, TICK_OUTER_R, 2.0))
        elif h % 2 == 0:
            out.append(tick(a, MEDIUM_INNER_R, TICK_OUTER_R, 1.5))
        else:
            out.append(tick(a, MINOR_INNER_R, TICK_OUTER_R, 1.1))
    return out


NUMERAL_SIZE = 10.5
NUMERAL_GAP = 2.0                        # clearance between a numeral and its tick
# The 10 mark runs level into the left of its numeral: that close, the mark
# reads as a minus sign ("-10"). Its numeral stands farther in, clear of it.
NUMERAL_GAP_AFTER_LEVEL_MARK = 6.0


def numerals():
    """Each numeral stands inside its major tick, its ink box kept the same
    small distance from the circle of tick inner ends; the 10, whose mark
    comes in level from its left, keeps a wider one."""
    out = []
    for g in (0, 2, 4, 6, 8, 10, -2, -4):
        label = str(g).replace("-", "\u2212")
        inner = ZERO_INNER_R if g == 0 else MAJOR_INNER_R
        gap = NUMERAL_GAP_AFTER_LEVEL_MARK if g == 10 else NUMERAL_GAP
        out.append(pen.figure_inside(label, NUMERAL_SIZE, PIVOT, scale_angle(g), inner, gap))
    return out


# Screw heads on a dark ring, a light edge along the slot.
SCREW = svgkit.ScrewLook(well_pad=1.1, well_fill="#1a1a1a",
                         head_fill="url(#screw)", head_stroke="#262626", head_stroke_width=0.6,
                         glint_offset=0.75, glint_colour="#9a9a9a", glint_width=0.8,
                         slot_colour="#1c1c1c")


def screw(cx, cy, r, slot_angle, ident):
    return pen.screw(SCREW, cx, cy, r, slot_angle, half=r - 0.9, slot_width=1.5, group=ident)


SCREW_OFFSET = 65.0
SCREW_R = 6.0
KNOB_ANGLE = 225.0                       # lower left
KNOB_DIST = 90.0
KNOB_R = 9.5


def knob_centre():
    return polar(KNOB_ANGLE, KNOB_DIST)


def lug():
    """A tab reaching out of the bezel's lower left; it carries the knob."""
    kx, ky = knob_centre()
    half = 9.0
    a = math.radians(KNOB_ANGLE)
    vx, vy = math.cos(a), math.sin(a)             # across the tab
    bx, by = polar(KNOB_ANGLE, BEZEL_R - 8)
    end_r = KNOB_R + 3.2
    path = (f"M{f(bx + vx * half)},{f(by + vy * half)} "
            f"L{f(kx + vx * half)},{f(ky + vy * half)} "
            f"L{f(kx - vx * half)},{f(ky - vy * half)} "
            f"L{f(bx - vx * half)},{f(by - vy * half)} Z")
    return f"""  <g id="lug">
    <path d="{path}" fill="url(#lug)" stroke="#161616" stroke-width="0.8" stroke-linejoin="round"/>
    <circle cx="{f(kx)}" cy="{f(ky)}" r="{f(end_r)}" fill="url(#lug)" stroke="#161616" stroke-width="0.8"/>
  </g>"""


def knob():
    """Knurled round knob on the lug."""
    kx, ky = knob_centre()
    teeth = 36
    pts = []
    for i in range(teeth * 2):
        t = 2 * math.pi * i / (teeth * 2)
        rr = KNOB_R if i % 2 == 0 else KNOB_R - 1.0
        pts.append((kx + rr * math.cos(t), ky + rr * math.sin(t)))
    knurl = "M" + " L".join(f"{f(x)},{f(y)}" for x, y in pts) + " Z"
    return f"""  <g id="knob">
    <circle cx="{f(kx + 0.6)}" cy="{f(ky + 0.9)}" r="{f(KNOB_R + 0.5)}" fill="#141414"/>
    <path d="{knurl}" fill="url(#knurl)" stroke="#262626" stroke-width="0.45" stroke-linejoin="round"/>
    <circle cx="{f(kx)}" cy="{f(ky)}" r="{f(KNOB_R - 2.4)}" fill="url(#knobtop)" stroke="#222222" stroke-width="0.7"/>
    <circle cx="{f(kx)}" cy="{f(ky)}" r="{f(KNOB_R - 3.4)}" fill="none" stroke="#8a8a8a" stroke-width="0.5" opacity="0.5"/>
  </g>"""


def svg():
    s1 = screw(CX - SCREW_OFFSET, CY - SCREW_OFFSET, SCREW_R, 35.0, "screw-top-left")
    s2 = screw(CX + SCREW_OFFSET, CY - SCREW_OFFSET, SCREW_R, -20.0, "screw-top-right")
    legend_y = CY + 21.5
    body = "\n    ".join(ticks())
    nums = "\n    ".join(numerals())
    grad = pen.gradient
    defs = "\n".join([
        pen.bevelled_bezel_defs(bezel=[(0, "#5e5e5e"), (0.5, "#333333"), (1, "#1b1b1b")],
                                bevel=[(0, "#5a5a5a"), (0.5, "#2c2c2c"), (1, "#161616")],
                                dial=[(0, "#1d1d1d"), (1, "#121212")]),
        grad("radial", "screw", [(0, "#9c9c9c"), (0.5, "#5e5e5e"), (1, "#2e2e2e")], cx=0.35, cy=0.3, r=0.8),
        grad("radial", "knurl", [(0, "#9a9a9a"), (0.55, "#585858"), (1, "#2a2a2a")], cx=0.35, cy=0.3, r=0.8),
        grad("radial", "knobtop", [(0, "#7c7c7c"), (1, "#333333")], cx=0.4, cy=0.35, r=0.75),
        grad("linear", "lug", [(0, "#4a4a4a"), (1, "#1e1e1e")], x1=0, y1=0, x2=1, y2=1),
    ])
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- Generated by 4608_face.py; edit that script and run it again. -->
{svgkit.svg_open(W, H)}
  <defs>
{defs}
  </defs>
{s1}
{s2}
{lug()}
  <!-- bezel -->
{pen.bevelled_bezel(CX, CY, BEZEL_R, BEZEL_INNER_R, DIAL_R, ring="#6a6a6a", dial_edge="#0e0e0e")}
{knob()}
  <!-- scale -->
  <g stroke-linecap="butt">
    {body}
  </g>
  <g font-family="DejaVu Sans" font-weight="bold" font-size="{f(NUMERAL_SIZE)}" fill="#f4f4f4">
    {nums}
  </g>
  <text x="{f(CX)}" y="{f(legend_y)}" font-family="DejaVu Sans" font-weight="bold" font-size="7" letter-spacing="0.6" fill="#e8e8e8" text-anchor="middle">ACCELEROMETER</text>
</svg>
"""


if __name__ == "__main__":
    print(svgkit.write_beside(__file__, "4608_face.svg", svg()))
