import ctypes
import unittest

import oruscanner
from oruscanner import IdentifyResult, InvalidTemplate, MatchResult, Template, identify, match
from oruscanner import _library

from . import minutia_fingers
from .test_templates import FIVE


def raw_match(reference, candidate, level, max_rotation):
    return _library.call("OruMatch", reference.buffer(), candidate.buffer(), level, max_rotation)


def raw_search(probe, gallery, level, max_rotation):
    data = b"".join(bytes(entry) for entry in gallery)
    buffer = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
    return _library.call("OruMatchNEx", probe.buffer(), buffer, len(gallery), level, max_rotation)


class Fingers:
    """Six generated fingers: an enrolled template each and a second, turned impression."""

    def __init__(self):
        fingers = [minutia_fingers.finger(seed) for seed in range(6)]
        self.enrolled = [minutia_fingers.impression(f, seed=1, jitter=0, keep=1) for f in fingers]
        self.second = [minutia_fingers.impression(f, seed=2, rotation_degrees=25, shift=(6, -5))
                       for f in fingers]


FINGERS = Fingers()


class Scores(unittest.TestCase):
    def test_level_thresholds(self):
        expected = {0: 20, 1: 25, 2: 30, 3: 35, 4: 42, 5: 50, 6: 58, 7: 65, 8: 70, 9: 75}
        for level, threshold in expected.items():
            with self.subTest(level=level):
                self.assertEqual(oruscanner.level_threshold(level), threshold)

    def test_levels_outside_0_to_9_are_refused_everywhere(self):
        """One rule, the tool's: every call that takes a level refuses one outside 0..9 with a
        message that names the range and nothing else."""
        five = Template(FIVE)
        calls = {
            "level_threshold": lambda level: oruscanner.level_threshold(level),
            "match": lambda level: match(five, five, level=level),
            "identify": lambda level: identify(five, [five], level=level),
            "Gallery.identify": lambda level: oruscanner.Gallery([five]).identify(five, level),
        }
        for name, call in calls.items():
            for level in (-1, 10, 32767, 65541, -32769):
                with self.subTest(call=name, level=level):
                    with self.assertRaises(ValueError) as raised:
                        call(level)
                    self.assertEqual(str(raised.exception),
                                     f"level must be an int from 0 to 9, not {level}")

    def test_the_five_minutiae_against_themselves(self):
        five = Template(FIVE)
        self.assertEqual(oruscanner.score(five, five), 36)
        self.assertEqual(match(five, five, level=3), MatchResult(36, 35, True))
        self.assertEqual(match(five, five, level=4), MatchResult(36, 42, False))
        self.assertEqual(identify(five, [five], level=3).index, 0)
        self.assertIsNone(identify(five, [five], level=4).index)

    def test_a_finger_matches_itself_and_its_second_impression(self):
        for finger, (enrolled, second) in enumerate(zip(FINGERS.enrolled, FINGERS.second)):
            with self.subTest(finger=finger):
                self_match = match(enrolled, enrolled, level=9)
                self.assertTrue(self_match.matched)
                self.assertGreater(self_match.score, 300)
                genuine = match(enrolled, second, level=9)
                self.assertTrue(genuine.matched, genuine)

    def test_different_fingers_do_not_match(self):
        for a, first in enumerate(FINGERS.enrolled):
            for b, second in enumerate(FINGERS.second):
                if a != b:
                    with self.subTest(reference=a, candidate=b):
                        result = match(first, second, level=0)
                        self.assertFalse(result.matched, result)
                        self.assertLess(result.score, 20)

    def test_rotation_limit(self):
        enrolled, second = FINGERS.enrolled[0], FINGERS.second[0]  # turned by 25 degrees
        self.assertFalse(match(enrolled, second, max_rotation=5).matched)
        self.assertTrue(match(enrolled, second, max_rotation=40).matched)
        # 180 and more are unlimited; a large limit is not wrapped to a small one.
        unlimited = oruscanner.score(enrolled, second, max_rotation=180)
        for limit in (181, 65536, 65541, 10**9):
            with self.subTest(limit=limit):
                self.assertEqual(oruscanner.score(enrolled, second, max_rotation=limit), unlimited)

    def test_decisions_agree_with_the_matching_export(self):
        templates = [Template(FIVE), Template()] + FINGERS.enrolled[:3] + FINGERS.second[:3]
        for level in (0, 3, 5, 9):
            for rotation in (10, 180):
                for a, reference in enumerate(templates):
                    for b, candidate in enumerate(templates):
                        result = match(reference, candidate, level, rotation)
                        expected = raw_match(reference, candidate, level, rotation)
                        self.assertEqual(result.matched, expected == 0,
                                         (level, rotation, a, b, result))

    def test_templates_without_minutiae_never_match(self):
        # Not an error: an empty template scores 0, as in the matching export.
        five = Template(FIVE)
        self.assertEqual(match(Template(), five, level=0), MatchResult(0, 20, False))
        self.assertEqual(match(five, Template(), level=0), MatchResult(0, 20, False))

    def test_bad_arguments_raise(self):
        five = Template(FIVE)
        with self.assertRaises(InvalidTemplate):
            match(b"\x2b" + bytes(255), five)
        with self.assertRaises(InvalidTemplate):
            match(five, bytes(10))
        for level in (1.5, "5", 40000, True):
            with self.subTest(level=level), self.assertRaises(ValueError):
                match(five, five, level=level)
        for rotation in (-1, 2.0, None):
            with self.subTest(rotation=rotation), self.assertRaises(ValueError):
                match(five, five, max_rotation=rotation)


