"""Generated test images: ridges of a 9-pixel period whose phase winds around a few points, so
that each point makes a ridge ending or a bifurcation, inside an elliptic contact area."""

import functools
import math
import random

WIDTH = 256
HEIGHT = 296
PERIOD = 9.0


@functools.lru_cache(maxsize=None)
def ridge_image(seed, points=14, rotation_degrees=0.0, shift=(0.0, 0.0)):
    """A 256 x 296 gray image (bytes, row 0 first) of a finger drawn from `seed`, seen turned by
    `rotation_degrees` about the image centre and moved by `shift` (columns, rows)."""
    chooser = random.Random(seed)
    core_x = chooser.uniform(-20, 20)
    core_y = chooser.uniform(-40, 0)
    windings = [(chooser.uniform(-90, 90), chooser.uniform(-110, 110), chooser.choice((-1, 1)))
                for _ in range(points)]
    bend = chooser.uniform(0.004, 0.012)
    angle = math.radians(rotation_degrees)
    cosine, sine = math.cos(angle), math.sin(angle)
    centre_x, centre_y = WIDTH / 2, HEIGHT / 2
    pixels = bytearray(WIDTH * HEIGHT)
    for row in range(HEIGHT):
        for column in range(WIDTH):
            # The finger point this pixel shows.
            dx = column - centre_x - shift[0]
            dy = row - centre_y - shift[1]
            x = cosine * dx + sine * dy
            y = -sine * dx + cosine * dy
            contact = (x / 105) ** 2 + (y / 135) ** 2
            if contact > 1.0:
                pixels[row * WIDTH + column] = 255
                continue
            # Arch-like ridges bending round a core, plus one phase turn per winding point.
            radius = math.hypot(x - core_x, (y - core_y) * 1.3)
            phase = 2 * math.pi * (radius + bend * x * x) / PERIOD
            for point_x, point_y, turn in windings:
                phase += turn * math.atan2(y - point_y, x - point_x)
            level = 128 + 100 * math.cos(phase)
            pixels[row * WIDTH + column] = max(0, min(255, int(level)))
    return bytes(pixels)


def blank_image(level=255):
    return bytes([level]) * (WIDTH * HEIGHT)
