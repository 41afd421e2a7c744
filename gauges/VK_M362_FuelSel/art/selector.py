#!/usr/bin/env python3
"""Draws the fuel tank selector artwork: the placard (256, 256 x 301) and the
three handle frames (4352 closed, 4353 left tank, 4354 right tank; 256 x 256).

Run it in this folder to rewrite the SVGs; run it with --check to render them
with rsvg-convert and verify the geometry the gauge relies on.

The handle icon is placed at (-5, 28) on the placard, so icon point (x, y)
falls on placard point (x - 5, y + 28). The handle is drawn once, about its
hub centre, and each frame places that one drawing with a transform: upright
for the left tank, turned 50 degrees to the left for "closed", and the mirror
image of that for the right tank.

The legends are the DejaVu Sans glyph outlines, read from the installed font
files and scaled so that their ink fills the boxes below exactly; the SVGs
therefore carry paths, not text, and do not depend on the font at build time.
One SVG unit is one pixel; pixel (x, y) covers [x, x+1) x [y, y+1).
"""

import math
import os
import struct
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tools" / "artwork"))
import svgkit  # noqa: E402

PLACARD_W, PLACARD_H = 256, 301
ICON_W, ICON_H = 256, 256
ICON_POS = (-5, 28)

DIAL_C, DIAL_R = (125.0, 100.0), 90.0      # columns 35..214, rows 10..189
RIM_W = 8.0
FACE, RIM, SEGMENT = "#505050", "#9c9c9c", "#141414"   # (80,80,80), (156,156,156), (20,20,20)
LEGEND = "#d4d4d4"
SEGMENT_TOP = 145.0                          # the near-black segment covers rows 145 and below
BOSS_C, BOSS_R = (127.5, 145.5), 24.5        # centre of pixel (127, 145); top edge at row 121
SCREWS = [((42.5, 23.5), 9.5, 30), ((210.5, 22.5), 9.5, -55), ((42.5, 180.5), 9.5, 75), ((210.5, 180.5), 9.5, 10)]

# legend boxes as pixel edges: x0, y0, x1, y1 (columns x0..x1-1, rows y0..y1-1)
BENZINA_BOX = (98, 37, 153, 48)
S_BOX = (126, 61, 139, 77)
D_BOX = (174, 89, 187, 105)
CHIUSO_BOX = (54, 77, 94, 127)

HUB = (BOSS_C[0] - ICON_POS[0], BOSS_C[1] - ICON_POS[1])   # (132.5, 117.5): icon pixel (132, 117)
CLOSED_TURN = 50.0                           # degrees left of upright
TIP_LEN = 61.0                               # hub centre to the point of the tip
GRIP_LEN = 283.0 - BOSS_C[1]                 # hub centre to the end of the cap: last row 282 upright
FRAMES = [("4352_closed", -CLOSED_TURN, False), ("4353_left", 0.0, False), ("4354_right", -CLOSED_TURN, True)]

FONT_DIR = "/usr/share/fonts/truetype/dejavu"


f = svgkit.Pen(places=3).num


# ---- glyph outlines from a TrueType file --------------------------------

