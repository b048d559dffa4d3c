import ctypes
import unittest

import oruscanner
from oruscanner import Gallery, InvalidTemplate, SearchResult, Template
from oruscanner import _library

from . import minutia_fingers
from .concurrency import run_on_threads
from .test_matching import raw_search
from .test_templates import FIVE

THREAD_COUNTS = (1, 2, 7)


def raw_scores(probe, gallery, max_rotation):
    """Every entry's score through OruMatchNScores, the one-to-many path without a gallery."""
    if not gallery:
        return []
    data = b"".join(bytes(entry) for entry in gallery)
    buffer = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
    scores = (ctypes.c_uint16 * len(gallery))()
    _library.call("OruMatchNScores", probe.buffer(), buffer, len(gallery), max_rotation, scores)
    return list(scores)


def ranked(scores, k):
    order = sorted(range(len(scores)), key=lambda index: (-scores[index], index))
    return [(index, scores[index]) for index in order[:k]]


class Entries:
    """2,100 entries (three search blocks, enough for identify to prepare a gallery):
    impressions of 40 generated fingers, turned, moved and jittered, so that every finger has
    many entries of different scores; unusable entries here and there, and a copy of entry 3 in
    the last block, which ties with it."""

    def __init__(self):
        fingers = [minutia_fingers.finger(seed) for seed in range(1000, 1040)]
        self.gallery = []
        for index in range(2100):
            if index % 97 == 11:
                self.gallery.append(Template())
                continue
            self.gallery.append(minutia_fingers.impression(
                fingers[index % len(fingers)], seed=index, rotation_degrees=index % 31 - 15,
                shift=(index % 7 - 3, index % 5 - 2), jitter=2.0, keep=0.8))
        self.gallery[2090] = self.gallery[3]
        self.probes = {
            "second impression": minutia_fingers.impression(fingers[0], seed=99,
                                                            rotation_degrees=20),
            "copy of entry 3": self.gallery[3],
            "stranger": minutia_fingers.impression(minutia_fingers.finger(5000), seed=1),
            "five minutiae": Template(FIVE),
            "unusable": Template(),
        }


ENTRIES = Entries()


class Answers(unittest.TestCase):
    """Every answer of a gallery against the exports over the same templates."""

    @classmethod
    def setUpClass(cls):
        cls.gallery = Gallery(ENTRIES.gallery)
        cls.expected = {name: raw_scores(probe, ENTRIES.gallery, 180)
                        for name, probe in ENTRIES.probes.items()}

    @classmethod
    def tearDownClass(cls):
        cls.gallery.close()

    def test_scores_search_and_top_equal_the_exports(self):
        for name, probe in ENTRIES.probes.items():
            expected = self.expected[name]
            for threads in THREAD_COUNTS:
                with self.subTest(probe=name, threads=threads):
                    self.assertEqual(self.gallery.scores(probe, threads=threads), expected)
                    for level in (0, 5, 9):
                        index = raw_search(probe, ENTRIES.gallery, level, 180)
                        self.assertEqual(
                            self.gallery.identify(probe, level, threads=threads),
                            SearchResult(None if index < 0 else index, max(expected),
                                         oruscanner.level_threshold(level)))
                    top = [] if name == "unusable" else ranked(expected, 40)
                    self.assertEqual(self.gallery.top(probe, 40, threads=threads), top)

    def test_a_rotation_limit(self):
        probe = ENTRIES.probes["second impression"]
        expected = raw_scores(probe, ENTRIES.gallery, 10)
        self.assertNotEqual(expected, self.expected["second impression"])
        for threads in THREAD_COUNTS:
            with self.subTest(threads=threads):
                self.assertEqual(self.gallery.scores(probe, 10, threads), expected)
                self.assertEqual(self.gallery.identify(probe, 0, 10, threads).index,
                                 raw_search(probe, ENTRIES.gallery, 0, 10))
                self.assertEqual(self.gallery.top(probe, 3, 10, threads), ranked(expected, 3))

    def test_ties_go_to_the_lowest_index_across_blocks(self):
        probe = ENTRIES.probes["copy of entry 3"]
        best = max(self.expected["copy of entry 3"])
        self.assertEqual(self.gallery.identify(probe, 9, threads=7), SearchResult(3, best, 75))
        self.assertEqual(self.gallery.top(probe, 2, threads=7), [(3, best), (2090, best)])

    def test_top_of_more_than_the_gallery_ranks_every_entry(self):
        probe = ENTRIES.probes["stranger"]
        everything = ranked(self.expected["stranger"], len(ENTRIES.gallery))
        self.assertEqual(self.gallery.top(probe, 10**6, threads=2), everything)
        self.assertEqual(self.gallery.top(probe, 0), [])

    def test_identify_over_a_large_gallery_equals_the_search_export(self):
        for name, probe in ENTRIES.probes.items():
            for level in (0, 5):
                with self.subTest(probe=name, level=level):
                    result = oruscanner.identify(probe, ENTRIES.gallery, level)
                    expected = raw_search(probe, ENTRIES.gallery, level, 180)
                    self.assertEqual(-1 if result.index is None else result.index, expected)
                    self.assertEqual(list(result.scores), self.expected[name])

    def test_threads_of_python_search_one_gallery_at_once(self):
        names = list(ENTRIES.probes)
        expected = {name: (self.gallery.identify(ENTRIES.probes[name], threads=1),
                           self.gallery.top(ENTRIES.probes[name], 5, threads=1))
                    for name in names}
        failures = []

        def search(offset):
            for round_index in range(2):
                for k in range(len(names)):
                    name = names[(k + offset + round_index) % len(names)]
                    probe = ENTRIES.probes[name]
                    answer = (self.gallery.identify(probe, threads=2),
                              self.gallery.top(probe, 5, threads=2))
                    if answer != expected[name]:
                        failures.append((offset, name, answer))

        run_on_threads(search)
        self.assertEqual(failures, [])


