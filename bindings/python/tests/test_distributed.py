"""DistributedGallery on a real Dask cluster of worker processes on this machine, against one
local Gallery over the same entries. Every wait is bounded, so a stuck cluster fails the tests
instead of hanging them."""

import faulthandler
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

from distributed import Client, LocalCluster

import oruscanner
from oruscanner import Gallery, InvalidTemplate, SearchResult, Template
from oruscanner.distributed import ClusterError, DistributedGallery

from . import minutia_fingers

WORKERS = 3
ENTRY_COUNT = 20_000
PROBE_COUNT = 200
TIMEOUT = 60
# Far above what the tests take; past it the process prints every thread's stack and exits.
WATCHDOG_SECONDS = 600
ORU = os.environ.get("ORU_TOOL", "oru")
README = Path(__file__).resolve().parents[3] / "README.md"


class Entries:
    """20,000 entries: impressions of 60 generated fingers, turned, moved and jittered; unusable
    entries here and there; copies of entry 3 in the last shard and of entry 6,000 in the next
    shard, which tie with them across shards. 200 probes: further impressions of the fingers, some
    turned beyond a small rotation limit, and strangers."""

    def __init__(self):
        fingers = [minutia_fingers.finger(seed) for seed in range(2000, 2060)]
        self.templates = []
        for index in range(ENTRY_COUNT):
            if index % 97 == 11:
                self.templates.append(Template())
                continue
            self.templates.append(minutia_fingers.impression(
                fingers[index % len(fingers)], seed=index, rotation_degrees=index % 31 - 15,
                shift=(index % 7 - 3, index % 5 - 2), jitter=2.0, keep=0.8))
        self.templates[19_990] = self.templates[3]
        self.templates[7_000] = self.templates[6_000]
        self.probes = []
        for number in range(PROBE_COUNT):
            if number % 10 == 9:
                finger = minutia_fingers.finger(9000 + number)
            else:
                finger = fingers[number % len(fingers)]
            self.probes.append(minutia_fingers.impression(
                finger, seed=50_000 + number, rotation_degrees=number % 41 - 20, jitter=2.0))
        self.probes[0] = self.templates[3]
        self.probes[1] = self.templates[6_000]

    def search_arguments(self, number):
        """The level and rotation limit a probe is searched with: every level, and a limit for
        every fourth probe."""
        return number % 10, 180 if number % 4 else 10


ENTRIES = None
cluster = None
client = None


def setUpModule():
    global ENTRIES, cluster, client
    faulthandler.dump_traceback_later(WATCHDOG_SECONDS, exit=True)
    ENTRIES = Entries()
    cluster = LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True,
                           dashboard_address=":0", timeout=TIMEOUT)
    client = Client(cluster, timeout=TIMEOUT)
    client.wait_for_workers(WORKERS, timeout=TIMEOUT)


def tearDownModule():
    client.close(timeout=TIMEOUT)
    cluster.close(timeout=TIMEOUT)
    faulthandler.cancel_dump_traceback_later()


def wait_until(condition):
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"still waiting after {TIMEOUT} s")
        time.sleep(0.05)


def worker_processes():
    """The process id of every worker, by address."""
    return client.run(os.getpid)


def kill_worker(address):
    os.kill(worker_processes()[address], signal.SIGKILL)


def answers(gallery, probes):
    """(identify, top 10) of a Gallery or DistributedGallery for every probe, each searched with
    its level and rotation limit."""
    found = []
    for number, probe in probes:
        level, rotation = ENTRIES.search_arguments(number)
        found.append((gallery.identify(probe, level, rotation), gallery.top(probe, 10, rotation)))
    return found


