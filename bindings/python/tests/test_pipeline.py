"""Extraction, packing and matching of synthetic impressions and captures, end to end."""

import unittest

import oruscanner
from oruscanner import Scanner, Simulator, devices, extract, identify, match, synth_impression

from . import ridge_images

FINGERS = (11, 12, 13, 15)


def enrolled_and_second():
    """The templates of impressions 0 and 1 of each finger."""
    return ([extract(synth_impression(finger, 0)) for finger in FINGERS],
            [extract(synth_impression(finger, 1)) for finger in FINGERS])


ENROLLED, SECOND = enrolled_and_second()


class SyntheticFingers(unittest.TestCase):
    def test_impressions_give_full_valid_templates(self):
        for finger, template in zip(FINGERS + FINGERS, ENROLLED + SECOND):
            with self.subTest(finger=finger):
                self.assertGreaterEqual(template.count, 6)
                self.assertEqual(template.problems(), [])

    def test_genuine_pairs_match_and_impostor_pairs_do_not(self):
        for a, reference in enumerate(ENROLLED):
            for b, candidate in enumerate(SECOND):
                with self.subTest(reference=FINGERS[a], candidate=FINGERS[b]):
                    result = match(reference, candidate, level=5)
                    self.assertEqual(result.matched, a == b, result)

    def test_identification_finds_each_finger(self):
        for finger, probe in enumerate(SECOND):
            with self.subTest(finger=FINGERS[finger]):
                self.assertEqual(identify(probe, ENROLLED, level=5).index, finger)

    def test_extracted_templates_travel_in_packets(self):
        for first, second in zip(ENROLLED, SECOND):
            self.assertEqual(oruscanner.unpack(oruscanner.pack(first, second)), (first, second))

    def test_marks_change_the_picture_only(self):
        image = synth_impression(FINGERS[0], 0)
        plain = oruscanner.process(image, output="skeleton")
        marked = oruscanner.process(image, output="skeleton", mark=True)
        self.assertEqual(marked.template, plain.template)
        self.assertGreater(marked.image.count(2) + marked.image.count(3),
                           plain.image.count(2) + plain.image.count(3))

    def test_generated_ridge_images_give_minutiae(self):
        for seed in (1, 2):
            with self.subTest(seed=seed):
                result = oruscanner.process(ridge_images.ridge_image(seed))
                self.assertGreaterEqual(result.template.count, 6)
                self.assertFalse(result.few_minutiae)


class CaptureAndVerify(unittest.TestCase):
    def test_a_captured_finger_verifies_against_its_enrolment(self):
        with Simulator() as simulator:
            scanner = simulator.attach_scanner("E")
            scanner.set_touches([(FINGERS[1], 1), (FINGERS[2], 1)], in_place_frames=1)
            devices()
            with Scanner(0) as device:
                captured = [extract(device.wait_for_finger(max_captures=10).image)
                            for _ in range(2)]
            self.assertEqual(simulator.protocol_errors(), [])
        self.assertTrue(match(ENROLLED[1], captured[0]).matched)
        self.assertTrue(match(ENROLLED[2], captured[1]).matched)
        self.assertFalse(match(ENROLLED[1], captured[1]).matched)
        self.assertEqual(identify(captured[1], ENROLLED).index, 2)


if __name__ == "__main__":
    unittest.main()
