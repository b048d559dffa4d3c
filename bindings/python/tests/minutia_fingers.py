"""Generated minutia sets: a finger is a random spread of minutiae, an impression of it the same
minutiae turned, moved and slightly displaced, as two captures of one finger would give."""

import math
import random

import oruscanner


def finger(seed, count=36):
    """The minutiae (row, column, direction, kind) of a finger drawn from `seed`, at least 12
    pixels apart, within a contact area of the image's centre."""
    chooser = random.Random(seed)
    minutiae = []
    while len(minutiae) < count:
        row = chooser.randint(40, 255)
        column = chooser.randint(30, 225)
        if all(math.hypot(row - r, column - c) >= 12 for r, c, _, _ in minutiae):
            minutiae.append((row, column, chooser.randint(1, 360), chooser.choice((1, 2))))
    return minutiae


def impression(minutiae, seed, rotation_degrees=0.0, shift=(0, 0), jitter=1.5, keep=0.9):
    """The template of an impression: the minutiae turned by `rotation_degrees` about the image
    centre, moved by `shift` (rows, columns), displaced by up to `jitter` pixels, and a share
    `keep` of them found."""
    chooser = random.Random(seed)
    angle = math.radians(rotation_degrees)
    centre_row, centre_column = 148, 128
    turned = []
    for row, column, direction, kind in minutiae:
        if chooser.random() > keep:
            continue
        dy, dx = row - centre_row, column - centre_column
        new_row = centre_row + dy * math.cos(angle) + dx * math.sin(angle) + shift[0]
        new_column = centre_column - dy * math.sin(angle) + dx * math.cos(angle) + shift[1]
        new_row += chooser.uniform(-jitter, jitter)
        new_column += chooser.uniform(-jitter, jitter)
        new_direction = (direction - 1 + round(rotation_degrees)) % 360 + 1
        if 0 <= new_row <= 295 and 0 <= new_column <= 255:
            turned.append((round(new_row), round(new_column), new_direction, kind))
    return oruscanner.Template(turned[:oruscanner.MAX_MINUTIAE])
