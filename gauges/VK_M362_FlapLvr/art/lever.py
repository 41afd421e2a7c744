#!/usr/bin/env python3
"""Draws the flap lever artwork: the empty canvas (256) and the four detent
frames (4608..4611), all 85 x 266.

Run it in this folder to rewrite the SVGs; run it with --check to render them
with rsvg-convert and verify the geometry the gauge relies on:

  frame  grip rows  grip columns  first red (shaft) row  shaft width
  0      36..122    21..62        109                    13
  1      14..124    19..65        123                    13
  2      37..147    19..65        146                    13
  3      63..167    19..65        166                    17

Rows 208..265 (bracket and base plate) are the same picture in every frame.
One SVG unit is one pixel; pixel (x, y) covers [x, x+1) x [y, y+1).
"""

import math
import os
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tools" / "artwork"))
import svgkit  # noqa: E402

W, H = 85, 266
BRACKET_TOP = 208           # first row of the fixed bracket; the shaft stops here
SHAFT_CX = 42.5             # the shaft's axis, the same in every frame

# name, grip box (x0, x1, y0, y1) as pixel edges, first shaft row, shaft width,
# top-face half-height (0: side view from below, top hidden), bottom-arc half-height
FRAMES = [
    ("4608_detent0", (21, 63, 36, 123), 109, 13, 0, 9),
    ("4609_detent1", (19, 66, 14, 125), 123, 13, 7, 3),
    ("4610_detent2", (19, 66, 37, 148), 146, 13, 8, 3),
    ("4611_detent3", (19, 66, 63, 168), 166, 17, 10, 4),
]

FLUTES = 18                  # grooves round the whole grip
LEVELS = 80                  # levels per colour channel in the finished picture


f = svgkit.Pen(places=3).num


def screw(cx, cy, r, slot_deg, gid):
    """A slotted screw head with a domed highlight."""
    a = math.radians(slot_deg)
    dx, dy = math.cos(a) * (r - 0.9), math.sin(a) * (r - 0.9)
    return f"""
  <g>
    <circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r)}" fill="url(#{gid}_rim)"/>
    <circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r - 0.8)}" fill="url(#{gid}_dome)"/>
    <line x1="{f(cx - dx)}" y1="{f(cy - dy)}" x2="{f(cx + dx)}" y2="{f(cy + dy)}"
          stroke="#2c2c2c" stroke-width="1.3" stroke-linecap="butt"/>
    <line x1="{f(cx - dx + 0.35)}" y1="{f(cy - dy + 0.55)}" x2="{f(cx + dx + 0.35)}" y2="{f(cy + dy + 0.55)}"
          stroke="#cccccc" stroke-width="0.45" stroke-opacity="0.7"/>
  </g>"""


def screw_defs(gid, cx, cy, r):
    return f"""
    <linearGradient id="{gid}_rim" gradientUnits="userSpaceOnUse"
        x1="{f(cx - r)}" y1="{f(cy - r)}" x2="{f(cx + r)}" y2="{f(cy + r)}">
      <stop offset="0" stop-color="#d9d9d9"/><stop offset="1" stop-color="#4d4d4d"/>
    </linearGradient>
    <radialGradient id="{gid}_dome" gradientUnits="userSpaceOnUse"
        cx="{f(cx - r * 0.35)}" cy="{f(cy - r * 0.4)}" r="{f(r * 1.3)}">
      <stop offset="0" stop-color="#e6e6e6"/><stop offset="0.55" stop-color="#9e9e9e"/>
      <stop offset="1" stop-color="#606060"/>
    </radialGradient>"""