class Font:
    """Just enough of a TrueType reader to get simple glyph outlines and advances."""

    def __init__(self, path):
        d = self.data = open(path, "rb").read()
        self.tables = {}
        for i in range(struct.unpack(">H", d[4:6])[0]):
            tag, _, off, length = struct.unpack(">4sIII", d[12 + 16 * i:28 + 16 * i])
            self.tables[tag.decode()] = off
        head = self.tables["head"]
        self.units_per_em = struct.unpack(">H", d[head + 18:head + 20])[0]
        long_loca = struct.unpack(">h", d[head + 50:head + 52])[0] == 1
        num_glyphs = struct.unpack(">H", d[self.tables["maxp"] + 4:self.tables["maxp"] + 6])[0]
        loca = self.tables["loca"]
        if long_loca:
            self.loca = struct.unpack(f">{num_glyphs + 1}I", d[loca:loca + 4 * (num_glyphs + 1)])
        else:
            self.loca = [2 * v for v in struct.unpack(f">{num_glyphs + 1}H", d[loca:loca + 2 * (num_glyphs + 1)])]
        hhea = self.tables["hhea"]
        self.num_hmetrics = struct.unpack(">H", d[hhea + 34:hhea + 36])[0]
        self.cmap = self._read_cmap()

    def _read_cmap(self):
        d, base = self.data, self.tables["cmap"]
        for i in range(struct.unpack(">H", d[base + 2:base + 4])[0]):
            platform, encoding, off = struct.unpack(">HHI", d[base + 4 + 8 * i:base + 12 + 8 * i])
            sub = base + off
            if platform == 3 and encoding == 1 and struct.unpack(">H", d[sub:sub + 2])[0] == 4:
                n = struct.unpack(">H", d[sub + 6:sub + 8])[0] // 2
                ends = struct.unpack(f">{n}H", d[sub + 14:sub + 14 + 2 * n])
                starts = struct.unpack(f">{n}H", d[sub + 16 + 2 * n:sub + 16 + 4 * n])
                deltas = struct.unpack(f">{n}h", d[sub + 16 + 4 * n:sub + 16 + 6 * n])
                ro_pos = sub + 16 + 6 * n
                offsets = struct.unpack(f">{n}H", d[ro_pos:ro_pos + 2 * n])
                table = {}
                for k in range(n):
                    for ch in range(starts[k], ends[k] + 1):
                        if ch == 0xFFFF:
                            continue
                        if offsets[k] == 0:
                            g = (ch + deltas[k]) & 0xFFFF
                        else:
                            p = ro_pos + 2 * k + offsets[k] + 2 * (ch - starts[k])
                            g = struct.unpack(">H", d[p:p + 2])[0]
                            g = (g + deltas[k]) & 0xFFFF if g else 0
                        table[ch] = g
                return table
        raise ValueError("no Unicode BMP cmap")

    def advance(self, glyph):
        hmtx = self.tables["hmtx"] + 4 * min(glyph, self.num_hmetrics - 1)
        return struct.unpack(">H", self.data[hmtx:hmtx + 2])[0]

    def contours(self, glyph):
        """Contours as lists of (x, y, on_curve) in font units."""
        d = self.data
        start = self.tables["glyf"] + self.loca[glyph]
        if self.loca[glyph] == self.loca[glyph + 1]:
            return []
        n = struct.unpack(">h", d[start:start + 2])[0]
        if n < 0:
            raise ValueError("composite glyphs are not needed for these legends")
        ends = struct.unpack(f">{n}H", d[start + 10:start + 10 + 2 * n])
        pos = start + 10 + 2 * n
        pos += 2 + struct.unpack(">H", d[pos:pos + 2])[0]
        count = ends[-1] + 1
        flags = []
        while len(flags) < count:
            fl = d[pos]
            pos += 1
            flags.append(fl)
            if fl & 8:
                flags.extend([fl] * d[pos])
                pos += 1
        coords = []
        for short_bit, same_bit in ((2, 16), (4, 32)):
            v, vals = 0, []
            for fl in flags:
                if fl & short_bit:
                    dv = d[pos]
                    pos += 1
                    v += dv if fl & same_bit else -dv
                elif not fl & same_bit:
                    v += struct.unpack(">h", d[pos:pos + 2])[0]
                    pos += 2
                vals.append(v)
            coords.append(vals)
        pts = [(x, y, bool(fl & 1)) for x, y, fl in zip(coords[0], coords[1], flags)]
        out, first = [], 0
        for e in ends:
            out.append(pts[first:e + 1])
            first = e + 1
        return out


