import unittest

import oruscanner
from oruscanner import (ENROL_MIN_QUALITY, REASONS, IMAGE_BYTES, IMAGE_HEIGHT, IMAGE_WIDTH,
                        InvalidImage, extract, extract_with_quality, quality, synth_impression)


def shifted_left(image, columns):
    """The image moved `columns` pixels to the left, white coming in from the right."""
    rows = []
    for row in range(IMAGE_HEIGHT):
        line = image[row * IMAGE_WIDTH:(row + 1) * IMAGE_WIDTH]
        rows.append(line[columns:] + b"\xff" * columns)
    return b"".join(rows)


def lightened(image):
    """Gray levels squeezed into 165..250, as a print made with too little pressure."""
    return bytes(165 + pixel * 85 // 255 for pixel in image)


class Quality(unittest.TestCase):
    def test_quality_and_extraction_agree_with_plain_extraction(self):
        for seed in (3, 7, 11):
            image = synth_impression(seed, 0)
            with self.subTest(seed=seed):
                measured = extract_with_quality(image)
                self.assertEqual(bytes(measured.template), bytes(extract(image)))
                self.assertEqual(measured.quality, quality(image))
                self.assertEqual(len(measured.minutia_quality), len(measured.template.minutiae))
                self.assertTrue(all(1 <= value <= 100 for value in measured.minutia_quality))

    def test_reasons_come_with_a_message_and_a_hint_each(self):
        cases = [("a blank sensor", b"\xff" * IMAGE_BYTES, "too-little-finger"),
                 ("a finger off to the left", shifted_left(synth_impression(7, 0), 90),
                  "off-centre-left"),
                 ("a light print", lightened(synth_impression(7, 0)), "too-light")]
        for description, image, reason in cases:
            with self.subTest(description):
                measured = quality(image)
                self.assertIn(reason, measured.reasons)
                self.assertEqual(len(measured.messages), len(measured.reasons))
                self.assertEqual(len(measured.hints), len(measured.reasons))
                self.assertLessEqual(set(measured.reasons), set(REASONS))
                self.assertTrue(all(text for text in measured.messages + measured.hints))

    def test_a_blank_sensor_scores_zero_and_a_clear_print_passes_enrolment(self):
        self.assertEqual(quality(b"\xff" * IMAGE_BYTES).score, 0)
        self.assertGreaterEqual(quality(synth_impression(7, 0)).score, ENROL_MIN_QUALITY)

    def test_wrong_sizes_raise(self):
        for size in (0, IMAGE_BYTES - 1, IMAGE_BYTES + 1):
            with self.subTest(size=size), self.assertRaises(InvalidImage):
                quality(bytes(size))
            with self.subTest(size=size), self.assertRaises(InvalidImage):
                extract_with_quality(bytes(size))

    def test_exported_from_the_package(self):
        self.assertIs(oruscanner.quality, quality)
        self.assertEqual(REASONS[0], "too-little-finger")


if __name__ == "__main__":
    unittest.main()