def bracket():
    """Collar, bracket cheeks with pivot bolt, and the base plate (rows 208..265)."""
    cx = SHAFT_CX
    defs = f"""
    <linearGradient id="collar" gradientUnits="userSpaceOnUse" x1="{f(cx - 13.5)}" y1="0" x2="{f(cx + 13.5)}" y2="0">
      <stop offset="0" stop-color="#595959"/><stop offset="0.28" stop-color="#cdcdcd"/>
      <stop offset="0.45" stop-color="#a1a1a1"/><stop offset="1" stop-color="#424242"/>
    </linearGradient>
    <linearGradient id="cheek" gradientUnits="userSpaceOnUse" x1="0" y1="214" x2="0" y2="244">
      <stop offset="0" stop-color="#a8a8a8"/><stop offset="1" stop-color="#707070"/>
    </linearGradient>
    <linearGradient id="cheek_side" gradientUnits="userSpaceOnUse" x1="14" y1="0" x2="71" y2="0">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.18"/>
      <stop offset="0.5" stop-color="#ffffff" stop-opacity="0"/>
      <stop offset="1" stop-color="#101010" stop-opacity="0.25"/>
    </linearGradient>
    <linearGradient id="plate" gradientUnits="userSpaceOnUse" x1="0" y1="243" x2="0" y2="266">
      <stop offset="0" stop-color="#c6c6c6"/><stop offset="0.12" stop-color="#a2a2a2"/>
      <stop offset="1" stop-color="#626262"/>
    </linearGradient>
    <linearGradient id="plate_side" gradientUnits="userSpaceOnUse" x1="5" y1="0" x2="81" y2="0">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.16"/>
      <stop offset="0.4" stop-color="#ffffff" stop-opacity="0"/>
      <stop offset="1" stop-color="#101010" stop-opacity="0.22"/>
    </linearGradient>
    <radialGradient id="bolt" gradientUnits="userSpaceOnUse" cx="{f(cx - 3)}" cy="225" r="11">
      <stop offset="0" stop-color="#e2e2e2"/><stop offset="0.6" stop-color="#929292"/>
      <stop offset="1" stop-color="#595959"/>
    </radialGradient>"""
    defs += screw_defs("s1", 13.5, 254.5, 5.2) + screw_defs("s2", 71.5, 254.5, 5.2)
    defs += screw_defs("r1", 24.5, 236.5, 2.4) + screw_defs("r2", 60.5, 236.5, 2.4)

    hexagon = " ".join(
        f"{f(cx + 7.2 * math.cos(math.radians(30 + 60 * k)))},{f(228 + 7.2 * math.sin(math.radians(30 + 60 * k)))}"
        for k in range(6))
    body = f"""
  <g id="bracket">
    <!-- cheeks of the bracket, a trapezoid carrying the pivot -->
    <path d="M22,216 L63,216 L71,244 L14,244 Z" fill="url(#cheek)"/>
    <path d="M22,216 L63,216 L71,244 L14,244 Z" fill="url(#cheek_side)"/>
    <path d="M22.4,216.5 L62.6,216.5" stroke="#d8d8d8" stroke-width="1"/>
    <path d="M14.6,243.5 L22.3,216.6" stroke="#c4c4c4" stroke-width="0.7" stroke-opacity="0.8"/>
    <path d="M70.4,243.5 L62.7,216.6" stroke="#404040" stroke-width="0.7" stroke-opacity="0.8"/>
    <!-- pivot bolt: washer and hex head -->
    <circle cx="{f(cx)}" cy="228" r="9.5" fill="#5e5e5e"/>
    <circle cx="{f(cx)}" cy="228" r="8.8" fill="url(#bolt)"/>
    <polygon points="{hexagon}" fill="url(#bolt)" stroke="#484848" stroke-width="0.7"/>
    <circle cx="{f(cx)}" cy="228" r="2.6" fill="#6e6e6e" stroke="#bcbcbc" stroke-width="0.5"/>
    {screw(24.5, 236.5, 2.4, 0, "r1").strip()}
    {screw(60.5, 236.5, 2.4, 0, "r2").strip()}
    <!-- collar where the shaft enters the bracket -->
    <path d="M{f(cx - 13.5)},210 Q{f(cx - 13.5)},208 {f(cx - 11.5)},208 L{f(cx + 11.5)},208
             Q{f(cx + 13.5)},208 {f(cx + 13.5)},210 L{f(cx + 13.5)},217 L{f(cx - 13.5)},217 Z" fill="url(#collar)"/>
    <rect x="{f(cx - 12.5)}" y="208.2" width="25" height="0.9" fill="#e5e5e5" fill-opacity="0.55"/>
    <rect x="{f(cx - 13.5)}" y="216" width="27" height="1" fill="#313131" fill-opacity="0.6"/>
    <!-- base plate -->
    <rect x="5" y="243" width="76" height="23" rx="3" ry="3" fill="url(#plate)"/>
    <rect x="5" y="243" width="76" height="23" rx="3" ry="3" fill="url(#plate_side)"/>
    <path d="M7.5,243.6 L78.5,243.6" stroke="#e9e9e9" stroke-width="0.9" stroke-opacity="0.8"/>
    <path d="M7.5,265.4 L78.5,265.4" stroke="#373737" stroke-width="0.8" stroke-opacity="0.8"/>
    {screw(13.5, 254.5, 5.2, 35, "s1").strip()}
    {screw(71.5, 254.5, 5.2, -20, "s2").strip()}
  </g>"""
    return defs, body


