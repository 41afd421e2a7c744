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
import os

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


def fmt(v):
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s == "-0" else s


def direction(p):
    """Angle clockwise from straight up and distance of p, seen from the pivot."""
    dx, dy = p[0] - PIVOT[0], p[1] - PIVOT[1]
    return math.degrees(math.atan2(dx, -dy)), math.hypot(dx, dy)


def polar(theta, r, centre=PIVOT):
    t = math.radians(theta)
    return centre[0] + r * math.sin(t), centre[1] - r * math.cos(t)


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
        theta, r = direction((px + 0.5, py + 0.5))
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


def screw(cx, cy, r, slot_deg):
    """A slotted screw head sunk into the flange."""
    t = math.radians(slot_deg)
    ux, uy = math.cos(t), math.sin(t)
    half = r * 0.82
    x1, y1, x2, y2 = cx - ux * half, cy - uy * half, cx + ux * half, cy + uy * half
    # a light edge along the lower side of the slot gives it depth
    ox, oy = -uy * 1.1, ux * 1.1
    if oy < 0:
        ox, oy = -ox, -oy
    return "\n".join([
        f'  <circle cx="{fmt(cx)}" cy="{fmt(cy)}" r="{fmt(r + 1.6)}" fill="url(#screwWell)"/>',
        f'  <circle cx="{fmt(cx)}" cy="{fmt(cy)}" r="{fmt(r)}" fill="url(#screwHead)"'
        f' stroke="#2a2a2a" stroke-width="0.8"/>',
        f'  <line x1="{fmt(x1 + ox)}" y1="{fmt(y1 + oy)}" x2="{fmt(x2 + ox)}" y2="{fmt(y2 + oy)}"'
        f' stroke="#c8c8c8" stroke-opacity="0.55" stroke-width="1" stroke-linecap="round"/>',
        f'  <line x1="{fmt(x1)}" y1="{fmt(y1)}" x2="{fmt(x2)}" y2="{fmt(y2)}"'
        f' stroke="#161616" stroke-width="2.4" stroke-linecap="round"/>',
    ])


def plate_path():
    """The grey lower plate: level with the pivot, with the hump over it."""
    py = PIVOT[1]
    r_in = R_DIAL - 0.5
    half = math.sqrt(r_in ** 2 - (py - CY) ** 2)
    xl, xr = CX - half, CX + half
    hl, hr = PIVOT[0] - HUMP_R, PIVOT[0] + HUMP_R
    return (f"M {fmt(xl)} {fmt(py)} L {fmt(hl)} {fmt(py)} "
            f"A {fmt(HUMP_R)} {fmt(HUMP_R)} 0 0 1 {fmt(hr)} {fmt(py)} "
            f"L {fmt(xr)} {fmt(py)} "
            f"A {fmt(r_in)} {fmt(r_in)} 0 0 1 {fmt(xl)} {fmt(py)} Z")


def plate_edge_path():
    py = PIVOT[1]
    r_in = R_DIAL - 0.5
    half = math.sqrt(r_in ** 2 - (py - CY) ** 2)
    xl, xr = CX - half, CX + half
    hl, hr = PIVOT[0] - HUMP_R, PIVOT[0] + HUMP_R
    return (f"M {fmt(xl + 1)} {fmt(py + 0.6)} L {fmt(hl)} {fmt(py + 0.6)} "
            f"A {fmt(HUMP_R - 0.6)} {fmt(HUMP_R - 0.6)} 0 0 1 {fmt(hr - 1.2)} {fmt(py + 0.6)} "
            f"L {fmt(xr - 1)} {fmt(py + 0.6)}")


def numeral(label, x, y, size):
    # DejaVu Sans Bold digits stand 0.729 em tall; centre them on (x, y).
    base = y + 0.729 * size / 2
    return (f'  <text x="{fmt(x)}" y="{fmt(base)}" font-family="DejaVu Sans" font-weight="bold"'
            f' font-size="{fmt(size)}" text-anchor="middle" fill="{WHITE}">{label}</text>')


