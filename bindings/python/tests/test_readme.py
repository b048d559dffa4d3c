"""The README's Python quick-start runs as written."""

import contextlib
import io
import unittest
from pathlib import Path

README = Path(__file__).resolve().parents[3] / "README.md"


def quick_start():
    text = README.read_text(encoding="utf-8")
    start = text.index("```python\nimport oruscanner as oru\n") + len("```python\n")
    return text[start:text.index("```", start)]


class QuickStart(unittest.TestCase):
    def test_the_quick_start_runs(self):
        if not README.exists():
            self.skipTest("the package is not in its source tree")
        output = io.StringIO()
        namespace = {}
        with contextlib.redirect_stdout(output):
            exec(compile(quick_start(), str(README), "exec"), namespace)
        self.assertTrue(namespace["capture"].finger)
        self.assertIn("['OruScanner 1']", output.getvalue())
        oru = namespace["oru"]
        self.assertTrue(oru.match(namespace["template"], namespace["second"]).matched)
        self.assertEqual(oru.identify(namespace["second"],
                                      [namespace["other"], namespace["template"]]).index, 1)


if __name__ == "__main__":
    unittest.main()