def text_outline(font, text):
    """Quadratic outline of a line of text: contours of ('M'|'Q'|'L', points) in font units, y up."""
    pen, result = 0, []
    for ch in text:
        g = font.cmap[ord(ch)]
        for contour in font.contours(g):
            pts = [(x + pen, y, on) for x, y, on in contour]
            # start on an on-curve point (or the midpoint of two off-curve ones)
            k = next((i for i, p in enumerate(pts) if p[2]), None)
            if k is None:
                a, b = pts[0], pts[1]
                pts = [((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, True)] + pts[1:] + pts[:1]
            else:
                pts = pts[k:] + pts[:k]
            segs, cur = [("M", [pts[0][:2]])], pts[0][:2]
            ctrl = None
            for x, y, on in pts[1:] + [pts[0]]:
                if on:
                    segs.append(("Q", [ctrl, (x, y)]) if ctrl else ("L", [(x, y)]))
                    ctrl = None
                else:
                    if ctrl:
                        mid = ((ctrl[0] + x) / 2, (ctrl[1] + y) / 2)
                        segs.append(("Q", [ctrl, mid]))
                    ctrl = (x, y)
                cur = (x, y)
            del cur
            result.append(segs)
        pen += font.advance(g)
    return result


def map_outline(outline, fn):
    return [[(kind, [fn(p) for p in pts]) for kind, pts in segs] for segs in outline]


def outline_bbox(outline):
    """Exact bounding box of the ink (quadratic extremes included)."""
    xs, ys = [], []
    for segs in outline:
        cur = None
        for kind, pts in segs:
            if kind == "Q":
                (cx, cy), (ex, ey) = pts
                for a, b, c, acc in ((cur[0], cx, ex, xs), (cur[1], cy, ey, ys)):
                    den = a - 2 * b + c
                    if den:
                        t = (a - b) / den
                        if 0 < t < 1:
                            acc.append((1 - t) ** 2 * a + 2 * t * (1 - t) * b + t * t * c)
            cur = pts[-1]
            xs.append(cur[0])
            ys.append(cur[1])
    return min(xs), min(ys), max(xs), max(ys)


def outline_path(outline):
    out = []
    for segs in outline:
        for kind, pts in segs:
            out.append(kind + " ".join(f"{f(x)},{f(y)}" for x, y in pts))
        out.append("Z")
    return "".join(out)


def fit_box(outline, box):
    """Scale (separately in x and y) and move an outline so that its ink fills box."""
    x0, y0, x1, y1 = outline_bbox(outline)
    bx0, by0, bx1, by1 = box
    sx, sy = (bx1 - bx0) / (x1 - x0), (by1 - by0) / (y1 - y0)
    # font y runs upward: the ink's top (y1) goes to the box top
    return map_outline(outline, lambda p: (bx0 + (p[0] - x0) * sx, by0 + (y1 - p[1]) * sy))


def fit_rotated(outline, box):
    """Turn a line of text to rise toward the upper right and scale it uniformly so
    that the bounding box of its ink is exactly box."""
    bx0, by0, bx1, by1 = box
    want_w, want_h = bx1 - bx0, by1 - by0

    def turned(theta, scale=1.0):
        c, s = math.cos(theta), math.sin(theta)
        # font coordinates are y-up; a positive theta turns the baseline counter-clockwise
        return map_outline(outline, lambda p: (scale * (p[0] * c - p[1] * s), -scale * (p[0] * s + p[1] * c)))

    def aspect(theta):
        x0, y0, x1, y1 = outline_bbox(turned(theta))
        return (y1 - y0) / (x1 - x0)

    lo, hi = math.radians(20), math.radians(80)        # aspect grows with theta here
    for _ in range(60):
        mid = (lo + hi) / 2
        if aspect(mid) < want_h / want_w:
            lo = mid
        else:
            hi = mid
    theta = (lo + hi) / 2
    x0, y0, x1, y1 = outline_bbox(turned(theta))
    scale = want_w / (x1 - x0)
    placed = turned(theta, scale)
    x0, y0, _, _ = outline_bbox(placed)
    return map_outline(placed, lambda p: (p[0] - x0 + bx0, p[1] - y0 + by0)), math.degrees(theta), scale


# ---- placard -------------------------------------------------------------

def screw(c, r, slot_deg, gid):
    cx, cy = c
    a = math.radians(slot_deg)
    dx, dy = math.cos(a) * (r - 1.6), math.sin(a) * (r - 1.6)
    defs = f"""
    <linearGradient id="{gid}_rim" gradientUnits="userSpaceOnUse" x1="{f(cx - r)}" y1="{f(cy - r)}" x2="{f(cx + r)}" y2="{f(cy + r)}">
      <stop offset="0" stop-color="#d8dadc"/><stop offset="1" stop-color="#484a4c"/>
    </linearGradient>
    <radialGradient id="{gid}_dome" gradientUnits="userSpaceOnUse" cx="{f(cx - r * 0.35)}" cy="{f(cy - r * 0.4)}" r="{f(r * 1.35)}">
      <stop offset="0" stop-color="#eceef0"/><stop offset="0.5" stop-color="#a4a8ac"/>
      <stop offset="1" stop-color="#5e6266"/>
    </radialGradient>"""
    body = f"""
  <g>
    <circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r)}" fill="#2c2e30"/>
    <circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r - 0.8)}" fill="url(#{gid}_rim)"/>
    <circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r - 2.0)}" fill="url(#{gid}_dome)"/>
    <line x1="{f(cx - dx)}" y1="{f(cy - dy)}" x2="{f(cx + dx)}" y2="{f(cy + dy)}" stroke="#26282a" stroke-width="2.2"/>
    <line x1="{f(cx - dx - 1.1 * math.sin(a))}" y1="{f(cy - dy + 1.1 * math.cos(a))}"
          x2="{f(cx + dx - 1.1 * math.sin(a))}" y2="{f(cy + dy + 1.1 * math.cos(a))}"
          stroke="#dcdfe2" stroke-width="0.6" stroke-opacity="0.55"/>
  </g>"""
    return defs, body


def placard(fonts):
    cx, cy = DIAL_C
    face_r = DIAL_R - RIM_W
    half = math.sqrt(face_r ** 2 - (SEGMENT_TOP - cy) ** 2)
    segment = (f"M{f(cx - half)},{f(SEGMENT_TOP)} L{f(cx + half)},{f(SEGMENT_TOP)} "
               f"A{f(face_r)},{f(face_r)} 0 0 1 {f(cx - half)},{f(SEGMENT_TOP)} Z")

    bold, cond = fonts
    benzina = fit_box(text_outline(cond, "BENZINA"), BENZINA_BOX)
    s_leg = fit_box(text_outline(bold, "S"), S_BOX)
    d_leg = fit_box(text_outline(bold, "D"), D_BOX)
    chiuso, chiuso_deg, _ = fit_rotated(text_outline(bold, "CHIUSO"), CHIUSO_BOX)

    defs = f"""
    <linearGradient id="rimlight" gradientUnits="userSpaceOnUse" x1="{f(cx - 64)}" y1="{f(cy - 64)}" x2="{f(cx + 64)}" y2="{f(cy + 64)}">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.7"/><stop offset="0.5" stop-color="#ffffff" stop-opacity="0"/>
      <stop offset="0.5" stop-color="#202020" stop-opacity="0"/><stop offset="1" stop-color="#202020" stop-opacity="0.6"/>
    </linearGradient>
    <linearGradient id="rimshade" gradientUnits="userSpaceOnUse" x1="{f(cx - 64)}" y1="{f(cy - 64)}" x2="{f(cx + 64)}" y2="{f(cy + 64)}">
      <stop offset="0" stop-color="#202020" stop-opacity="0.55"/><stop offset="0.5" stop-color="#202020" stop-opacity="0"/>
      <stop offset="0.5" stop-color="#ffffff" stop-opacity="0"/><stop offset="1" stop-color="#ffffff" stop-opacity="0.45"/>
    </linearGradient>
    <linearGradient id="bossedge" gradientUnits="userSpaceOnUse" x1="{f(BOSS_C[0] - BOSS_R)}" y1="{f(BOSS_C[1] - BOSS_R)}"
        x2="{f(BOSS_C[0] + BOSS_R)}" y2="{f(BOSS_C[1])}">
      <stop offset="0" stop-color="#5a5a5a"/><stop offset="0.45" stop-color="#3a3a3a"/><stop offset="1" stop-color="#1c1c1c"/>
    </linearGradient>"""
    screws = [screw(c, r, a, f"sc{i}") for i, (c, r, a) in enumerate(SCREWS)]
    defs += "".join(d for d, _ in screws)

    body = f"""
  <!-- dial: light grey rim round a dark grey face -->
  <circle cx="{f(cx)}" cy="{f(cy)}" r="{f(DIAL_R)}" fill="{RIM}"/>
  <circle cx="{f(cx)}" cy="{f(cy)}" r="{f(DIAL_R - 0.6)}" fill="none" stroke="url(#rimlight)" stroke-width="1.2"/>
  <circle cx="{f(cx)}" cy="{f(cy)}" r="{f(face_r)}" fill="{FACE}"/>
  <circle cx="{f(cx)}" cy="{f(cy)}" r="{f(face_r + 0.6)}" fill="none" stroke="url(#rimshade)" stroke-width="1.2"/>
  <circle cx="{f(cx)}" cy="{f(cy)}" r="{f(face_r - 0.7)}" fill="none" stroke="#3c3c3c" stroke-opacity="0.6" stroke-width="1.4"/>
  <!-- near-black segment across the lower dial and the boss that seats the handle's hub -->
  <path d="{segment}" fill="{SEGMENT}"/>
  <path d="M{f(cx - half + 1)},{f(SEGMENT_TOP + 0.4)} L{f(cx + half - 1)},{f(SEGMENT_TOP + 0.4)}" stroke="#2a2a2a" stroke-width="0.8"/>
  <circle cx="{f(BOSS_C[0])}" cy="{f(BOSS_C[1])}" r="{f(BOSS_R)}" fill="{SEGMENT}"/>
  <path d="M{f(BOSS_C[0] - BOSS_R + 0.6)},{f(BOSS_C[1])} A{f(BOSS_R - 0.6)},{f(BOSS_R - 0.6)} 0 0 1 {f(BOSS_C[0] + BOSS_R - 0.6)},{f(BOSS_C[1])}"
        fill="none" stroke="url(#bossedge)" stroke-width="1.2"/>
  <!-- legends -->
  <g fill="{LEGEND}">
    <path d="{outline_path(benzina)}"/>
    <path d="{outline_path(s_leg)}"/>
    <path d="{outline_path(d_leg)}"/>
    <!-- CHIUSO rises at {chiuso_deg:.1f} degrees -->
    <path d="{outline_path(chiuso)}"/>
  </g>
  <!-- fixing screws -->""" + "".join(b for _, b in screws)
    return defs, body


# ---- handle ----------------------------------------------------------------

def handle():
    """The handle about its hub centre (0, 0): tip toward -y, grip toward +y."""
    # parallel sides on whole-pixel edges keep the upright grip's outline straight
    grip_w0 = grip_w1 = 17.0
    cap_len = 15.0
    cap_r = grip_w1 / 2
    g_start, g_end = 12.0, GRIP_LEN - cap_len
    tip_w = 17.0
    defs = f"""
    <linearGradient id="grip" gradientUnits="userSpaceOnUse" x1="{f(-grip_w1 / 2)}" y1="0" x2="{f(grip_w1 / 2)}" y2="0">
      <stop offset="0" stop-color="#6e5230"/><stop offset="0.18" stop-color="#b89464"/>
      <stop offset="0.34" stop-color="#e2c898"/><stop offset="0.55" stop-color="#c6a270"/>
      <stop offset="0.85" stop-color="#93703f"/><stop offset="1" stop-color="#5e4424"/>
    </linearGradient>
    <linearGradient id="grain" gradientUnits="userSpaceOnUse" x1="0" y1="{f(g_start)}" x2="0" y2="{f(g_end)}">
      <stop offset="0" stop-color="#3a2812" stop-opacity="0.25"/><stop offset="0.15" stop-color="#3a2812" stop-opacity="0"/>
      <stop offset="0.9" stop-color="#3a2812" stop-opacity="0"/><stop offset="1" stop-color="#3a2812" stop-opacity="0.2"/>
    </linearGradient>
    <linearGradient id="cap" gradientUnits="userSpaceOnUse" x1="{f(-cap_r)}" y1="0" x2="{f(cap_r)}" y2="0">
      <stop offset="0" stop-color="#4e5256"/><stop offset="0.22" stop-color="#a8acb0"/>
      <stop offset="0.36" stop-color="#e6e8ea"/><stop offset="0.6" stop-color="#9a9ea2"/>
      <stop offset="1" stop-color="#44484c"/>
    </linearGradient>
    <linearGradient id="tipl" gradientUnits="userSpaceOnUse" x1="{f(-tip_w / 2)}" y1="0" x2="0" y2="0">
      <stop offset="0" stop-color="#d8d0bc"/><stop offset="1" stop-color="#fbf7ec"/>
    </linearGradient>
    <linearGradient id="tipr" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="{f(tip_w / 2)}" y2="0">
      <stop offset="0" stop-color="#d6cfbd"/><stop offset="1" stop-color="#aaa290"/>
    </linearGradient>
    <radialGradient id="hubrim" gradientUnits="userSpaceOnUse" cx="-6" cy="-7" r="26">
      <stop offset="0" stop-color="#f0675a"/><stop offset="0.45" stop-color="#c0281e"/>
      <stop offset="1" stop-color="#6a0e0a"/>
    </radialGradient>
    <radialGradient id="hubface" gradientUnits="userSpaceOnUse" cx="-4" cy="-5" r="18">
      <stop offset="0" stop-color="#ffffff"/><stop offset="0.6" stop-color="#efefec"/>
      <stop offset="1" stop-color="#c4c4c0"/>
    </radialGradient>"""
    w0, w1 = grip_w0 / 2, grip_w1 / 2
    grip = (f"M{f(-w0)},{f(g_start)} L{f(w0)},{f(g_start)} L{f(w1)},{f(g_end)} L{f(-w1)},{f(g_end)} Z")
    cap = (f"M{f(-w1)},{f(g_end - 1)} L{f(w1)},{f(g_end - 1)} L{f(w1)},{f(GRIP_LEN - cap_r)} "
           f"A{f(cap_r)},{f(cap_r)} 0 0 1 {f(-w1)},{f(GRIP_LEN - cap_r)} Z")
    t = tip_w / 2
    tip_base = -12.0
    body = f"""
    <!-- tan grip with a grey end cap -->
    <path d="{grip}" fill="url(#grip)"/>
    <path d="{grip}" fill="url(#grain)"/>
    <path d="M{f(-w0 + 3.2)},{f(g_start + 2)} L{f(-w1 + 3.6)},{f(g_end - 2)}" stroke="#f4e2bc" stroke-opacity="0.45" stroke-width="1"/>
    <path d="{cap}" fill="url(#cap)"/>
    <rect x="{f(-w1)}" y="{f(g_end - 1)}" width="{f(grip_w1)}" height="1.2" fill="#2e3034" fill-opacity="0.55"/>
    <rect x="{f(-w1 + 0.5)}" y="{f(g_end + 2.5)}" width="{f(grip_w1 - 1)}" height="0.8" fill="#f0f2f4" fill-opacity="0.35"/>
    <!-- pale pointed tip, two facets on either side of a ridge -->
    <path d="M{f(-t)},{f(tip_base)} L0,{f(-TIP_LEN)} L0,{f(tip_base + 2)} Z" fill="url(#tipl)"/>
    <path d="M{f(t)},{f(tip_base)} L0,{f(-TIP_LEN)} L0,{f(tip_base + 2)} Z" fill="url(#tipr)"/>
    <path d="M0,{f(-TIP_LEN + 3)} L0,{f(tip_base)}" stroke="#ffffff" stroke-opacity="0.5" stroke-width="0.6"/>
    <!-- hub: red rim, white centre -->
    <circle cx="0" cy="0" r="19" fill="url(#hubrim)"/>
    <circle cx="0" cy="0" r="18.4" fill="none" stroke="#f48a7c" stroke-opacity="0.35" stroke-width="0.8"/>
    <circle cx="0" cy="0" r="13.6" fill="#5e0c08" fill-opacity="0.6"/>
    <circle cx="0" cy="0" r="13" fill="url(#hubface)"/>
    <circle cx="0" cy="0" r="2.2" fill="#d0d0cc" stroke="#b0b0ac" stroke-width="0.5"/>"""
    return defs, body


def frame_transform(turn_deg, mirrored):
    hx, hy = HUB
    t = f"translate({f(hx)} {f(hy)})"
    if mirrored:
        t += " scale(-1 1)"
    if turn_deg:
        t += f" rotate({f(turn_deg)})"
    return t


def write_all(folder):
    fonts = (Font(os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf")),
             Font(os.path.join(FONT_DIR, "DejaVuSansCondensed-Bold.ttf")))
    pdefs, pbody = placard(fonts)
    with open(os.path.join(folder, "256_placard.svg"), "w") as out:
        out.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- Fuel tank selector placard. Generated by selector.py; rows 190..300 stay empty for the handle's grip. -->
{svgkit.svg_open(PLACARD_W, PLACARD_H)}
  <defs>{pdefs}
  </defs>{pbody}
</svg>
""")
    hdefs, hbody = handle()
    for name, turn, mirrored in FRAMES:
        what = {"4352_closed": "closed (CHIUSO)", "4353_left": "left tank (S)", "4354_right": "right tank (D)"}[name]
        with open(os.path.join(folder, name + ".svg"), "w") as out:
            out.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- Fuel tank selector handle, {what}. Hub centre at icon point ({f(HUB[0])}, {f(HUB[1])}). Generated by selector.py. -->
{svgkit.svg_open(ICON_W, ICON_H)}
  <defs>{hdefs}
  </defs>
  <g transform="{frame_transform(turn, mirrored)}">{hbody}
  </g>
</svg>
""")


# ---- checking ------------------------------------------------------------

def ink_box(img, pred, x0, y0, x1, y1):
    """Bounding box (x0, y0, x1, y1 as pixel edges) of the pixels in a region that satisfy pred."""
    pts = [(x, y) for y in range(y0, y1) for x in range(x0, x1) if pred(img[y][x])]
    if not pts:
        return None
    return (min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts) + 1, max(p[1] for p in pts) + 1)


