import unittest

import oruscanner
from oruscanner import DeviceError, Scanner, Simulator, devices, finger_class, synth_impression

CLASSES = {"arch", "tented arch", "left loop", "right loop", "whorl"}


class SyntheticImpressions(unittest.TestCase):
    def test_impressions_follow_from_their_seeds(self):
        first = synth_impression(7, 0)
        self.assertEqual(len(first), oruscanner.IMAGE_BYTES)
        self.assertEqual(synth_impression(7, 0), first)
        self.assertNotEqual(synth_impression(7, 1), first)
        self.assertNotEqual(synth_impression(8, 0), first)

    def test_dark_ridges_on_a_light_background(self):
        image = synth_impression(3, 2)
        corners = [image[0], image[255], image[-256], image[-1]]
        self.assertEqual(corners, [255] * 4, "the finger does not touch the corners")
        self.assertLess(min(image), 80)
        self.assertGreater(sum(image) / len(image), 100)

    def test_finger_classes(self):
        classes = {finger_class(seed) for seed in range(40)}
        self.assertLessEqual(classes, CLASSES)
        self.assertGreaterEqual(len(classes), 3)
        self.assertEqual(finger_class(2**64 - 1), finger_class(2**64 - 1))

    def test_bad_seeds_raise(self):
        for seed in (-1, 2**64, 1.0, "1", True):
            with self.subTest(seed=seed), self.assertRaises(ValueError):
                synth_impression(seed)
        for impression in (-1, 2**32, None):
            with self.subTest(impression=impression), self.assertRaises(ValueError):
                synth_impression(1, impression)


class SyntheticTouches(unittest.TestCase):
    def setUp(self):
        self.simulator = Simulator()
        self.addCleanup(self.simulator.close)
        self.scanner = self.simulator.attach_scanner("E")

    def tearDown(self):
        self.assertEqual(self.simulator.protocol_errors(), [])

    def test_a_presented_finger_arrives_and_stays(self):
        self.scanner.present_finger(5, 1)
        devices()
        with Scanner(0) as device:
            capture = device.wait_for_finger(max_captures=10)
            self.assertEqual(self.scanner.captures, 4, "two empty frames, one arriving, one in place")
            self.assertEqual(device.capture(), capture)
        # The sensor darkens the impression by its faint noise, a few gray levels at most.
        difference = [clean - seen for clean, seen in zip(synth_impression(5, 1), capture.image)]
        self.assertGreaterEqual(min(difference), 0)
        self.assertLessEqual(max(difference), 8)

    def test_touches_one_after_another(self):
        self.scanner.set_touches([(5, 0), (6, 0)], in_place_frames=2)
        devices()
        with Scanner(0) as device:
            fingers = [device.capture().finger for _ in range(12)]
        self.assertEqual(fingers, [False, False, False, True, True] * 2 + [False, False])

    def test_bad_touches_raise(self):
        for touches in ([], [(1, -1)], [(-1, 0)], [(1,)]):
            with self.subTest(touches=touches), self.assertRaises((ValueError, TypeError)):
                self.scanner.set_touches(touches)
        with self.assertRaises(ValueError):
            self.scanner.set_touches([(1, 0)], in_place_frames=0)
        self.simulator.detach("E")
        with self.assertRaises(DeviceError):
            self.scanner.present_finger(1)


if __name__ == "__main__":
    unittest.main()
