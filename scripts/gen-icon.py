#!/usr/bin/env python3
"""Writes src/report/icon.cpp: the 32x32 RGBA PNG icon of the HTML report.

The picture is drawn here pixel by pixel, so the same script always gives the
same image: a dark rounded tile with an orange trace of a packet burst.
Run from the project folder: python3 scripts/gen-icon.py
"""
import struct
import zlib

SIZE = 32
TILE = (41, 37, 36, 255)      # stone
TRACE = (251, 146, 60, 255)   # orange
DOT = (250, 250, 249, 255)    # off-white


def inside_tile(x, y, r=6):
    lo, hi = 1, SIZE - 2
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


# The trace: flat, a sharp burst, flat again; one y per column.
def trace_y(x):
    points = [(4, 17), (11, 17), (14, 8), (17, 25), (20, 12), (22, 17), (27, 17)]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        if x0 <= x <= x1:
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return None


def pixel(x, y):
    if not inside_tile(x, y):
        return (0, 0, 0, 0)
    # Three packet dots along the bottom.
    for dx in (9, 16, 23):
        if (x - dx) ** 2 + (y - 26) ** 2 <= 2:
            return DOT
    ty = trace_y(x)
    if ty is not None:
        # Thicken steep segments with the neighbouring columns' values.
        ys = [t for t in (trace_y(x - 1), ty, trace_y(x + 1)) if t is not None]
        lo, hi = min(ys), max(ys)
        if lo - 1.0 <= y <= hi + 1.0 and (abs(ty - y) <= 1.0 or lo <= y <= hi):
            return TRACE
    return TILE


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png():
    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)  # filter: none
        for x in range(SIZE):
            raw.extend(pixel(x, y))
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def main():
    data = png()
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    out = [
        "// Written by scripts/gen-icon.py; run it again instead of editing.",
        "#include \"report/icon.hpp\"",
        "",
        "namespace tarnwick::report {",
        "",
        "namespace {",
        "",
        "constexpr unsigned char kIcon[] = {",
        *lines,
        "};",
        "",
        "}  // namespace",
        "",
        "std::string_view iconPNG() { return {reinterpret_cast<const char*>(kIcon), sizeof kIcon}; }",
        "",
        "}  // namespace tarnwick::report",
        "",
    ]
    with open("src/report/icon.cpp", "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
