"""Drawing kit of the artwork generators.

Every bitmap of the gauges is drawn from an SVG file that a small script beside
it writes (gauges/*/art/*.py, artwork/*.py). Each script describes its own
picture; what several of them draw the same way lives here: number formatting,
the polar geometry of a dial, element writing, slotted screw heads, gradients,
the glass and its glare, numerals placed by their ink, writing the file, and
reading a rendered picture back for the scripts that check theirs.

Conventions shared by every script:
  - one SVG unit is one bitmap pixel; the centre of pixel (x, y) is (x + 0.5, y + 0.5);
  - angles are degrees clockwise from straight up, and SVG y runs downward;
  - numbers are written with a fixed number of decimals, trailing zeros dropped.

A script finds this module through its own location:
    sys.path.insert(0, str(Path(__file__).resolve().parents[N] / "tools" / "artwork"))

Standard library only.
"""

import math
import os
import subprocess
import sys
import zlib
from typing import NamedTuple

# ---- DejaVu Sans Bold, the face every legend is set in ---------------------

# Height of the digits and capitals, in em; text centred on a point puts its
# baseline this half height below it.
CAP_HEIGHT = 0.729
# Height of the figures' ink with the overshoot of the round ones, in em.
FIGURE_INK_HEIGHT = 0.735
# Ink extents of scale labels, in 1/100 em: left and right edge of the ink
# from the text origin.
FIGURE_INK = {
    "0": (5, 65), "1": (11, 63), "2": (8, 61), "3": (7, 62), "4": (5, 65),
    "6": (6, 64), "8": (6, 63), "10": (11, 134),
    "\u22122": (11, 145), "\u22124": (11, 149),
}


# ---- geometry ----------------------------------------------------------------

def pixel_centre(p):
    """Centre of pixel p = (x, y)."""
    return p[0] + 0.5, p[1] + 0.5


def polar(centre, angle, r):
    """The point at distance r from centre, angle degrees clockwise from up."""
    t = math.radians(angle)
    return centre[0] + r * math.sin(t), centre[1] - r * math.cos(t)


def direction(centre, point):
    """Angle (clockwise from up) and distance of point, seen from centre."""
    dx, dy = point[0] - centre[0], point[1] - centre[1]
    return math.degrees(math.atan2(dx, -dy)), math.hypot(dx, dy)


# ---- writing SVG -------------------------------------------------------------

def svg_open(width, height, empty=False):
    """The opening tag of a picture of width x height pixels; empty closes it
    at once, for a picture with nothing in it."""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}"'
            f' viewBox="0 0 {width} {height}"{"/" if empty else ""}>')


class ScrewLook(NamedTuple):
    """How the slotted screw heads of one picture look.

    A screw is a dark well (or shadow) behind a round head, a slot across the
    head and a light edge along the slot's lower side. Colours are SVG paints;
    None leaves the attribute out.
    """
    well_pad: float                  # the well's radius beyond the head
    well_fill: str
    head_fill: str
    glint_offset: float              # distance of the light edge from the slot's axis
    glint_colour: str
    glint_width: float
    slot_colour: str
    head_stroke: str = None          # outline of the head, with its width
    head_stroke_width: float = None
    glint_opacity: float = None
    well_shift: tuple = (0, 0)       # a shadow falls a little down and right


# The slotted screw heads sunk into the flange of the square-flanged dials;
# they draw with the gradients of Pen.flange_screw_defs.
FLANGE_SCREW = ScrewLook(well_pad=1.6, well_fill="url(#screwWell)",
                         head_fill="url(#screwHead)", head_stroke="#2a2a2a", head_stroke_width=0.8,
                         glint_offset=1.1, glint_colour="#c8c8c8", glint_opacity=0.55, glint_width=1,
                         slot_colour="#161616")


