import ctypes
import unittest

import oruscanner
from oruscanner import InvalidRecord, InvalidTemplate, Template, _library

from . import minutia_fingers

BIFURCATION_AT_10_20 = (10, 20, 90, 2)  # row, column, direction, kind
ENDING_AT_3_3 = (3, 3, 360, 1)


class Export(unittest.TestCase):
    def test_minutia_bytes(self):
        cases = [
            (BIFURCATION_AT_10_20, {}, "80 EB 01 1D C0 00"),
            (ENDING_AT_3_3, {}, "40 F9 01 24 00 00"),
            (ENDING_AT_3_3, {"detected_endings": True}, "40 FC 01 24 00 00"),
        ]
        for minutia, options, expected in cases:
            with self.subTest(minutia=minutia, options=options):
                record = Template([minutia]).to_iso(**options)
                self.assertEqual(len(record), 36)
                self.assertEqual(record[28:34], bytes.fromhex(expected))

    def test_headers(self):
        iso = Template([BIFURCATION_AT_10_20]).to_iso(finger_position=3)
        self.assertEqual(iso[:12], b"FMR\0 20\0" + bytes.fromhex("00 00 00 24"))
        self.assertEqual(iso[14:24], bytes.fromhex("01 00 01 28 00 C5 00 C5 01 00"))
        self.assertEqual(iso[24:28], bytes.fromhex("03 00 00 01"))
        ansi = Template([BIFURCATION_AT_10_20]).to_ansi(product_owner=0x1234, product_type=7)
        self.assertEqual(len(ansi), 38)
        self.assertEqual(ansi[:14], b"FMR\0 20\0" + bytes.fromhex("00 26 12 34 00 07"))
        self.assertEqual(ansi[34], 135)  # 270 degrees in steps of 2

    def test_refusals(self):
        with self.assertRaises(InvalidTemplate) as caught:
            Template([BIFURCATION_AT_10_20]).to_iso(scale=80)
        self.assertEqual(caught.exception.code, "unsupported scale")
        outside = Template.from_bytes(bytes(Template([(300, 20, 90, 2)], strict=False)))
        with self.assertRaises(InvalidTemplate):
            outside.to_ansi()
        for options in ({"finger_position": 11}, {"product_owner": -1}, {"scale": 1.5}):
            with self.subTest(options=options), self.assertRaises(ValueError):
                Template([BIFURCATION_AT_10_20]).to_ansi(**options)


class Import(unittest.TestCase):
    def test_round_trips(self):
        template = minutia_fingers.impression(minutia_fingers.finger(3), seed=1, jitter=0, keep=1)
        for export in (Template.to_iso, Template.to_ansi):
            with self.subTest(export=export.__name__):
                record = export(template, detected_endings=True)
                back = Template.from_record(record, detected_endings=True)
                self.assertEqual(back.count, template.count)
                for a, b in zip(template.minutiae, back.minutiae):
                    self.assertEqual((a.row, a.column, a.kind), (b.row, b.column, b.kind))
                    difference = abs(a.direction - b.direction) % 360
                    self.assertLessEqual(min(difference, 360 - difference), 1)
                self.assertTrue(oruscanner.match(template, Template.from_record(export(template)),
                                                 level=5).matched)

    def test_what_was_read(self):
        record = Template([BIFURCATION_AT_10_20]).to_ansi(finger_position=4, product_owner=9)
        template, info = oruscanner.read_record(record)
        self.assertEqual(template, Template([BIFURCATION_AT_10_20]))
        self.assertEqual((info.format, info.record_bytes, info.product_owner, info.view_count,
                          info.finger_position, info.record_minutiae, info.rescaled),
                         ("ansi", 38, 9, 1, 4, 1, False))
        self.assertEqual((info.image_width, info.image_height, info.x_resolution),
                         (256, 296, 197))
        self.assertEqual(oruscanner.read_record(Template([]).to_iso())[1].format, "iso")

    def test_bad_records(self):
        good = Template([BIFURCATION_AT_10_20, ENDING_AT_3_3]).to_iso()
        cases = [
            ("cut by 1", good[:-1], "truncated record"),
            ("cut by 2", good[:-2], "truncated record"),
            ("cut by 3", good[:-3], "truncated record"),
            ("empty", b"", "truncated record"),
            ("trailing byte", good + b"\0", "record length mismatch"),
            ("format", b"FMX" + good[3:], "not a finger minutiae record"),
            ("version", good[:5] + b"3" + good[6:], "unsupported version"),
            ("zero views", good[:22] + b"\0" + good[23:], "no finger views"),
            ("count overrun", good[:27] + b"\x03" + good[28:], "minutiae overrun the record"),
            ("extended overrun", good[:-2] + b"\0\x05", "extended data overrun the record"),
        ]
        for what, data, code in cases:
            with self.subTest(what=what), self.assertRaises(InvalidRecord) as caught:
                Template.from_record(data)
            self.assertEqual(caught.exception.code, code)
        with self.assertRaises(InvalidRecord) as caught:
            Template.from_record(good, view=1)
        self.assertEqual(caught.exception.code, "no such view")
        with self.assertRaises(TypeError):
            Template.from_record("FMR")


class RawEntries(unittest.TestCase):
    """The C entries' own argument checks, which the package's wrappers never reach."""

    def test_small_buffers_and_bad_arguments(self):
        template = Template([BIFURCATION_AT_10_20])
        record = _library.byte_array(36)
        message = ctypes.create_string_buffer(8)
        self.assertEqual(_library.call("OruTemplateToRecord", template.buffer(), 1, 0, 100, 0, 0,
                                       record, 35, message, 8), -100)
        self.assertEqual(len(message.value), 7)  # cut to fit with its terminator
        self.assertEqual(bytes(record), bytes(36))  # nothing written
        self.assertEqual(_library.call("OruTemplateToRecord", template.buffer(), 1, 0, 100, 0, 0,
                                       record, 36, None, 0), 36)
        self.assertEqual(_library.call("OruTemplateToRecord", template.buffer(), 3, 0, 100, 0, 0,
                                       record, 36, None, 0), -100)
        self.assertEqual(_library.call("OruTemplateToRecord", template.buffer(), 1, 2, 100, 0, 0,
                                       record, 36, None, 0), -100)
        feature = _library.byte_array(256)
        self.assertEqual(_library.call("OruRecordToTemplate", record, 36, 0, 0, None, None, None,
                                       0), -100)
        self.assertEqual(_library.call("OruRecordToTemplate", None, 0, 0, 0, feature, None, None,
                                       0), -6)
        self.assertEqual(_library.call("OruRecordToTemplate", record, 36, 0, 0, feature, None,
                                       None, 0), 0)
        self.assertEqual(bytes(feature)[:5], bytes(template)[:5])


if __name__ == "__main__":
    unittest.main()