def grip(frame):
    """The black fluted grip and the red shaft below it."""
    name, (x0, x1, y0, y1), shaft_top, shaft_w, top_ry, bot_ry = frame
    cx = (x0 + x1) / 2
    rx = (x1 - x0) / 2
    defs = []
    parts = []

    # silhouette of the grip body: straight sides, elliptic ends
    if top_ry:
        top_cy = y0 + top_ry          # centre of the visible top face
        upper = f"M{f(x0)},{f(top_cy)} A{f(rx)},{f(top_ry)} 0 0 1 {f(x1)},{f(top_cy)}"
    else:
        dome = 5.0                    # side view from below: low dome, top face hidden
        top_cy = y0 + dome
        upper = f"M{f(x0)},{f(top_cy)} A{f(rx)},{f(dome)} 0 0 1 {f(x1)},{f(top_cy)}"
    bot_cy = y1 - bot_ry
    body = f"{upper} L{f(x1)},{f(bot_cy)} A{f(rx)},{f(bot_ry)} 0 0 1 {f(x0)},{f(bot_cy)} Z"

    defs.append(f"""
    <clipPath id="gripclip"><path d="{body}"/></clipPath>
    <linearGradient id="gripbody" gradientUnits="userSpaceOnUse" x1="{f(x0)}" y1="0" x2="{f(x1)}" y2="0">
      <stop offset="0" stop-color="#121212"/><stop offset="0.22" stop-color="#2c2c2c"/>
      <stop offset="0.34" stop-color="#3a3a3a"/><stop offset="0.5" stop-color="#1e1e1e"/>
      <stop offset="0.85" stop-color="#151515"/><stop offset="1" stop-color="#111111"/>
    </linearGradient>
    <linearGradient id="gripvert" gradientUnits="userSpaceOnUse" x1="0" y1="{f(y0)}" x2="0" y2="{f(y1)}">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.05"/>
      <stop offset="0.5" stop-color="#ffffff" stop-opacity="0"/>
      <stop offset="1" stop-color="#101010" stop-opacity="0.18"/>
    </linearGradient>""")
    parts.append(f'<path d="{body}" fill="url(#gripbody)"/>')

    # flutes: grooves seen round the cylinder, narrowing toward the edges
    flutes = []
    for k in range(FLUTES):
        phi = (k + 0.5) * 2 * math.pi / FLUTES - math.pi
        if abs(phi) >= math.pi / 2 - 0.05:
            continue
        c = math.cos(phi)
        x = cx + rx * math.sin(phi)
        gw = 2.3 * c                  # groove width on the picture
        shade = 0.35 + 0.65 * (1 - abs(phi + 0.5) / 2.1)   # lit from the upper left
        hi = int(0x30 + 0x2a * max(0.0, min(1.0, shade)))
        flutes.append(f'<rect x="{f(x - gw / 2)}" y="{f(y0)}" width="{f(gw)}" height="{f(y1 - y0)}" fill="#101010" fill-opacity="0.85"/>')
        flutes.append(f'<rect x="{f(x - gw / 2 - 0.9 * c)}" y="{f(y0)}" width="{f(0.9 * c)}" height="{f(y1 - y0)}" '
                      f'fill="#{hi:02x}{hi:02x}{hi:02x}" fill-opacity="0.9"/>')
    parts.append('<g clip-path="url(#gripclip)">\n      ' + "\n      ".join(flutes) +
                 f'\n      <rect x="{f(x0)}" y="{f(y0)}" width="{f(x1 - x0)}" height="{f(y1 - y0)}" fill="url(#gripvert)"/>\n    </g>')

    if top_ry:
        # the rounded top face, lit from the upper left, with a bevelled edge
        defs.append(f"""
    <radialGradient id="topface" gradientUnits="userSpaceOnUse" cx="{f(cx - rx * 0.3)}" cy="{f(top_cy - top_ry * 0.3)}"
        r="{f(rx * 1.1)}" gradientTransform="translate({f(cx - rx * 0.3)} {f(top_cy - top_ry * 0.3)}) scale(1 {f(top_ry / rx)}) translate({f(-(cx - rx * 0.3))} {f(-(top_cy - top_ry * 0.3))})">
      <stop offset="0" stop-color="#5c5c5c"/><stop offset="0.35" stop-color="#383838"/>
      <stop offset="0.8" stop-color="#222222"/><stop offset="1" stop-color="#1a1a1a"/>
    </radialGradient>
    <linearGradient id="topedge" gradientUnits="userSpaceOnUse" x1="{f(x0)}" y1="{f(y0)}" x2="{f(x1)}" y2="{f(y0 + 2 * top_ry)}">
      <stop offset="0" stop-color="#6a6a6a"/><stop offset="0.5" stop-color="#3a3a3a"/>
      <stop offset="1" stop-color="#1a1a1a"/>
    </linearGradient>""")
        parts.append(f'<ellipse cx="{f(cx)}" cy="{f(top_cy)}" rx="{f(rx)}" ry="{f(top_ry)}" fill="#141414"/>')
        parts.append(f'<ellipse cx="{f(cx)}" cy="{f(top_cy)}" rx="{f(rx - 0.6)}" ry="{f(top_ry - 0.6)}" '
                     f'fill="url(#topface)" stroke="url(#topedge)" stroke-width="1.1"/>')
        # chamfer along the near edge of the top face, catching the light
        parts.append(f'<path d="M{f(x0 + 1.2)},{f(top_cy + 0.3)} A{f(rx - 1.2)},{f(top_ry - 1.0)} 0 0 0 {f(x1 - 1.2)},{f(top_cy + 0.3)}" '
                     f'fill="none" stroke="url(#chamfer)" stroke-width="0.9"/>')
        defs.append(f"""
    <linearGradient id="chamfer" gradientUnits="userSpaceOnUse" x1="{f(x0)}" y1="0" x2="{f(x1)}" y2="0">
      <stop offset="0" stop-color="#5a5a5a" stop-opacity="0.2"/><stop offset="0.3" stop-color="#7a7a7a"/>
      <stop offset="1" stop-color="#3a3a3a" stop-opacity="0.2"/>
    </linearGradient>""")
    else:
        # seen from below: the grip's bottom face shows round the shaft
        defs.append(f"""
    <radialGradient id="botface" gradientUnits="userSpaceOnUse" cx="{f(cx)}" cy="{f(bot_cy)}" r="{f(rx)}"
        gradientTransform="translate({f(cx)} {f(bot_cy)}) scale(1 {f(bot_ry / rx)}) translate({f(-cx)} {f(-bot_cy)})">
      <stop offset="0" stop-color="#101010"/><stop offset="0.7" stop-color="#1a1a1a"/>
      <stop offset="1" stop-color="#262626"/>
    </radialGradient>""")
        parts.append(f'<ellipse cx="{f(cx)}" cy="{f(bot_cy)}" rx="{f(rx)}" ry="{f(bot_ry)}" fill="url(#botface)"/>')
        parts.append(f'<path d="M{f(x0 + 0.6)},{f(bot_cy)} A{f(rx - 0.6)},{f(bot_ry - 0.6)} 0 0 1 {f(x1 - 0.6)},{f(bot_cy)}" '
                     f'fill="none" stroke="#3c3c3c" stroke-width="0.9"/>')

    # red shaft, from its ferrule (or its seat in the bottom face) down into the collar
    sx0, sx1 = SHAFT_CX - shaft_w / 2, SHAFT_CX + shaft_w / 2
    fer_w = shaft_w + 5
    fx0, fx1 = SHAFT_CX - fer_w / 2, SHAFT_CX + fer_w / 2
    defs.append(f"""
    <linearGradient id="shaft" gradientUnits="userSpaceOnUse" x1="{f(sx0)}" y1="0" x2="{f(sx1)}" y2="0">
      <stop offset="0" stop-color="#5a0d0b"/><stop offset="0.2" stop-color="#b0241c"/>
      <stop offset="0.34" stop-color="#e0685a"/><stop offset="0.5" stop-color="#c02a20"/>
      <stop offset="0.85" stop-color="#8a1812"/><stop offset="1" stop-color="#4e0b09"/>
    </linearGradient>
    <linearGradient id="ferrule" gradientUnits="userSpaceOnUse" x1="{f(fx0)}" y1="0" x2="{f(fx1)}" y2="0">
      <stop offset="0" stop-color="#5e0e0c"/><stop offset="0.25" stop-color="#c03024"/>
      <stop offset="0.36" stop-color="#ec8070"/><stop offset="0.55" stop-color="#b82820"/>
      <stop offset="1" stop-color="#4a0a08"/>
    </linearGradient>
    <clipPath id="abovebracket"><rect x="0" y="0" width="{W}" height="{BRACKET_TOP}"/></clipPath>""")
    shaft = [f'<rect x="{f(sx0)}" y="{f(shaft_top + 3)}" width="{f(shaft_w)}" height="{f(BRACKET_TOP - shaft_top)}" fill="url(#shaft)"/>']
    if top_ry:
        # a ferrule ring binds the grip to the shaft; its flat top is the shaft's first row
        fh = 5
        shaft.append(f'<path d="M{f(fx0)},{f(shaft_top)} L{f(fx1)},{f(shaft_top)} L{f(fx1)},{f(shaft_top + fh - 1)} '
                     f'Q{f(fx1)},{f(shaft_top + fh)} {f(fx1 - 1.5)},{f(shaft_top + fh)} L{f(fx0 + 1.5)},{f(shaft_top + fh)} '
                     f'Q{f(fx0)},{f(shaft_top + fh)} {f(fx0)},{f(shaft_top + fh - 1)} Z" fill="url(#ferrule)"/>')
        shaft.append(f'<rect x="{f(fx0 + 0.5)}" y="{f(shaft_top + 0.15)}" width="{f(fer_w - 1)}" height="0.7" fill="#f4a294" fill-opacity="0.6"/>')
        shaft.append(f'<rect x="{f(sx0)}" y="{f(shaft_top + fh)}" width="{f(shaft_w)}" height="1.2" fill="#3a0806" fill-opacity="0.55"/>')
    else:
        # seat of the shaft in the grip's bottom face: an ellipse whose top is the first red row
        seat_ry = 4
        seat_cy = shaft_top + seat_ry
        shaft[0] = f'<rect x="{f(sx0)}" y="{f(seat_cy)}" width="{f(shaft_w)}" height="{f(BRACKET_TOP - seat_cy)}" fill="url(#shaft)"/>'
        shaft.append(f'<ellipse cx="{f(SHAFT_CX)}" cy="{f(seat_cy)}" rx="{f(fer_w / 2)}" ry="{seat_ry}" fill="url(#ferrule)"/>')
        shaft.append(f'<ellipse cx="{f(SHAFT_CX)}" cy="{f(seat_cy + 0.4)}" rx="{f(shaft_w / 2)}" ry="{f(seat_ry - 1.4)}" fill="url(#shaft)"/>')
    # a soft shadow on the shaft just below the grip
    shade_top = shaft_top + (5 if top_ry else 8)
    shaft.append(f'<rect x="{f(sx0)}" y="{f(shade_top)}" width="{f(shaft_w)}" height="6" fill="url(#shaftshade)"/>')
    defs.append(f"""
    <linearGradient id="shaftshade" gradientUnits="userSpaceOnUse" x1="0" y1="{f(shade_top)}" x2="0" y2="{f(shade_top + 6)}">
      <stop offset="0" stop-color="#200404" stop-opacity="0.5"/><stop offset="1" stop-color="#200404" stop-opacity="0"/>
    </linearGradient>""")
    parts.append('<g clip-path="url(#abovebracket)">\n      ' + "\n      ".join(shaft) + "\n    </g>")
    return "".join(defs), "\n    ".join(parts)


