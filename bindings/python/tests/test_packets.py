import unittest

from oruscanner import InvalidPacket, InvalidTemplate, Template, pack, unpack

from .test_templates import FIVE


def template_with_bytes(values):
    """A template whose minutia slots hold `values` (so frames must escape 0xC0 and 0xDB)."""
    raw = bytearray(256)
    raw[0] = len(values) // 4
    raw[1:1 + len(values)] = values
    return Template.from_bytes(raw)


def checksum_position(frame_start):
    return frame_start + 8 + 169


class PacketRoundTrip(unittest.TestCase):
    def test_templates_come_back(self):
        escaping = template_with_bytes(bytes([0xC0, 0xDB, 0xDC, 0xDD] * 10))
        cases = [
            ("two empty", Template(), Template()),
            ("five and empty", Template(FIVE), Template()),
            ("escaped bytes", escaping, Template(FIVE)),
            ("full", Template([(7 * k, 6 * k, 1 + 8 * k, 1 + k % 2) for k in range(42)]),
             escaping),
        ]
        for name, first, second in cases:
            with self.subTest(name):
                packet = pack(first, second)
                self.assertIsInstance(packet, bytes)
                self.assertTrue(360 <= len(packet) <= 702)
                self.assertEqual(unpack(packet), (first, second))
                # Templates given as bytes pack the same.
                self.assertEqual(pack(bytes(first), bytearray(bytes(second))), packet)

    def test_empty_templates_make_the_shortest_packet(self):
        packet = pack(Template(), Template())
        self.assertEqual(len(packet), 360)
        self.assertEqual(packet[0:2], b"\xc0\x02")
        self.assertEqual(packet[180:182], b"\xc0\x08")
        self.assertEqual(packet[177:180], b"\x00\xab\xc0")
        self.assertEqual(packet[357:360], b"\x00\xb1\xc0")

    def test_escaping_grows_the_packet(self):
        plain = len(pack(Template(), Template()))
        self.assertEqual(len(pack(template_with_bytes(b"\xc0\x01\x02\x03"), Template())),
                         plain + 1)
        self.assertEqual(len(pack(template_with_bytes(b"\xdb\xc0\x02\x03"), Template())),
                         plain + 2)

    def test_unpacked_templates_keep_the_checksum_bytes(self):
        first, _ = unpack(pack(Template(), Template()))
        self.assertEqual(bytes(first)[169:171], b"\x00\xab")
        self.assertEqual(first, Template())

    def test_bytes_after_the_packet_within_702_are_ignored(self):
        # A caller may keep the whole 702-byte packet buffer.
        packet = pack(Template(FIVE), Template())
        buffer = packet.ljust(702, b"\x55")
        self.assertEqual(unpack(buffer), (Template(FIVE), Template()))
        self.assertEqual(unpack(memoryview(bytearray(buffer))), (Template(FIVE), Template()))


class InvalidPackets(unittest.TestCase):
    def setUp(self):
        self.packet = pack(Template(FIVE), Template())

    def changed(self, position, value):
        data = bytearray(self.packet)
        data[position] = value
        return bytes(data)

    def test_damaged_packets_raise(self):
        second = self.packet.index(b"\xc0\x08", 1)
        cases = [
            ("frames swapped", self.packet[second:] + self.packet[:second]),
            ("first start byte", self.changed(0, 0x00)),
            ("second frame type", self.changed(second + 1, 2)),
            ("payload length", self.changed(7, 0xAA)),
            ("payload byte", self.changed(9, self.packet[9] ^ 1)),
            ("checksum", self.changed(second - 2, self.packet[second - 2] ^ 1)),
            ("end byte", self.changed(second - 1, 0x00)),
            ("bad escape", self.changed(9, 0xDB)),
            ("last byte cut", self.packet[:-1]),
            ("second frame cut", self.packet[:second + 100]),
            ("nothing", b""),
            ("zeros", bytes(702)),
        ]
        for name, data in cases:
            with self.subTest(name), self.assertRaises(InvalidPacket):
                unpack(data)

    def test_changed_reserved_bytes_need_a_matching_checksum(self):
        data = bytearray(self.changed(3, 0x05))
        with self.assertRaises(InvalidPacket):
            unpack(bytes(data))
        position = checksum_position(0)
        total = int.from_bytes(data[position:position + 2], "big") + 5
        data[position:position + 2] = total.to_bytes(2, "big")
        self.assertEqual(unpack(bytes(data)), (Template(FIVE), Template()))

    def test_the_library_reads_only_the_given_bytes(self):
        # The second frame lies past the end of the view: the bytes behind it must not count.
        whole = bytearray(pack(Template(FIVE), template_with_bytes(b"\xc0" * 40)))
        self.assertGreater(len(whole) - 3, 360)
        with self.assertRaises(InvalidPacket):
            unpack(memoryview(whole)[:len(whole) - 3])
        self.assertEqual(unpack(memoryview(whole))[0], Template(FIVE))

    def test_longer_than_any_packet_raises(self):
        with self.assertRaises(InvalidPacket):
            unpack(self.packet.ljust(703, b"\0"))

    def test_a_frame_holding_count_43_is_an_invalid_packet(self):
        data = bytearray(pack(Template(), Template()))
        data[8] = 43
        position = checksum_position(0)
        data[position:position + 2] = (171 + 43).to_bytes(2, "big")
        with self.assertRaises(InvalidPacket):
            unpack(bytes(data))

    def test_pack_rejects_what_is_no_template(self):
        with self.assertRaises(InvalidTemplate):
            pack(b"\x2b" + bytes(255), Template())
        with self.assertRaises(InvalidTemplate):
            pack(Template(), bytes(100))
        with self.assertRaises(TypeError):
            pack("template", Template())
        with self.assertRaises(TypeError):
            unpack("packet")


if __name__ == "__main__":
    unittest.main()