def check(folder):
    checks = svgkit.Checks()
    expect = checks.expect
    render = svgkit.render
    with tempfile.TemporaryDirectory() as tmp:
        pl = render(os.path.join(folder, "256_placard.svg"), PLACARD_W, PLACARD_H, tmp)
        expect(all(p[3] == 0 for row in pl[190:] for p in row), "placard: rows 190..300 empty")
        across = [x for x, p in enumerate(pl[100]) if p[3] >= 128]
        down = [y for y in range(PLACARD_H) if pl[y][125][3] >= 128]
        expect((across[0], across[-1], down[0], down[-1]) == (35, 214, 10, 189),
               f"placard: dial covers columns 35..214, rows 10..189 (got {across[0]}..{across[-1]}, {down[0]}..{down[-1]})")
        expect(pl[100][125][:3] == (80, 80, 80), f"placard: face (80,80,80), got {pl[100][125]}")
        expect(pl[100][39][:3] == (156, 156, 156), f"placard: rim (156,156,156), got {pl[100][39]}")
        expect(all(pl[y][x][:3] == (20, 20, 20) for x, y in ((90, 150), (160, 170), (127, 125), (127, 160))),
               "placard: near-black segment and boss")
        expect(pl[144][90][:3] == (80, 80, 80), "placard: the segment starts at row 145")
        boss_top = min(y for y in range(110, 146) if pl[y][127][:3] != (80, 80, 80))
        expect(boss_top == 121, f"placard: boss top at row 121 (got {boss_top})")

        def light(p):
            return p[3] >= 128 and min(p[:3]) >= 150

        for name, box in (("BENZINA", BENZINA_BOX), ("S", S_BOX), ("D", D_BOX), ("CHIUSO", CHIUSO_BOX)):
            x0, y0, x1, y1 = box
            got = ink_box(pl, light, x0 - 4, y0 - 4, x1 + 4, y1 + 4)
            expect(got is not None and all(abs(a - b) <= 1 for a, b in zip(got, box)),
                   f"placard: legend {name} in columns {x0}..{x1 - 1}, rows {y0}..{y1 - 1} (got {got})")
        for (cx, cy), r, _ in SCREWS:
            got = ink_box(pl, lambda p: p[3] >= 128, int(cx - r - 2), int(cy - r - 2), int(cx + r + 2), int(cy + r + 2))
            expect(got is not None and abs((got[0] + got[2]) / 2 - cx) <= 0.5 and abs((got[1] + got[3]) / 2 - cy) <= 0.5
                   and 18 <= got[2] - got[0] <= 21, f"placard: screw at ({cx}, {cy}) (got {got})")
        expect(all(p[:3] != (0, 0, 0) for row in pl for p in row if p[3] == 255), "placard: no opaque pure black")

        frames = [render(os.path.join(folder, n + ".svg"), ICON_W, ICON_H, tmp) for n, _, _ in FRAMES]
        hx, hy = int(HUB[0]), int(HUB[1])
        for (name, _, _), img in zip(FRAMES, frames):
            expect(all(p[3] == 0 for row in img for p in row[:5]), f"{name}: first five columns empty")
            centre = img[hy][hx]
            expect(centre[3] == 255 and min(centre[:3]) >= 190, f"{name}: white hub centre at icon pixel ({hx}, {hy})")
            # the hub is round about the hub centre: its red rim is met at the same distance each way
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                d = next(k for k in range(1, 30) if img[hy + dy * k][hx + dx * k][0] > 2 * img[hy + dy * k][hx + dx * k][1] + 10
                         or k == 29)
                expect(13 <= d <= 15, f"{name}: red rim {d} px from the hub centre in direction ({dx}, {dy})")
            expect(all(p[:3] != (0, 0, 0) for row in img for p in row if p[3] == 255), f"{name}: no opaque pure black")
        closed, left, right = frames
        # upright: tip under S, grip down to placard row 282
        col = [y for y in range(ICON_H) if left[y][hx][3] >= 128]
        tip_row, grip_row = col[0] + ICON_POS[1], col[-1] + ICON_POS[1]
        expect(S_BOX[3] <= tip_row <= S_BOX[3] + 10, f"left: tip just under the S legend (placard row {tip_row})")
        expect(grip_row == 282, f"left: grip down to placard row 282 (got {grip_row})")
        # antialiasing is not exactly symmetric on the pixel grid: allow a small difference in coverage
        expect(all(abs(left[y][x][3] - left[y][2 * hx - x][3]) <= 24 for y in range(ICON_H) for x in range(hx - 40, hx)),
               "left: handle outline symmetric about the hub's vertical axis")
        # closed and right are mirror images about the hub's vertical axis
        mirror_ok = all(abs(closed[y][x][3] - right[y][2 * hx - x][3]) <= 24
                        for y in range(ICON_H) for x in range(2 * hx - (ICON_W - 1), ICON_W))
        expect(mirror_ok, "closed and right: mirror images about the hub's vertical axis")

        def tip(img):
            pts = [(x, y) for y in range(ICON_H) for x in range(ICON_W) if img[y][x][3] >= 128]
            return min(pts, key=lambda p: p[1])

        for img, name, box in ((closed, "closed", CHIUSO_BOX), (right, "right", D_BOX)):
            tx, ty = tip(img)
            px, py = tx + ICON_POS[0], ty + ICON_POS[1]
            ang = math.degrees(math.atan2(HUB[0] - (tx + 0.5), HUB[1] - (ty + 0.5)))
            expect(48 <= abs(ang) <= 52, f"{name}: turned about 50 degrees (got {ang:.1f})")
            x0, y0, x1, y1 = box
            expect(x0 - 12 <= px < x1 + 12 and y0 - 12 <= py < y1 + 12, f"{name}: tip at placard ({px}, {py}) near its legend")
    return checks.report()


if __name__ == "__main__":
    svgkit.write_or_check(__file__, write_all, check)