def build():
    ticks = scale_ticks()
    out = []
    out.append(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}"'
               f' viewBox="0 0 {W} {H}">')
    out.append('''  <!-- generated by 4608_face.py; edit the script, not this file -->
  <defs>
    <linearGradient id="flange" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#34343a"/>
      <stop offset="0.5" stop-color="#242428"/>
      <stop offset="1" stop-color="#18181a"/>
    </linearGradient>
    <linearGradient id="bezelOuter" x1="0.15" y1="0.05" x2="0.85" y2="0.95">
      <stop offset="0" stop-color="#b9b9b9"/>
      <stop offset="0.35" stop-color="#6a6a6a"/>
      <stop offset="0.7" stop-color="#353535"/>
      <stop offset="1" stop-color="#4a4a4a"/>
    </linearGradient>
    <linearGradient id="bezelInner" x1="0.15" y1="0.05" x2="0.85" y2="0.95">
      <stop offset="0" stop-color="#1e1e1e"/>
      <stop offset="0.6" stop-color="#3c3c3c"/>
      <stop offset="1" stop-color="#8c8c8c"/>
    </linearGradient>
    <radialGradient id="dial" cx="0.5" cy="0.45" r="0.55">
      <stop offset="0" stop-color="#1d1d1e"/>
      <stop offset="1" stop-color="#121213"/>
    </radialGradient>
    <linearGradient id="plate" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#9a9a98"/>
      <stop offset="1" stop-color="#6a6a68"/>
    </linearGradient>
    <radialGradient id="hump" cx="0.35" cy="0.2" r="0.8">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.35"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="screwHead" cx="0.38" cy="0.32" r="0.75">
      <stop offset="0" stop-color="#d4d4d4"/>
      <stop offset="0.55" stop-color="#8a8a8a"/>
      <stop offset="1" stop-color="#484848"/>
    </radialGradient>
    <radialGradient id="screwWell" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0.7" stop-color="#0e0e0e"/>
      <stop offset="1" stop-color="#1c1c1c"/>
    </radialGradient>
    <linearGradient id="glare" x1="0.1" y1="0.1" x2="0.6" y2="0.6">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.24"/>
      <stop offset="0.45" stop-color="#ffffff" stop-opacity="0.08"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </linearGradient>''')
    out.append(f'''    <filter id="soften" x="-0.1" y="-0.1" width="1.2" height="1.2">
      <feGaussianBlur stdDeviation="5"/>
    </filter>
    <clipPath id="glass">
      <circle cx="{fmt(CX)}" cy="{fmt(CY)}" r="{fmt(R_DIAL)}"/>
    </clipPath>
  </defs>''')

    # Mounting flange, nearly square, with a screw in each corner.
    out.append('  <rect x="1" y="1" width="298" height="298" rx="34" fill="url(#flange)"'
               ' stroke="#3e3e42" stroke-width="1"/>')
    for (sx, sy), slot in zip([(25, 25), (275, 25), (25, 275), (275, 275)], [35, -20, 70, 10]):
        out.append(screw(sx, sy, 9.5, slot))

    # Bezel: a bright chamfer outside, a dark one inside, then the dial.
    out.append(f'  <circle cx="{fmt(CX)}" cy="{fmt(CY)}" r="{fmt(R_BEZEL)}" fill="url(#bezelOuter)"/>')
    out.append(f'  <circle cx="{fmt(CX)}" cy="{fmt(CY)}" r="{fmt(R_BEZEL - 4.5)}" fill="url(#bezelInner)"/>')
    out.append(f'  <circle cx="{fmt(CX)}" cy="{fmt(CY)}" r="{fmt(R_DIAL + 1)}" fill="#0c0c0c"/>')
    out.append(f'  <circle cx="{fmt(CX)}" cy="{fmt(CY)}" r="{fmt(R_DIAL)}" fill="url(#dial)"/>')

    # Scale.
    out.append(f'  <g stroke="{WHITE}" stroke-width="{fmt(TICK_WIDTH)}" stroke-linecap="butt">')
    for n, theta, r, length, _ in ticks:
        x1, y1 = polar(theta, r)
        x2, y2 = polar(theta, r + length)
        out.append(f'    <line x1="{fmt(x1)}" y1="{fmt(y1)}" x2="{fmt(x2)}" y2="{fmt(y2)}"/>'
                   f'<!-- tick {n} -->')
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
        out.append(numeral(label, x, y, size))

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
    g = R_DIAL - 2
    out.append(f'  <g clip-path="url(#glass)"><path filter="url(#soften)" fill="url(#glare)" fill-rule="evenodd" d="'
               f'M {fmt(CX - g)} {fmt(CY)} A {fmt(g)} {fmt(g)} 0 1 1 {fmt(CX + g)} {fmt(CY)}'
               f' A {fmt(g)} {fmt(g)} 0 1 1 {fmt(CX - g)} {fmt(CY)} Z'
               f' M {fmt(CX - g + 30)} {fmt(CY + 22)} A {fmt(g - 4)} {fmt(g - 4)} 0 1 1'
               f' {fmt(CX + g + 22)} {fmt(CY + 22)} A {fmt(g - 4)} {fmt(g - 4)} 0 1 1'
               f' {fmt(CX - g + 30)} {fmt(CY + 22)} Z"/></g>')
    out.append('</svg>')
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "4608_face.svg"), "w") as f:
        f.write(build())
