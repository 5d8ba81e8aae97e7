#!/usr/bin/env python3
"""Draws packaging/tool.ico, the window's icon (a chip with an arrow into it), at 16, 32
and 48 pixels as 32-bit images. Run it again only to change the drawing."""
import struct
import sys


def pixel(x, y, n):
    """BGRA of the pixel (x, y) of an n x n image; y grows downwards."""
    s = n / 32.0
    body = 7 * s <= x < 25 * s and 7 * s <= y < 25 * s
    pin = (3 * s <= x < 7 * s or 25 * s <= x < 29 * s) and int(y / s) % 5 in (1, 2) and 7 * s <= y < 25 * s
    cx = x / s
    cy = y / s
    arrow = (14.5 <= cx < 17.5 and 10 <= cy < 17) or (cy >= 17 and cy < 22 and abs(cx - 16) < 22 - cy)
    if body and arrow:
        return (80, 220, 60, 255)
    if body:
        return (150, 70, 30, 255)
    if pin:
        return (190, 190, 190, 255)
    return (0, 0, 0, 0)


def image(n):
    rows = []
    for y in reversed(range(n)):  # bottom-up rows
        rows.append(b"".join(bytes(pixel(x, y, n)) for x in range(n)))
    mask_row = ((n + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + bytes(mask_row * n)


def main(out):
    sizes = (16, 32, 48)
    images = [image(n) for n in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "packaging/tool.ico")
