"""oruscanner.Store on SQLite and on a PostgreSQL server the tests start themselves."""

import hashlib
import os
import sys
import tempfile
import unittest
from pathlib import Path

import oruscanner as oru

from .concurrency import run_on_threads

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tests" / "store"))
from postgres_server import PostgresServer  # noqa: E402


def setUpModule():
    global SERVER, FINGERS
    # Fails the module (never skips) when the server cannot start.
    SERVER = PostgresServer()
    FINGERS = {seed: [oru.extract(oru.synth_impression(seed, impression))
                      for impression in range(3)] for seed in range(6)}


def tearDownModule():
    SERVER.close()


class StoreOnBothBackends:
    """The same cases on each back-end; subclasses say where the store lives."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.store = oru.Store(self.location())

    def tearDown(self):
        self.store.close()
        self.folder.cleanup()

    def enrol_everyone(self):
        for seed in range(6):
            self.store.enrol(f"person {seed}", FINGERS[seed][:2], finger=seed % 3)

    def test_enrolled_templates_come_back_with_their_keys(self):
        self.assertEqual(self.store.enrol("alice", FINGERS[0][:2], finger=2), [1, 2])
        self.assertEqual(self.store.enrol("alice", [FINGERS[0][2]], finger=2, source="scan"), [3])
        self.assertEqual(self.store.enrol("bob", [FINGERS[1][0]], impressions=[9]), [9])
        self.assertEqual(self.store.count(), 4)
        records = self.store.records()
        self.assertEqual([(r.identity, r.finger, r.impression, r.source) for r in records],
                         [("alice", 2, 1, "python"), ("alice", 2, 2, "python"),
                          ("alice", 2, 3, "scan"), ("bob", 0, 9, "python")])
        self.assertEqual([r.template for r in records], FINGERS[0] + [FINGERS[1][0]])
        self.assertEqual(sorted(r.id for r in records), [r.id for r in records])
        self.assertTrue(all(r.enrolled_at.endswith("Z") for r in records))
        self.assertEqual(self.store.identities(), [("alice", 3), ("bob", 1)])
        self.assertEqual(self.store.remove("alice"), 3)
        self.assertEqual(self.store.remove("alice"), 0)
        self.assertEqual([r.identity for r in self.store.records()], ["bob"])

    def test_gallery_source_is_the_order_identify_searches(self):
        self.enrol_everyone()
        self.store.remove("person 2")
        keys, templates = self.store.gallery_source()
        records = self.store.records()
        self.assertEqual(keys, [(r.identity, r.finger, r.impression) for r in records])
        self.assertEqual(templates, b"".join(bytes(r.template) for r in records))
        self.assertEqual(len(templates), 256 * len(keys))
        with oru.Gallery([templates[i:i + 256] for i in range(0, len(templates), 256)]) as gallery:
            for seed in range(6):
                probe = FINGERS[seed][2]
                expected = gallery.identify(probe, level=5)
                found = self.store.identify(probe, level=5, top=3)
                self.assertEqual(found.score, expected.score)
                self.assertEqual(found.threshold, expected.threshold)
                self.assertEqual(found.matched, expected.index is not None)
                if expected.index is not None:
                    self.assertEqual((found.identity, found.finger, found.impression),
                                     keys[expected.index])
                    self.assertEqual(found.top[0][:3], keys[expected.index])
                ranked = gallery.top(probe, 3)
                self.assertEqual([(c.identity, c.finger, c.impression, c.score) for c in found.top],
                                 [keys[index] + (score,) for index, score in ranked])
        self.assertFalse(self.store.identify(FINGERS[2][2]).matched)

    def test_verify_takes_the_best_of_an_identitys_templates(self):
        self.enrol_everyone()
        genuine = self.store.verify(FINGERS[4][2], "person 4")
        self.assertTrue(genuine.matched)
        self.assertEqual(genuine.score, max(oru.score(FINGERS[4][2], enrolled)
                                            for enrolled in FINGERS[4][:2]))
        self.assertFalse(self.store.verify(FINGERS[4][2], "person 5").matched)
        with self.assertRaises(oru.StoreError) as raised:
            self.store.verify(FINGERS[4][2], "nobody")
        self.assertEqual(raised.exception.code, "not found")

    def test_bad_input_leaves_nothing_written(self):
        empty = oru.Template()
        cases = [
            ("empty identity", lambda: self.store.enrol("", FINGERS[0])),
            ("finger 11", lambda: self.store.enrol("carol", FINGERS[0], finger=11)),
            ("template without minutiae", lambda: self.store.enrol("carol", [FINGERS[0][0], empty])),
            ("control character", lambda: self.store.enrol("car\tol", FINGERS[0])),
        ]
        for what, call in cases:
            with self.subTest(what), self.assertRaises(oru.StoreError) as raised:
                call()
            self.assertEqual(raised.exception.code, "bad input", what)
        self.assertIn("impression 2", str(self._raised(cases[2][1])))
        self.assertEqual(self.store.count(), 0)

    def _raised(self, call):
        try:
            call()
        except oru.StoreError as error:
            return error
        self.fail("no error")

    def test_export_and_import_give_the_records_back(self):
        self.enrol_everyone()
        for form in ("tpl", "iso"):
            target = Path(self.folder.name) / form
            self.assertEqual(self.store.export(target, format=form), 12)
            with self.assertRaises(oru.StoreError):
                self.store.export(target, format=form)
            with oru.Store(self.location()) as copy:
                self.assertEqual(copy.import_folder(target), 12)
                keys = sorted(copy.gallery_source()[0])
                self.assertEqual(keys, sorted(self.store.gallery_source()[0]))
                if form == "tpl":
                    self.assertEqual(sorted(bytes(r.template) for r in copy.records()),
                                     sorted(bytes(r.template) for r in self.store.records()))

    def test_threads_sharing_a_store_or_each_with_its_own_lose_nothing(self):
        failures = []

        def enrol(offset, store):
            try:
                for round_number in range(5):
                    store.enrol(f"thread {offset}", [FINGERS[offset][round_number % 3]])
                    store.enrol("shared", [FINGERS[offset][0]])
            except oru.StoreError as error:
                failures.append(error)

        run_on_threads(lambda offset: enrol(offset, self.store), 4)
        location = self.location()
        stores = [oru.Store(location, lock_timeout=60) for _ in range(4)]
        try:
            run_on_threads(lambda offset: enrol(offset, stores[offset]), 4)
            self.assertEqual(stores[0].count(), 40)
            shared = sorted(r.impression for r in stores[0].records("shared"))
            self.assertEqual(shared, list(range(1, 21)))
        finally:
            for store in stores:
                store.close()
        self.assertEqual(failures, [])
        self.assertEqual(self.store.count(), 40)
        self.assertEqual(sorted(r.impression for r in self.store.records("shared")),
                         list(range(1, 21)))

    def test_a_closed_store_refuses_calls(self):
        with oru.Store(self.location()) as store:
            store.enrol("dave", [FINGERS[0][0]])
        with self.assertRaises(oru.StoreError):
            store.count()


class ReadmeExample(unittest.TestCase):
    def test_the_store_example_runs(self):
        readme = Path(__file__).resolve().parents[3] / "README.md"
        if not readme.exists():
            self.skipTest("the package is not in its source tree")
        text = readme.read_text(encoding="utf-8")
        start = text.index("```python\nfrom oruscanner import Store") + len("```python\n")
        code = text[start:text.index("```", start)]
        namespace = {}
        with tempfile.TemporaryDirectory() as folder:
            previous = os.getcwd()
            os.chdir(folder)
            try:
                exec(compile(code, str(readme), "exec"), namespace)
            finally:
                os.chdir(previous)
        self.assertEqual(namespace["found"].identity, "alice")
        self.assertEqual(namespace["found"].finger, 2)
        self.assertTrue(namespace["checked"].matched)
        self.assertEqual(namespace["keys"], [("alice", 2, 1), ("alice", 2, 2), ("bob", 0, 1)])


class SqliteStoreTest(StoreOnBothBackends, unittest.TestCase):
    def location(self):
        self._files = getattr(self, "_files", 0) + 1
        return str(Path(self.folder.name) / f"store{self._files}.sqlite")

    def test_a_file_of_another_kind_is_refused_unchanged(self):
        path = Path(self.folder.name) / "notes.sqlite"
        path.write_bytes(b"SQLite format 3\0" + bytes(range(256)) * 8)
        before = hashlib.sha256(path.read_bytes()).digest()
        with self.assertRaises(oru.StoreError) as raised:
            oru.Store(f"sqlite:{path}")
        self.assertEqual(raised.exception.code, "not a store")
        self.assertIn(str(path), str(raised.exception))
        self.assertEqual(hashlib.sha256(path.read_bytes()).digest(), before)


class PostgresStoreTest(StoreOnBothBackends, unittest.TestCase):
    def location(self):
        return SERVER.create_database()

    def test_an_unreachable_server_says_so_without_the_password(self):
        with self.assertRaises(oru.StoreError) as raised:
            oru.Store("postgresql://someone:hunter2@/db?host=/nonexistent-folder")
        self.assertEqual(raised.exception.code, "cannot open")
        self.assertNotIn("hunter2", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
