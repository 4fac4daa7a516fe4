#!/usr/bin/env python3
"""Draws the window icons and embeds them in the platform layer.

The artwork: the front of a loudspeaker cabinet as a rounded square, with a
tweeter above a woofer whose dust cap carries the accent colour. Every size
is drawn from the same shapes with 4x4 supersampling.

The PNG files use 8-bit RGBA without interlacing; rows cycle through the
five filter types, the ancillary chunks iCCP, bKGD, pHYs, tIME and tEXt are
present, and the largest icon splits its image data over two IDAT chunks.

Usage: tools/make_icons.py   (writes platforms/src/icons/*.png and
platforms/src/linux_icons_data.cpp; the output is reproducible)
"""
import argparse
import math
import os
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
ICON_DIR = os.path.join(ROOT, "platforms", "src", "icons")
DATA_CPP = os.path.join(ROOT, "platforms", "src", "linux_icons_data.cpp")
SIDES = (16, 32, 64, 128, 256)
SUPERSAMPLE = 4


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


CABINET_TOP = hex_colour("3B4352")
CABINET_BOTTOM = hex_colour("20252E")
RIM = hex_colour("C9CFD8")
RIM_SHADOW = hex_colour("8C94A1")
GAP = hex_colour("12151A")
CONE_EDGE = hex_colour("262B34")
CONE_CENTRE = hex_colour("4D5668")
ACCENT = hex_colour("F08A3C")
ACCENT_LIGHT = hex_colour("FFC08A")


def rounded_square_distance(u, v, margin, radius):
    """Signed distance to a rounded square spanning [margin, 1 - margin]."""
    half = 0.5 - margin
    qx = abs(u - 0.5) - (half - radius)
    qy = abs(v - 0.5) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def driver(u, v, cx, cy, radius, light_from_top):
    """Colour of a driver (rim, gap, cone, cap) at (u, v), or None outside."""
    dx, dy = u - cx, v - cy
    r = math.hypot(dx, dy) / radius
    if r >= 1.0:
        return None
    shade = 0.5 - 0.5 * (dy / (radius * max(r, 1e-6))) if light_from_top else 0.5
    if r > 0.84:
        return mix(RIM, RIM_SHADOW, shade * 0.9)
    if r > 0.76:
        return GAP
    if r > 0.30:
        t = (r - 0.30) / 0.46
        base = mix(CONE_CENTRE, CONE_EDGE, t)
        # Faint concentric ridges of the cone.
        ridge = 0.04 * math.cos(t * math.pi * 6.0)
        return tuple(max(0.0, min(1.0, c + ridge)) for c in base)
    # Dust cap: lit from the upper left.
    highlight = math.hypot(dx / radius + 0.10, dy / radius + 0.10) / 0.30
    return mix(ACCENT_LIGHT, ACCENT, highlight)


def sample(u, v):
    """RGBA in 0..1 of one sample point of the artwork."""
    d = rounded_square_distance(u, v, 0.035, 0.20)
    if d > 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    colour = mix(CABINET_TOP, CABINET_BOTTOM, v)
    # A thin bevel along the cabinet's edge.
    if d > -0.025:
        colour = mix(colour, hex_colour("596378"), 0.5)
    woofer = driver(u, v, 0.5, 0.615, 0.295, True)
    if woofer is not None:
        colour = woofer
    tweeter = driver(u, v, 0.5, 0.225, 0.105, True)
    if tweeter is not None:
        colour = tweeter
    return colour + (1.0,)


def render(side):
    """Rows of RGBA bytes, straight alpha."""
    rows = []
    n = SUPERSAMPLE
    for y in range(side):
        row = bytearray()
        for x in range(side):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = sample((x + (sx + 0.5) / n) / side, (y + (sy + 0.5) / n) / side)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] > 0.0:
                rgb = [c / acc[3] for c in acc[:3]]
            else:
                rgb = [0.0, 0.0, 0.0]
            row += bytes(int(round(max(0.0, min(1.0, c)) * 255)) for c in rgb + [alpha])
        rows.append(bytes(row))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    if pb <= pc:
        return b
    return c


def filter_rows(rows):
    """Row y is filtered with type y % 5, so that every type occurs."""
    out = bytearray()
    previous = bytes(len(rows[0]))
    for y, row in enumerate(rows):
        kind = y % 5
        out.append(kind)
        for i, x in enumerate(row):
            a = row[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
            out.append((x - predictor) & 0xFF)
        previous = row
    return bytes(out)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def icc_profile():
    """A header-only ICC v2 display profile (RGB, XYZ connection space)."""
    header = bytearray(128)
    struct.pack_into(">I", header, 0, 132)
    struct.pack_into(">I", header, 8, 0x02100000)
    header[12:16] = b"mntr"
    header[16:20] = b"RGB "
    header[20:24] = b"XYZ "
    struct.pack_into(">6H", header, 24, 2026, 12, 19, 0, 0, 0)
    header[36:40] = b"acsp"
    struct.pack_into(">3I", header, 68, 0x0000F6D6, 0x00010000, 0x0000D32D)
    return bytes(header) + struct.pack(">I", 0)


def png_file(side, rows):
    compressed = zlib.compress(filter_rows(rows), 9)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
    out += chunk(b"iCCP", b"zr5\x00\x00" + zlib.compress(icc_profile(), 9))
    out += chunk(b"bKGD", struct.pack(">3H", 0x20, 0x25, 0x2E))
    out += chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1))
    out += chunk(b"tIME", struct.pack(">HBBBBB", 2026, 12, 19, 0, 0, 0))
    out += chunk(b"tEXt", b"Software\x00zr5 icon generator")
    if side >= 256:
        half = len(compressed) // 2
        out += chunk(b"IDAT", compressed[:half])
        out += chunk(b"IDAT", compressed[half:])
    else:
        out += chunk(b"IDAT", compressed)
    out += chunk(b"IEND", b"")
    return out


def cpp_bytes(name, data):
    lines = ["alignas(4) static const u8 %s[%u] = {" % (name, len(data))]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02X" % b for b in data[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    argparse.ArgumentParser(description="Draws the window icons and embeds them in the platform layer.").parse_args()
    os.makedirs(ICON_DIR, exist_ok=True)
    files = []
    for side in SIDES:
        data = png_file(side, render(side))
        with open(os.path.join(ICON_DIR, "zr5_icon_%u.png" % side), "wb") as f:
            f.write(data)
        files.append((side, data))

    parts = [
        "// linux_icons_data.cpp: the window icons as embedded PNG files.",
        "// Generated by tools/make_icons.py from the same drawing as",
        "// platforms/src/icons/*.png; edit the generator, not this file.",
        '#include "linux_icons.h"',
        "",
    ]
    for side, data in files:
        parts.append(cpp_bytes("gLinuxIconPng%u" % side, data))
        parts.append("")
    parts.append("const LinuxAppIcon gLinuxAppIcons[LINUX_APP_ICON_COUNT] = {")
    for side, data in files:
        parts.append("    {%u, %u, %u, (u8*)gLinuxIconPng%u}," % (side, side * side * 4, len(data), side))
    parts.append("};")
    with open(DATA_CPP, "w") as f:
        f.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
