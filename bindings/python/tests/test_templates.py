import array
import unittest

import oruscanner
from oruscanner import InvalidTemplate, Minutia, Template

# Five minutiae as the extractor stores them, and their bytes.
FIVE_BYTES = bytes.fromhex("05 63 97 EC 42 7F B6 DD E1 77 17 4A 21 22 1F 4F E2 44 AA 64 C1")
FIVE = [(199, 95, 354, 2), (255, 219, 239, 1), (238, 93, 81, 1), (68, 125, 127, 2),
        (137, 169, 294, 1)]


class TemplateBytes(unittest.TestCase):
    def test_minutiae_encode_to_their_bytes(self):
        cases = [
            ((295, 255, 359, 1), "93 BF EC E1"),
            ((10, 20, 90, 2), "05 05 0B 42"),
            ((3, 3, 360, 1), "01 80 ED 01"),  # 360 stays 360
        ]
        for minutia, expected in cases:
            with self.subTest(minutia=minutia):
                data = bytes(Template([minutia]))
                self.assertEqual(len(data), 256)
                self.assertEqual(data[:5], b"\x01" + bytes.fromhex(expected))
                self.assertEqual(data[5:], bytes(251))

    def test_bytes_decode_to_named_minutiae(self):
        template = Template.from_bytes(FIVE_BYTES.ljust(256, b"\0"))
        self.assertEqual(template.count, 5)
        self.assertEqual(template.minutiae, tuple(Minutia(*entry) for entry in FIVE))
        first = template.minutiae[0]
        self.assertEqual((first.row, first.column, first.direction, first.kind),
                         (199, 95, 354, oruscanner.BIFURCATION))
        self.assertEqual(bytes(Template(FIVE))[:len(FIVE_BYTES)], FIVE_BYTES)

    def test_bytes_round_trip_exactly(self):
        # Bytes behind the minutiae (an unpacked template keeps its checksum there) survive.
        raw = bytearray(FIVE_BYTES.ljust(256, b"\0"))
        raw[169:171] = b"\x12\x34"
        raw[255] = 0x77
        template = Template.from_bytes(raw)
        self.assertEqual(bytes(template), bytes(raw))
        self.assertEqual(Template.from_bytes(bytes(template)), template)

    def test_equality_looks_at_the_minutiae_only(self):
        plain = Template(FIVE)
        raw = bytearray(bytes(plain))
        raw[200] = 9
        self.assertEqual(Template.from_bytes(raw), plain)
        self.assertEqual(hash(Template.from_bytes(raw)), hash(plain))
        self.assertNotEqual(Template(FIVE[:4]), plain)
        self.assertNotEqual(Template(FIVE[:4] + [(137, 169, 294, 2)]), plain)

    def test_lengths_from_169_to_256_are_accepted(self):
        base = bytes(Template(FIVE))
        for length in (169, 200, 255, 256):
            with self.subTest(length=length):
                template = Template.from_bytes(base[:length])
                self.assertEqual(template, Template(FIVE))
                self.assertEqual(len(bytes(template)), 256)

    def test_any_byte_buffer_is_accepted(self):
        base = bytes(Template(FIVE))
        for value in (bytearray(base), memoryview(base), array.array("B", base)):
            with self.subTest(kind=type(value).__name__):
                self.assertEqual(Template.from_bytes(value), Template(FIVE))


class InvalidTemplates(unittest.TestCase):
    def test_wrong_lengths_and_counts_raise(self):
        base = bytes(Template(FIVE))
        cases = [
            ("empty", b""),
            ("one byte short of the packed part", base[:168]),
            ("longer than a buffer", base + b"\0"),
            ("count 43", b"\x2b" + base[1:]),
            ("count 255", b"\xff" + base[1:]),
        ]
        for name, data in cases:
            with self.subTest(name), self.assertRaises(InvalidTemplate):
                Template.from_bytes(data)

    def test_not_bytes_raise_type_error(self):
        for value in ("05 63", 5, None, [5, 99]):
            with self.subTest(value=value), self.assertRaises(TypeError):
                Template.from_bytes(value)

    def test_wide_items_raise(self):
        with self.assertRaises(InvalidTemplate):
            Template.from_bytes(array.array("H", bytes(256)))

    def test_construction_checks_fields(self):
        cases = [
            ("43 minutiae", [(10 + k, 10, 90, 1) for k in range(43)]),
            ("row beyond 9 bits", [(512, 10, 90, 1)]),
            ("negative column", [(10, -1, 90, 1)]),
            ("kind beyond 5 bits", [(10, 10, 90, 32)]),
            ("float row", [(10.5, 10, 90, 1)]),
        ]
        for name, minutiae in cases:
            with self.subTest(name), self.assertRaises(InvalidTemplate):
                Template(minutiae, strict=False)

    def test_strict_checks_what_extraction_produces(self):
        outside = [(296, 10, 90, 1), (10, 256, 90, 1), (10, 10, 0, 1), (10, 10, 361, 1),
                   (10, 10, 90, 3)]
        for minutia in outside:
            with self.subTest(minutia=minutia):
                with self.assertRaises(InvalidTemplate):
                    Template([minutia])
                lenient = Template([minutia], strict=False)
                self.assertEqual(len(lenient.problems()), 1)
                self.assertEqual(Template.from_bytes(bytes(lenient)), lenient)
                with self.assertRaises(InvalidTemplate):
                    Template.from_bytes(bytes(lenient), strict=True)
        self.assertEqual(Template(FIVE).problems(), [])

    def test_empty_template_is_valid_but_unusable(self):
        empty = Template()
        self.assertEqual(bytes(empty), bytes(256))
        self.assertFalse(empty.usable)
        self.assertTrue(Template(FIVE).usable)


if __name__ == "__main__":
    unittest.main()