class Searches(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        client.wait_for_workers(WORKERS, timeout=TIMEOUT)
        cls.local = Gallery(ENTRIES.templates)
        cls.probes = list(enumerate(ENTRIES.probes))
        cls.expected = answers(cls.local, cls.probes)

    @classmethod
    def tearDownClass(cls):
        cls.local.close()

    def setUp(self):
        client.wait_for_workers(WORKERS, timeout=TIMEOUT)

    def test_answers_best_scores_and_top_ten_equal_one_local_gallery(self):
        with DistributedGallery(client, ENTRIES.templates, timeout=TIMEOUT) as gallery:
            self.assertEqual(len(gallery), ENTRY_COUNT)
            self.assertEqual([start for start, _, _ in gallery.shards], [0, 6_667, 13_334])
            self.assertEqual(len({worker for _, _, worker in gallery.shards}), WORKERS)
            found = answers(gallery, self.probes)
        for (number, _), answer, expected in zip(self.probes, found, self.expected):
            with self.subTest(probe=number):
                self.assertEqual(answer, expected)
        # The probes reach both answers, and the copies tie across shards.
        matched = sum(identified.index is not None for identified, _ in self.expected)
        self.assertTrue(0 < matched < PROBE_COUNT)
        self.assertEqual([index for index, _ in self.expected[0][1][:2]], [3, 19_990])
        self.assertEqual([index for index, _ in self.expected[1][1][:2]], [6_000, 7_000])

    def test_an_unusable_probe(self):
        with DistributedGallery(client, ENTRIES.templates[:3000], timeout=TIMEOUT) as gallery:
            for level in (0, 5, 9):
                with self.subTest(level=level):
                    self.assertEqual(gallery.identify(Template(), level),
                                     SearchResult(None, 0, oruscanner.level_threshold(level)))
            self.assertEqual(gallery.top(Template(), 10), [])

    def test_an_empty_gallery_answers_nothing_until_entries_are_added(self):
        with DistributedGallery(client, timeout=TIMEOUT) as gallery:
            probe = ENTRIES.probes[5]
            self.assertEqual(len(gallery), 0)
            self.assertEqual(gallery.shards, [])
            self.assertEqual(gallery.identify(probe), SearchResult(None, 0, 50))
            self.assertEqual(gallery.top(probe, 10), [])
            self.assertEqual(gallery.add(ENTRIES.templates[:500]), 0)
            self.assertEqual([(start, size) for start, size, _ in gallery.shards],
                             [(0, 167), (167, 167), (334, 166)])
            with Gallery(ENTRIES.templates[:500]) as local:
                self.assertEqual(gallery.identify(probe), local.identify(probe))
                self.assertEqual(gallery.top(probe, 10), local.top(probe, 10))

    def test_adding_after_the_first_search(self):
        probes = self.probes[:10]
        with DistributedGallery(client, ENTRIES.templates[:12_000], timeout=TIMEOUT) as gallery:
            with Gallery(ENTRIES.templates[:12_000]) as local:
                self.assertEqual(answers(gallery, probes), answers(local, probes))
            # The last shard is full: the first add opens a shard, the second fills that one up
            # and opens another.
            self.assertEqual(gallery.add(ENTRIES.templates[12_000:15_000]), 12_000)
            self.assertEqual(gallery.add(ENTRIES.templates[15_000:]), 15_000)
            self.assertEqual([(start, size) for start, size, _ in gallery.shards],
                             [(0, 4000), (4000, 4000), (8000, 4000), (12_000, 4000),
                              (16_000, 4000)])
            self.assertEqual(answers(gallery, probes), self.expected[:10])

    def test_rebalance_after_a_worker_joins(self):
        probes = self.probes[:10]
        with DistributedGallery(client, ENTRIES.templates, timeout=TIMEOUT) as gallery:
            cluster.scale(WORKERS + 1)
            try:
                client.wait_for_workers(WORKERS + 1, timeout=TIMEOUT)
                gallery.rebalance()
                shards = gallery.shards
                self.assertEqual([(start, size) for start, size, _ in shards],
                                 [(0, 5000), (5000, 5000), (10_000, 5000), (15_000, 5000)])
                self.assertEqual(len({worker for _, _, worker in shards}), WORKERS + 1)
                self.assertEqual(answers(gallery, probes), self.expected[:10])
            finally:
                cluster.scale(WORKERS)

    def test_killing_a_worker_between_two_searches(self):
        probes = self.probes[:10]
        with DistributedGallery(client, ENTRIES.templates, timeout=TIMEOUT) as gallery:
            self.assertEqual(answers(gallery, probes), self.expected[:10])
            victim = gallery.shards[0][2]
            kill_worker(victim)
            self.assertEqual(answers(gallery, probes), self.expected[:10])
            self.assertGreaterEqual(gallery.rebuilt, 1)
            self.assertNotEqual(gallery.shards[0][2], victim)

    def test_killing_a_worker_in_the_middle_of_searches(self):
        probes = self.probes[:30]
        answered = []
        started = threading.Event()
        with DistributedGallery(client, ENTRIES.templates, timeout=TIMEOUT) as gallery:
            victim = gallery.shards[1][2]

            def search():
                for number, probe in probes:
                    level, rotation = ENTRIES.search_arguments(number)
                    answered.append((gallery.identify(probe, level, rotation),
                                     gallery.top(probe, 10, rotation)))
                    started.set()

            searcher = threading.Thread(target=search)
            searcher.start()
            self.assertTrue(started.wait(TIMEOUT))
            # Searches run back to back, so the kill lands while one is under way.
            kill_worker(victim)
            searcher.join(TIMEOUT * 2)
            self.assertFalse(searcher.is_alive())
            self.assertEqual(answered, self.expected[:30])
            self.assertGreaterEqual(gallery.retried, 1)
            self.assertNotIn(victim, [worker for _, _, worker in gallery.shards])


class Tool(unittest.TestCase):
    """oru identify --scheduler: the same answers as the tool's local search of the file."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.gallery = os.path.join(cls.folder.name, "gallery.bin")
        with open(cls.gallery, "wb") as file:
            file.write(b"".join(bytes(entry) for entry in ENTRIES.templates[:4000]))
        cls.probes = {}
        for name, probe in (("genuine", ENTRIES.probes[2]), ("copy", ENTRIES.probes[0]),
                            ("stranger", ENTRIES.probes[9]), ("unusable", Template())):
            cls.probes[name] = os.path.join(cls.folder.name, name + ".tpl")
            with open(cls.probes[name], "wb") as file:
                file.write(bytes(probe))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def run_tool(self, *arguments):
        environment = dict(os.environ, ORU_PYTHON=sys.executable)
        return subprocess.run([ORU, "identify", *arguments], capture_output=True, text=True,
                              env=environment, timeout=TIMEOUT * 2)

    def test_reports_equal_the_local_search(self):
        address = cluster.scheduler_address
        cases = [("genuine", []), ("copy", ["--top", "5"]), ("stranger", ["--top", "3"]),
                 ("genuine", ["--level", "9", "--rotation", "10", "--top", "3"])]
        for name, options in cases:
            probe = self.probes[name]
            with self.subTest(probe=name, options=options):
                local = self.run_tool(probe, self.gallery, *options, "--json")
                remote = self.run_tool(probe, self.gallery, *options, "--json",
                                       "--scheduler", address)
                self.assertEqual(remote.returncode, 0, remote.stderr)
                expected = json.loads(local.stdout)
                # Every entry's score stays on the workers.
                del expected["entries"]
                self.assertEqual(json.loads(remote.stdout), expected)
        # A probe without minutiae is refused before any search, on the cluster as locally.
        with self.subTest(probe="unusable"):
            options = [self.probes["unusable"], self.gallery, "--top", "2", "--json"]
            local = self.run_tool(*options)
            remote = self.run_tool(*options, "--scheduler", address)
            self.assertEqual(local.returncode, 3, local.stderr)
            self.assertEqual((remote.returncode, remote.stdout, remote.stderr),
                             (local.returncode, local.stdout, local.stderr))
        for name in ("genuine", "stranger"):
            with self.subTest(probe=name, output="text"):
                options = [self.probes[name], self.gallery, "--top", "3"]
                remote = self.run_tool(*options, "--scheduler", address)
                self.assertEqual(remote.returncode, 0, remote.stderr)
                self.assertEqual(remote.stdout, self.run_tool(*options).stdout)

    def test_bad_scheduler_addresses_and_galleries_are_one_line_errors(self):
        odd = os.path.join(self.folder.name, "odd.bin")
        with open(odd, "wb") as file:
            file.write(bytes(300))
        cases = [
            ("an address with a shell command", ["--scheduler", "tcp://host:8786; touch x"],
             self.gallery, "not a scheduler address"),
            ("an address that is an option", ["--scheduler=--help"], self.gallery,
             "not a scheduler address"),
            ("no scheme", ["--scheduler", "host:8786"], self.gallery, "not a scheduler address"),
            ("a file of partial templates", ["--scheduler", cluster.scheduler_address], odd,
             "templates of 256 bytes"),
        ]
        for description, options, gallery, message in cases:
            with self.subTest(description):
                result = self.run_tool(self.probes["genuine"], gallery, *options)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)
        self.assertFalse(os.path.exists("x"))


class Enrolments(unittest.TestCase):
    """A gallery straight from an enrolment store (SQLite), and oru identify --db --scheduler."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.url = os.path.join(cls.folder.name, "enrolments.sqlite")
        with oruscanner.Store(cls.url) as store:
            # The store takes usable templates only.
            for person in range(150):
                first = person * 20
                store.enrol(f"person {person}", [entry for entry in
                                                 ENTRIES.templates[first:first + 20]
                                                 if entry.usable], finger=person % 10 + 1)
            cls.keys, cls.templates = store.gallery_source()
        cls.probes = [ENTRIES.probes[number] for number in (0, 2, 4, 9)] + [Template()]

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_searches_equal_the_store_and_a_local_gallery(self):
        templates = [self.templates[offset:offset + 256]
                     for offset in range(0, len(self.templates), 256)]
        with DistributedGallery(client, store=self.url, timeout=TIMEOUT) as gallery, \
                Gallery(templates) as local, oruscanner.Store(self.url) as store:
            self.assertEqual(len(gallery), len(self.keys))
            self.assertGreater(len(self.keys), 2900)
            self.assertEqual(gallery.keys, self.keys)
            for number, probe in enumerate(self.probes):
                with self.subTest(probe=number):
                    found = gallery.identify(probe)
                    self.assertEqual(found, local.identify(probe))
                    top = gallery.top(probe, 5)
                    self.assertEqual(top, local.top(probe, 5))
                    answer = store.identify(probe, top=5)
                    key = gallery.keys[found.index] if found.index is not None else (None,) * 3
                    self.assertEqual((answer.identity, answer.finger, answer.impression), key)
                    self.assertEqual([(c.identity, c.finger, c.impression, c.score)
                                      for c in answer.top],
                                     [(*gallery.keys[index], score) for index, score in top])

    def test_the_tool_searches_the_store_on_the_cluster(self):
        probe = os.path.join(self.folder.name, "probe.tpl")
        with open(probe, "wb") as file:
            file.write(bytes(ENTRIES.probes[2]))
        environment = dict(os.environ, ORU_PYTHON=sys.executable)
        for options in (["--json"], ["--json", "--top", "3", "--level", "9"], ["--top", "2"]):
            with self.subTest(options=options):
                local, remote = (
                    subprocess.run([ORU, "identify", probe, "--db", self.url, *options, *extra],
                                   capture_output=True, text=True, env=environment,
                                   timeout=TIMEOUT * 2)
                    for extra in ([], ["--scheduler", cluster.scheduler_address]))
                self.assertEqual(local.returncode, 0, local.stderr)
                self.assertEqual(remote.returncode, 0, remote.stderr)
                if "--json" in options:
                    self.assertEqual(json.loads(remote.stdout), json.loads(local.stdout))
                else:
                    self.assertEqual(remote.stdout, local.stdout)
                self.assertIn("person", remote.stdout)


class Readme(unittest.TestCase):
    def test_the_cluster_example_runs_on_this_cluster(self):
        text = README.read_text(encoding="utf-8")
        start = text.index("```python\nfrom distributed import Client\n") + len("```python\n")
        code = text[start:text.index("```", start)]
        self.assertIn('"tcp://HOST:8786"', code)
        namespace = {}
        exec(compile(code.replace('"tcp://HOST:8786"', repr(cluster.scheduler_address)),
                     str(README), "exec"), namespace)
        found, best = namespace["found"], namespace["best"]
        self.assertEqual((found.index, found.threshold), (7, 50))
        self.assertEqual(best[0], (7, found.score))
        self.assertEqual(len(best), 3)
        self.assertEqual(namespace["first"], 20)
        self.assertEqual(sum(size for _, size, _ in namespace["shards"]), 25)
        self.assertTrue(namespace["gallery"].closed)


class Faults(unittest.TestCase):
    def test_no_worker_left_is_a_clear_error(self):
        with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                          dashboard_address=":0", timeout=TIMEOUT) as alone, \
                Client(alone, timeout=TIMEOUT) as own_client:
            own_client.wait_for_workers(1, timeout=TIMEOUT)
            gallery = DistributedGallery(own_client, ENTRIES.templates[:1000], timeout=TIMEOUT)
            probe = ENTRIES.probes[3]
            with Gallery(ENTRIES.templates[:1000]) as local:
                self.assertEqual(gallery.identify(probe), local.identify(probe))
            alone.scale(0)
            wait_until(lambda: not own_client.scheduler_info()["workers"])
            with self.assertRaisesRegex(ClusterError,
                                        r"^no worker is left to hold entries 0\.\.999$"):
                gallery.identify(probe)
            with self.assertRaisesRegex(ClusterError, "no worker is left"):
                gallery.add(ENTRIES.templates[:10])
            gallery.close()

    def test_bad_arguments_are_refused_before_any_work(self):
        with DistributedGallery(client, ENTRIES.templates[:100], timeout=TIMEOUT) as gallery:
            cases = [
                ("a probe of the wrong length", lambda: gallery.identify(b"\x01" * 10),
                 InvalidTemplate),
                ("a level out of range", lambda: gallery.identify(ENTRIES.probes[0], 10**6),
                 ValueError),
                ("a negative rotation", lambda: gallery.top(ENTRIES.probes[0], 3, -1), ValueError),
                ("a k that is not a count", lambda: gallery.top(ENTRIES.probes[0], "3"), TypeError),
                ("one template in place of a list", lambda: gallery.add(ENTRIES.templates[0]),
                 TypeError),
                ("keys without a store", lambda: gallery.add(ENTRIES.templates[:1], keys=[1]),
                 ValueError),
            ]
            for description, call, error in cases:
                with self.subTest(description):
                    with self.assertRaises(error):
                        call()
            self.assertEqual(len(gallery), 100)
        cases = [
            ("a zero time-out", dict(timeout=0)),
            ("a shard size of zero", dict(shard_entries=0)),
            ("templates and a store", dict(templates=[Template()], store="sqlite:///x")),
        ]
        for description, arguments in cases:
            with self.subTest(description):
                with self.assertRaises(ValueError):
                    DistributedGallery(client, **arguments)
        closed = DistributedGallery(client, ENTRIES.templates[:10], timeout=TIMEOUT)
        closed.close()
        with self.assertRaisesRegex(ValueError, "closed"):
            closed.identify(ENTRIES.probes[0])


if __name__ == "__main__":
    sys.exit(unittest.main())
