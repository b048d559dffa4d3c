"""The README's Python examples run as written."""

import contextlib
import io
import unittest
from pathlib import Path

README = Path(__file__).resolve().parents[3] / "README.md"


def example(first_line):
    text = README.read_text(encoding="utf-8")
    start = text.index(f"```python\n{first_line}\n") + len("```python\n")
    return text[start:text.index("```", start)]


def run_example(first_line):
    output = io.StringIO()
    namespace = {}
    with contextlib.redirect_stdout(output):
        exec(compile(example(first_line), str(README), "exec"), namespace)
    return namespace, output.getvalue()


class QuickStart(unittest.TestCase):
    def test_the_quick_start_runs(self):
        if not README.exists():
            self.skipTest("the package is not in its source tree")
        namespace, output = run_example("import oruscanner as oru")
        self.assertTrue(namespace["capture"].finger)
        self.assertIn("['OruScanner 1']", output)
        oru = namespace["oru"]
        self.assertTrue(oru.match(namespace["template"], namespace["second"]).matched)
        self.assertEqual(oru.identify(namespace["second"],
                                      [namespace["other"], namespace["template"]]).index, 1)

    def test_the_gallery_example_runs(self):
        if not README.exists():
            self.skipTest("the package is not in its source tree")
        namespace, _ = run_example("import oruscanner")
        found, best, scores = namespace["found"], namespace["best"], namespace["scores"]
        self.assertEqual((found.index, found.threshold), (7, 50))
        self.assertEqual(best[0], (7, found.score))
        self.assertEqual(len(best), 3)
        self.assertEqual(len(scores), 20)
        self.assertEqual(max(scores), found.score)
        self.assertTrue(namespace["gallery"].closed)

    def test_the_quality_example_runs(self):
        if not README.exists():
            self.skipTest("the package is not in its source tree")
        namespace, output = run_example(
            "from oruscanner import ENROL_MIN_QUALITY, quality, synth_impression")
        self.assertEqual(namespace["measured"].score, 87)
        self.assertEqual(output, "")


if __name__ == "__main__":
    unittest.main()