class Pen:
    """Writes SVG elements with numbers to a fixed number of decimals."""

    def __init__(self, places):
        self.places = places

    def num(self, v):
        s = f"{v:.{self.places}f}".rstrip("0").rstrip(".")
        return "0" if s == "-0" else s

    def attrs(self, **attrs):
        """Attributes in the order given; a_b is written a-b, numbers are
        formatted, None leaves the attribute out."""
        return "".join(
            f' {name.replace("_", "-")}="{self.num(v) if isinstance(v, (int, float)) else v}"'
            for name, v in attrs.items() if v is not None)

    def element(self, tag, content=None, /, **attrs):
        if content is None:
            return f"<{tag}{self.attrs(**attrs)}/>"
        return f"<{tag}{self.attrs(**attrs)}>{content}</{tag}>"

    def circle(self, cx, cy, r, **attrs):
        return self.element("circle", cx=cx, cy=cy, r=r, **attrs)

    def line(self, p1, p2, **attrs):
        return self.element("line", x1=p1[0], y1=p1[1], x2=p2[0], y2=p2[1], **attrs)

    def radial_line(self, centre, angle, r_in, r_out, **attrs):
        """A line along the direction angle from centre, from r_in to r_out: a tick."""
        return self.line(polar(centre, angle, r_in), polar(centre, angle, r_out), **attrs)

    def centred_text(self, label, x, y, size, fill, cap=CAP_HEIGHT):
        """Bold legend whose capitals or digits are centred on (x, y)."""
        return self.element("text", label, x=x, y=y + cap * size / 2, font_family="DejaVu Sans",
                            font_weight="bold", font_size=size, text_anchor="middle", fill=fill)

    def figure_inside(self, label, size, centre, angle, r_mark, gap):
        """A scale label inside the inner end of its mark.

        The label's ink box (FIGURE_INK) keeps the distance gap from the
        point at r_mark along the mark's direction, whatever the angle. Only
        x and y are written; the font comes from the enclosing group.
        """
        left, right = FIGURE_INK[label]
        half_w = (right - left) / 200 * size
        half_h = FIGURE_INK_HEIGHT / 2 * size
        a = math.radians(angle)
        reach = half_w * abs(math.sin(a)) + half_h * abs(math.cos(a))
        x, y = polar(centre, angle, r_mark - gap - reach)
        return self.element("text", label, x=x - (left + right) / 200 * size, y=y + half_h)

    def screw(self, look, cx, cy, r, slot_deg, half, slot_width, group=None, indent="  "):
        """A slotted screw head of radius r at (cx, cy).

        The slot runs slot_deg clockwise from the x axis, half long either side
        of the centre. The elements come one per line at indent, or, given a
        group id, inside a <g> of that id.
        """
        t = math.radians(slot_deg)
        ux, uy = math.cos(t), math.sin(t)
        x1, y1, x2, y2 = cx - ux * half, cy - uy * half, cx + ux * half, cy + uy * half
        # the light edge lies along the lower side of the slot
        ox, oy = -uy * look.glint_offset, ux * look.glint_offset
        if oy < 0:
            ox, oy = -ox, -oy
        sx, sy = look.well_shift
        parts = [
            self.circle(cx + sx, cy + sy, r + look.well_pad, fill=look.well_fill),
            self.circle(cx, cy, r, fill=look.head_fill, stroke=look.head_stroke,
                        stroke_width=look.head_stroke_width),
            self.line((x1 + ox, y1 + oy), (x2 + ox, y2 + oy), stroke=look.glint_colour,
                      stroke_opacity=look.glint_opacity, stroke_width=look.glint_width,
                      stroke_linecap="round"),
            self.line((x1, y1), (x2, y2), stroke=look.slot_colour, stroke_width=slot_width,
                      stroke_linecap="round"),
        ]
        if group is None:
            return "\n".join(indent + p for p in parts)
        inner = indent + "  "
        return "\n".join([f'{indent}<g id="{group}">'] + [inner + p for p in parts] + [f"{indent}</g>"])

    def flange_screw_defs(self):
        """Gradients screwHead and screwWell of FLANGE_SCREW."""
        return "\n".join([
            self.gradient("radial", "screwHead", [(0, "#d4d4d4"), (0.55, "#8a8a8a"), (1, "#484848")],
                          cx=0.38, cy=0.32, r=0.75),
            self.gradient("radial", "screwWell", [(0.7, "#0e0e0e"), (1, "#1c1c1c")],
                          cx=0.5, cy=0.5, r=0.5)])

    def gradient(self, kind, ident, stops, indent="    ", **attrs):
        """A linear or radial gradient (kind "linear" or "radial"), one stop a line.

        stops: (offset, colour) or (offset, colour, opacity).
        """
        tag = kind + "Gradient"
        lines = [f"{indent}<{tag}{self.attrs(id=ident, **attrs)}>"]
        for offset, colour, *opacity in stops:
            lines.append(f"{indent}  " + self.element("stop", offset=offset, stop_color=colour,
                                                        stop_opacity=opacity[0] if opacity else None))
        lines.append(f"{indent}</{tag}>")
        return "\n".join(lines)

    # Two bezels round a dial. Each draws with three gradients of fixed ids,
    # given as stops; the dial's is radial, a little brighter above the centre.

    def chamfered_bezel_defs(self, outer, inner, dial):
        """Gradients bezelOuter, bezelInner and dial of the chamfered bezel."""
        lit = dict(x1=0.15, y1=0.05, x2=0.85, y2=0.95)
        return "\n".join([self.gradient("linear", "bezelOuter", outer, **lit),
                          self.gradient("linear", "bezelInner", inner, **lit),
                          self.gradient("radial", "dial", dial, cx=0.5, cy=0.45, r=0.55)])

    def chamfered_bezel(self, cx, cy, r, chamfer, r_dial, lip, lip_fill, indent="  "):
        """A bright outer chamfer of radius r, a dark inner one chamfer
        narrower, a plain lip lip wide round the dial of radius r_dial."""
        return "\n".join(indent + self.circle(cx, cy, radius, fill=fill) for radius, fill in (
            (r, "url(#bezelOuter)"), (r - chamfer, "url(#bezelInner)"),
            (r_dial + lip, lip_fill), (r_dial, "url(#dial)")))

    def bevelled_bezel_defs(self, bezel, bevel, dial):
        """Gradients bezel, bevel and dial of the bevelled bezel: the bevel
        is lit from the opposite corner to the bezel."""
        return "\n".join([self.gradient("linear", "bezel", bezel, x1=0, y1=0, x2=1, y2=1),
                          self.gradient("linear", "bevel", bevel, x1=1, y1=1, x2=0, y2=0),
                          self.gradient("radial", "dial", dial, cx=0.5, cy=0.45, r=0.55)])

    def bevelled_bezel(self, cx, cy, r, r_bevel, r_dial, ring, dial_edge, indent="  "):
        """A bezel of radius r with a faint ring (colour ring) along its edge,
        a bevel of radius r_bevel, and the dial of radius r_dial with a dark
        edge (colour dial_edge)."""
        return "\n".join(indent + c for c in (
            self.circle(cx, cy, r, fill="url(#bezel)"),
            self.circle(cx, cy, r - 0.4, fill="none", stroke=ring, stroke_width=0.5, opacity=0.6),
            self.circle(cx, cy, r_bevel, fill="url(#bevel)"),
            self.circle(cx, cy, r_dial, fill="url(#dial)", stroke=dial_edge, stroke_width=0.8)))

    # The glass over a round dial: a clip to the dial, and a soft crescent of
    # glare on its upper left, the dial's disc less a smaller disc shifted
    # towards the lower right.

    def glass_defs(self, cx, cy, r, glare, blur, indent="    "):
        """Definitions the glare draws with: its gradient (glare = the white's
        opacity at the bright edge and at 0.45), the blur and the clip to the
        dial of radius r."""
        return "\n".join([
            self.gradient("linear", "glare",
                          [(0, "#ffffff", glare[0]), (0.45, "#ffffff", glare[1]), (1, "#ffffff", 0)],
                          indent, x1=0.1, y1=0.1, x2=0.6, y2=0.6),
            f'{indent}<filter id="soften" x="-0.1" y="-0.1" width="1.2" height="1.2">',
            f'{indent}  <feGaussianBlur stdDeviation="{self.num(blur)}"/>',
            f"{indent}</filter>",
            f'{indent}<clipPath id="glass">',
            f"{indent}  " + self.circle(cx, cy, r),
            f"{indent}</clipPath>",
        ])

    def glare(self, cx, cy, g, shift, shrink):
        """The glare: a disc of radius g about (cx, cy) less a disc of radius
        g - shrink about (cx, cy) + shift, blurred and clipped to the glass."""
        n = self.num
        dx, dy = shift
        x0, x1, y = cx - g + (dx + shrink), cx + g + (dx - shrink), cy + dy
        gi = g - shrink
        return (f'<g clip-path="url(#glass)"><path filter="url(#soften)" fill="url(#glare)"'
                f' fill-rule="evenodd" d="'
                f'M {n(cx - g)} {n(cy)} A {n(g)} {n(g)} 0 1 1 {n(cx + g)} {n(cy)}'
                f' A {n(g)} {n(g)} 0 1 1 {n(cx - g)} {n(cy)} Z'
                f' M {n(x0)} {n(y)} A {n(gi)} {n(gi)} 0 1 1 {n(x1)} {n(y)}'
                f' A {n(gi)} {n(gi)} 0 1 1 {n(x0)} {n(y)} Z"/></g>')