def finish_filter():
    """Posterises the drawing to LEVELS levels per channel and makes every pixel either
    opaque or empty (at half coverage, where the bitmap converter draws the line).

    The bitmap converter keeps up to 255 colours exactly and otherwise builds a palette
    from each picture's own colours. Kept under that limit, the four frames come out with
    exactly the colours drawn here, so the bracket rows stay identical in all four bitmaps.
    """
    def table(n):
        return " ".join(f(min(255, round((k + 0.5) * 256 / n)) / 255) for k in range(n))
    levels = table(LEVELS)
    return f"""
    <filter id="finish" filterUnits="userSpaceOnUse" x="0" y="0" width="{W}" height="{H}"
        color-interpolation-filters="sRGB">
      <feComponentTransfer>
        <feFuncR type="discrete" tableValues="{levels}"/>
        <feFuncG type="discrete" tableValues="{levels}"/>
        <feFuncB type="discrete" tableValues="{levels}"/>
        <feFuncA type="discrete" tableValues="0 1"/>
      </feComponentTransfer>
    </filter>"""


def svg(defs, body, comment):
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- {comment} -->
{svgkit.svg_open(W, H)}
  <defs>{finish_filter()}{defs}
  </defs>
  <g filter="url(#finish)">{body}
  </g>
</svg>
"""


def write_all(folder):
    with open(os.path.join(folder, "256_canvas.svg"), "w") as out:
        out.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- Flap lever canvas: nothing visible; it gives the gauge its 85 x 266 drawing area. -->
{svgkit.svg_open(W, H, empty=True)}
""")
    bdefs, bbody = bracket()
    for i, frame in enumerate(FRAMES):
        gdefs, gbody = grip(frame)
        _, (x0, x1, y0, y1), shaft_top, *_ = frame
        comment = (f"Flap lever, detent {i}: grip rows {y0}..{y1 - 1}, columns {x0}..{x1 - 1}; "
                   f"shaft from row {shaft_top}. Generated by lever.py.")
        # the shaft is drawn first so that the bracket, drawn last, is identical in every frame
        body = f"\n  <g id=\"lever\">\n    {gbody}\n  </g>{bbody}"
        with open(os.path.join(folder, frame[0] + ".svg"), "w") as out:
            out.write(svg(bdefs + gdefs, body, comment))