class Identification(unittest.TestCase):
    def test_each_second_impression_finds_its_finger(self):
        for finger, probe in enumerate(FINGERS.second):
            with self.subTest(finger=finger):
                result = identify(probe, FINGERS.enrolled, level=5)
                self.assertEqual(result.index, finger)
                self.assertEqual(result.score, max(result.scores))
                self.assertEqual(len(result.scores), len(FINGERS.enrolled))
                self.assertGreaterEqual(result.score, result.threshold)

    def test_agrees_with_the_search_export(self):
        gallery = [Template(FIVE), Template()] + FINGERS.enrolled
        probes = [Template(FIVE), Template()] + FINGERS.second + FINGERS.enrolled[:2]
        for level in (0, 3, 9):
            for probe_index, probe in enumerate(probes):
                index = identify(probe, gallery, level=level).index
                expected = raw_search(probe, gallery, level, 180)
                self.assertEqual(-1 if index is None else index, expected, (level, probe_index))

    def test_ties_go_to_the_lowest_index(self):
        five = Template(FIVE)
        result = identify(five, [Template(), five, five], level=0)
        self.assertEqual(result, IdentifyResult(1, 36, 20, (0, 36, 36)))

    def test_no_match_gives_no_index(self):
        result = identify(FINGERS.second[0], FINGERS.enrolled[1:], level=0)
        self.assertIsNone(result.index)
        self.assertLess(result.score, result.threshold)

    def test_empty_gallery_and_unusable_probe(self):
        self.assertEqual(identify(Template(FIVE), []), IdentifyResult(None, 0, 50, ()))
        self.assertEqual(identify(Template(), FINGERS.enrolled[:2], level=0),
                         IdentifyResult(None, 0, 20, (0, 0)))

    def test_gallery_entries_as_bytes(self):
        gallery = [bytes(t) for t in FINGERS.enrolled]
        self.assertEqual(identify(FINGERS.second[2], gallery).index, 2)
        with self.assertRaises(InvalidTemplate):
            identify(FINGERS.second[2], gallery + [b"\xff" + bytes(255)])


if __name__ == "__main__":
    unittest.main()