class Building(unittest.TestCase):
    def test_add_returns_the_first_index_and_keeps_the_order(self):
        templates = ENTRIES.gallery[:150]
        probe = ENTRIES.probes["second impression"]
        with Gallery() as gallery:
            self.assertEqual(len(gallery), 0)
            self.assertEqual(gallery.add(templates[:100]), 0)
            self.assertEqual(gallery.add([]), 100)
            self.assertEqual(gallery.add(bytes(t) for t in templates[100:]), 100)
            self.assertEqual(len(gallery), 150)
            self.assertEqual(gallery.scores(probe), raw_scores(probe, templates, 180))
        self.assertGreater(Gallery.entry_bytes(), 256)

    def test_an_empty_gallery(self):
        with Gallery() as gallery:
            for probe in (Template(FIVE), Template()):
                self.assertEqual(gallery.identify(probe, 0), SearchResult(None, 0, 20))
                self.assertEqual(gallery.top(probe, 3), [])
                self.assertEqual(gallery.scores(probe), [])
        self.assertEqual(oruscanner.identify(Template(FIVE), []).index, None)

    def test_only_unusable_entries(self):
        with Gallery([Template()] * 3) as gallery:
            self.assertEqual(gallery.identify(Template(FIVE), 0), SearchResult(None, 0, 20))
            self.assertEqual(gallery.scores(Template(FIVE)), [0, 0, 0])
            self.assertEqual(gallery.top(Template(FIVE), 2), [(0, 0), (1, 0)])

    def test_bad_input_raises_and_changes_nothing(self):
        five = Template(FIVE)
        gallery = Gallery([five])
        bad_calls = [
            (InvalidTemplate, lambda: gallery.add([five, b"\xff" + bytes(255)])),
            (InvalidTemplate, lambda: gallery.add([bytes(10)])),
            (TypeError, lambda: gallery.add([five, 7])),
            (TypeError, lambda: gallery.add(bytes(five))),
            (TypeError, lambda: gallery.add(five)),
            (TypeError, lambda: gallery.add(3)),
            (InvalidTemplate, lambda: gallery.identify(bytes(3))),
            (TypeError, lambda: gallery.identify("probe")),
            (ValueError, lambda: gallery.identify(five, level=1.5)),
            (ValueError, lambda: gallery.identify(five, max_rotation=-1)),
            (ValueError, lambda: gallery.identify(five, threads=-1)),
            (ValueError, lambda: gallery.scores(five, threads=2**32)),
            (TypeError, lambda: gallery.scores(five, threads=1.0)),
            (TypeError, lambda: gallery.top(five, None)),
            (ValueError, lambda: gallery.top(five, -1)),
            (TypeError, lambda: gallery.top(five, True)),
        ]
        for number, (error, call) in enumerate(bad_calls):
            with self.subTest(call=number), self.assertRaises(error):
                call()
        self.assertEqual(len(gallery), 1)
        self.assertEqual(gallery.identify(five, 3), SearchResult(0, 36, 35))
        gallery.close()
        gallery.close()
        self.assertTrue(gallery.closed)
        for call in (lambda: len(gallery), lambda: gallery.identify(five),
                     lambda: gallery.top(five, 1), lambda: gallery.scores(five),
                     lambda: gallery.add([five])):
            with self.assertRaisesRegex(ValueError, "closed"):
                call()

    def test_a_bad_template_while_constructing_frees_the_gallery(self):
        with self.assertRaises(InvalidTemplate):
            Gallery([Template(FIVE), b"\x2b" + bytes(255)])


if __name__ == "__main__":
    unittest.main()