# ---- checking ------------------------------------------------------------

def render(svg_path, tmp):
    return svgkit.render(svg_path, W, H, tmp)


def is_red(p):
    return p[3] >= 128 and p[0] > 50 and p[0] > 2 * p[1] + 10


def is_dark(p):
    """A pixel of the near-black grip: dark and colourless."""
    return p[3] >= 128 and max(p[:3]) < 100 and max(p[:3]) - min(p[:3]) < 12


def check(folder):
    checks = svgkit.Checks()
    expect = checks.expect
    with tempfile.TemporaryDirectory() as tmp:
        canvas = render(os.path.join(folder, "256_canvas.svg"), tmp)
        expect(all(p[3] == 0 for row in canvas for p in row), "canvas: every pixel transparent")
        bracket_rows = None
        widths = []
        for i, frame in enumerate(FRAMES):
            name, (x0, x1, y0, y1), shaft_top, shaft_w, *_ = frame
            img = render(os.path.join(folder, name + ".svg"), tmp)
            tag = f"frame {i}"
            expect(all(p[3] == 0 for row in img[:y0] for p in row), f"{tag}: nothing above row {y0}")
            expect(any(p[3] >= 128 for p in img[y0]), f"{tag}: grip reaches row {y0}")
            mid = (y0 + shaft_top) // 2
            cols = [x for x, p in enumerate(img[mid]) if p[3] > 0]
            expect(cols and cols[0] == x0 and cols[-1] == x1 - 1,
                   f"{tag}: grip columns {x0}..{x1 - 1} at row {mid}, got {cols[:1]}..{cols[-1:]}")
            red_rows = [y for y in range(BRACKET_TOP) if any(is_red(p) for p in img[y])]
            expect(red_rows and red_rows[0] == shaft_top, f"{tag}: first shaft row {shaft_top}, got {red_rows[:1]}")
            grip_rows = [y for y in range(y0, BRACKET_TOP)
                         if any(is_dark(p) for p in img[y][x0:x1])]
            expect(grip_rows and grip_rows[-1] == y1 - 1, f"{tag}: last grip row {y1 - 1}, got {grip_rows[-1:]}")
            expect(all(is_red(img[y][int(SHAFT_CX)]) for y in range(y1 + 1, BRACKET_TOP)),
                   f"{tag}: red shaft runs from the grip down to the bracket")
            widths.append(sum(1 for p in img[BRACKET_TOP - 10] if is_red(p)))
            expect(all(p[:3] != (0, 0, 0) for row in img for p in row if p[3] == 255), f"{tag}: no opaque pure black")
            expect(all(p[3] in (0, 255) for row in img for p in row), f"{tag}: every pixel opaque or empty")
            colours = len({p[:3] for row in img for p in row if p[3] == 255})
            expect(colours <= 255, f"{tag}: {colours} colours, more than a bitmap keeps exactly")
            rows = img[BRACKET_TOP:]
            if bracket_rows is None:
                bracket_rows = rows
                expect(any(p[3] > 0 for p in img[BRACKET_TOP]) and any(p[3] > 0 for p in img[H - 1]),
                       "bracket spans rows 208..265")
            expect(rows == bracket_rows, f"{tag}: rows {BRACKET_TOP}..{H - 1} identical to frame 0")
        expect(widths[3] > max(widths[:3]), f"frame 3's shaft is wider than the others (red widths {widths})")
    return checks.report()


if __name__ == "__main__":
    svgkit.write_or_check(__file__, write_all, check)
