"""The oru tool's enrolment store commands as a user runs them, on SQLite and on a PostgreSQL
server the test starts itself. Usage: store_cli_test.py PATH_TO_ORU"""

import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from postgres_server import PostgresServer  # noqa: E402
import tool_test_support as support  # noqa: E402
from tool_test_support import run, run_json  # noqa: E402

SERVER = None
SET = None  # synthetic impressions 001_1.png ... 006_3.png


def setUpModule():
    global SERVER, SET
    SERVER = PostgresServer()
    SET = tempfile.TemporaryDirectory()
    run("synth", SET.name, "--fingers", "6", "--impressions", "3")


def tearDownModule():
    SERVER.close()
    SET.cleanup()


def image(finger, impression):
    return Path(SET.name) / f"{finger:03d}_{impression}.png"


class StoreCommands:
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.db = self.location()

    def tearDown(self):
        self.folder.cleanup()

    def test_enrol_identify_verify_and_the_db_commands(self):
        self.assertEqual(run_json("enrol", "--db", self.db, "--folder", SET.name, "--threads", "2",
                                  "--batch", "5"), {"enrolled": 18, "skipped": 0})
        self.assertEqual(run_json("db", "count", "--db", self.db), {"count": 18})
        listed = run_json("db", "list", "--db", self.db)
        self.assertEqual([(entry["id"], entry["templates"]) for entry in listed],
                         [(f"{finger:03d}", 3) for finger in range(1, 7)])

        found = run_json("identify", image(4, 2), "--db", self.db, "--top", "3")
        self.assertEqual({key: found[key] for key in ("id", "finger", "matched")},
                         {"id": "004", "finger": 0, "matched": True})
        self.assertEqual(found["threshold"], 50)
        self.assertEqual(found["top"][0], {"id": "004", "finger": 0, "impression": 2,
                                           "score": found["score"]})
        self.assertEqual(len(found["top"]), 3)
        self.assertGreaterEqual(found["top"][1]["score"], found["top"][2]["score"])
        self.assertIn("match: 004 finger 0 impression 2",
                      run("identify", image(4, 2), "--db", self.db).stdout)

        self.assertTrue(run_json("verify", image(2, 3), "--db", self.db, "--id", "002")["matched"])
        impostor = run_json("verify", image(2, 3), "--db", self.db, "--id", "005")
        self.assertFalse(impostor["matched"])
        self.assertLess(impostor["score"], impostor["threshold"])

        self.assertEqual(run_json("db", "remove", "--db", self.db, "--id", "004"),
                         {"id": "004", "removed": 3})
        gone = run_json("identify", image(4, 2), "--db", self.db)
        self.assertEqual((gone["id"], gone["finger"], gone["matched"]), (None, None, False))

        exported = Path(self.folder.name) / "exported"
        run("db", "export", "--db", self.db, exported, "--format", "iso")
        self.assertEqual(len(list(exported.glob("*.iso"))), 15)
        copy = self.location()
        self.assertEqual(run_json("db", "import", "--db", copy, exported)["imported"], 15)
        again = run_json("identify", image(6, 1), "--db", copy)
        self.assertEqual((again["id"], again["matched"]), ("006", True))

    def test_a_bad_input_is_named_and_nothing_is_enrolled(self):
        bad = Path(self.folder.name) / "bad.tpl"
        bad.write_bytes(b"\x07" * 10)
        failed = run("enrol", "--db", self.db, "--id", "eve", image(1, 1), bad, check=False)
        self.assertEqual(failed.returncode, 1)
        self.assertIn(str(bad), failed.stderr)
        self.assertEqual(len(failed.stderr.strip().splitlines()), 1)
        self.assertEqual(run_json("db", "count", "--db", self.db), {"count": 0})

        enrolled = run_json("enrol", "--db", self.db, "--id", "eve", "--finger", "3", image(1, 1),
                            image(1, 2))
        self.assertEqual(enrolled, {"id": "eve", "finger": 3, "impressions": [1, 2]})
        self.assertEqual(run_json("enrol", "--db", self.db, "--id", "eve", "--finger", "3",
                                  image(1, 3))["impressions"], [3])

    def test_two_processes_enrolling_at_once_lose_nothing(self):
        folders = []
        for side in range(2):
            folder = Path(self.folder.name) / f"side{side}"
            folder.mkdir()
            for finger in range(1, 7):
                for impression in range(1, 4):
                    (folder / f"s{side}-{finger}_{impression}.png").symlink_to(
                        image(finger, impression))
            folders.append(folder)
        processes = [subprocess.Popen([support.ORU, "enrol", "--db", self.db, "--folder",
                                       str(folder), "--batch", "1", "--lock-timeout", "60"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                     for folder in folders]
        for process in processes:
            _, errors = process.communicate()
            self.assertEqual(process.returncode, 0, errors)
        self.assertEqual(run_json("db", "count", "--db", self.db), {"count": 36})


class SqliteCommands(StoreCommands, unittest.TestCase):
    def location(self):
        self._files = getattr(self, "_files", 0) + 1
        return str(Path(self.folder.name) / f"store{self._files}.sqlite")

    def test_the_default_store_is_oru_db_then_enrolments_sqlite_here(self):
        here = Path(self.folder.name)
        unset = {key: value for key, value in os.environ.items() if key != "ORU_DB"}
        run("enrol", "--id", "frank", image(1, 1), cwd=here, env=unset)
        self.assertTrue((here / "enrolments.sqlite").exists())
        environment = dict(os.environ, ORU_DB=str(here / "other.sqlite"))
        run("enrol", "--id", "grace", image(2, 1), "--json", cwd=here, env=environment)
        self.assertEqual(json.loads(run("db", "list", "--json", cwd=here,
                                        env=environment).stdout)[0]["id"], "grace")
        found = json.loads(run("identify", image(1, 2), "--json", cwd=here,
                               env=unset).stdout)
        self.assertEqual(found["id"], "frank")

    def test_images_below_the_enrolment_quality_are_refused_unless_asked(self):
        quality = json.loads(run("quality", image(1, 1), "--json").stdout)[0]["quality"]
        self.assertLess(quality, 100)
        refused = run("enrol", "--db", self.db, "--id", "eve", image(1, 1),
                      "--min-quality", quality + 1, check=False)
        self.assertEqual(refused.returncode, 1)
        self.assertIn(f"{image(1, 1)}: quality {quality} is below the enrolment quality "
                      f"{quality + 1}", refused.stderr)
        self.assertEqual(run_json("db", "count", "--db", self.db), {"count": 0})
        enrolled = run_json("enrol", "--db", self.db, "--id", "eve", image(1, 1),
                            "--min-quality", quality)
        self.assertEqual(enrolled["impressions"], [1])

    def test_a_writer_holding_the_lock_makes_the_tool_give_up(self):
        run("enrol", "--db", self.db, "--id", "heidi", image(1, 1))
        holder = sqlite3.connect(self.db, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        try:
            failed = run("enrol", "--db", self.db, "--id", "ivan", image(2, 1), "--lock-timeout",
                         "0.2", check=False)
        finally:
            holder.execute("ROLLBACK")
            holder.close()
        self.assertEqual(failed.returncode, 1)
        self.assertIn("locked by another writer", failed.stderr)
        self.assertEqual(run_json("db", "count", "--db", self.db), {"count": 1})

    def test_a_file_of_another_kind_is_refused_unchanged(self):
        other = Path(self.folder.name) / "photos.db"
        connection = sqlite3.connect(other)
        connection.execute("CREATE TABLE photos (name TEXT)")
        connection.commit()
        connection.close()
        before = other.read_bytes()
        failed = run("db", "count", "--db", other, check=False)
        self.assertEqual(failed.returncode, 1)
        self.assertIn("not an enrolment store", failed.stderr)
        self.assertEqual(other.read_bytes(), before)


class PostgresCommands(StoreCommands, unittest.TestCase):
    def location(self):
        return SERVER.create_database()


if __name__ == "__main__":
    support.take_tool_argument()
    unittest.main()
