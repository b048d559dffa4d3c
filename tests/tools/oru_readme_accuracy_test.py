"""The README's accuracy table is what the commands it shows print, row by row."""
import json
import os
import re
import shlex
import tempfile
import unittest

import tool_test_support as support
from tool_test_support import run
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def percent(rate):
    return f"{100 * rate:.2f} %"


class ReadmeAccuracy(unittest.TestCase):
    def test_the_table_comes_from_the_commands_shown(self):
        text = README.read_text(encoding="utf-8")
        section = text[text.index("## Accuracy"):]
        section = section[:section.index("\n## ", 1)]
        block = re.search(r"```\n(.*?)```", section, re.S).group(1)
        rows = dict(re.findall(r"^\| ([^|]+?) \| ([^|]+?) \|$", section, re.M))
        commands = [shlex.split(line) for line in block.strip().splitlines()]
        self.assertEqual([command[:2] for command in commands],
                         [["oru", "synth"], ["oru", "evaluate"]])
        with tempfile.TemporaryDirectory() as folder:
            images = os.path.join(folder, "set")
            for command in commands:
                arguments = [images if word == "DIR" else word for word in command[1:]]
                if "--svg" in arguments:
                    arguments[arguments.index("--svg") + 1] = os.path.join(folder, "det.svg")
                if command[1] == "evaluate":
                    arguments.append("--json")
                result = run(*arguments, timeout=600)
            report = json.loads(result.stdout)
        fmr = [level["fmr"] for level in report["levels"]]
        impostors = report["impostor_pairs"]
        self.assertEqual(rows["failures to extract (fewer than 6 minutiae)"],
                         f"{report['failures_to_extract']} of {report['images']}")
        self.assertEqual(rows["mean genuine / impostor score"],
                         f"{report['genuine_mean']:.1f} / {report['impostor_mean']:.1f}")
        self.assertEqual(rows["EER"],
                         f"{percent(report['eer'])} (threshold {report['eer_threshold']})")
        self.assertEqual(rows["FMR at levels 0, 1, 2, 3, 4, 5"],
                         ", ".join(percent(rate) for rate in fmr[:6]))
        # Rates too small for two decimals as counts of false matches.
        self.assertEqual(rows["false matches at levels 6, 7, 8, 9"],
                         f"{', '.join(str(round(rate * impostors)) for rate in fmr[6:])} of "
                         f"{impostors:,}")
        self.assertTrue(all(level["fnmr"] == 0 for level in report["levels"]))
        self.assertEqual(rows["FNMR at every level"], "0.00 %")
        self.assertIn(f"every impostor pair ({report['impostor_pairs_available']:,})", section)
        self.assertEqual(report["impostor_pairs"], report["impostor_pairs_available"])


if __name__ == "__main__":
    support.take_tool_argument()
    unittest.main()