def write_beside(script, name, text):
    """Writes text (UTF-8) to the file name in the folder of script; returns its path."""
    path = os.path.join(os.path.dirname(os.path.abspath(script)), name)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    return path


# ---- checking a rendered picture --------------------------------------------

def read_png(path):
    """RGBA rows of an 8-bit RGBA, non-interlaced PNG as written by rsvg-convert."""
    with open(path, "rb") as fh:
        data = fh.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        n = int.from_bytes(data[pos:pos + 4], "big")
        kind, chunk = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height = int.from_bytes(chunk[:4], "big"), int.from_bytes(chunk[4:8], "big")
            assert chunk[8] == 8 and chunk[9] == 6 and chunk[12] == 0, "expects 8-bit RGBA"
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        ft, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if ft == 1:
                line[i] = (line[i] + a) & 255
            elif ft == 2:
                line[i] = (line[i] + b) & 255
            elif ft == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ft == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        prev = line
    return rows


def render(svg_path, width, height, tmp):
    """The picture drawn by rsvg-convert at width x height, as RGBA rows."""
    png = os.path.join(tmp, os.path.basename(svg_path) + ".png")
    subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), svg_path, "-o", png],
                   check=True)
    return read_png(png)


class Checks:
    """Collects the failed expectations of a check and reports them."""

    def __init__(self):
        self.failures = []

    def expect(self, cond, what):
        if not cond:
            self.failures.append(what)

    def report(self):
        """Prints each failure and a summary; True when nothing failed."""
        for what in self.failures:
            print("FAIL:", what)
        print("ok" if not self.failures else f"{len(self.failures)} failure(s)")
        return not self.failures


def write_or_check(script, write, check):
    """Main of a script that can check its pictures: with --check, renders
    and checks them (exit status 1 on a failure); otherwise writes them, in
    the script's folder either way."""
    folder = os.path.dirname(os.path.abspath(script))
    if sys.argv[1:] == ["--check"]:
        sys.exit(0 if check(folder) else 1)
    write(folder)
