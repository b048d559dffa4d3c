import unittest

import oruscanner
from oruscanner import DeviceError, InvalidImage, Scanner, Simulator, devices

from . import ridge_images

FINGER = ridge_images.ridge_image(1)
EMPTY = ridge_images.blank_image()


class SimulatedDevices(unittest.TestCase):
    def setUp(self):
        self.simulator = Simulator()
        self.addCleanup(self.simulator.close)
        self.faults_injected = False

    def tearDown(self):
        # Every exchange is decoded by the simulated device; only injected faults may disturb it.
        if not self.faults_injected:
            self.assertEqual(self.simulator.protocol_errors(), [])

    def test_discovery_names_the_scanners_only(self):
        self.simulator.attach_fixed_disk("C")
        self.simulator.attach_disc("D")
        self.simulator.attach_scanner("E")
        self.simulator.attach_scanner("g", cdrom=True)
        self.assertEqual(devices(), ["OruScanner 1", "OruScanner 2"])
        self.simulator.detach("E")
        self.assertEqual(devices(), ["OruScanner 1"])
        self.simulator.detach("G")
        self.assertEqual(devices(), [])

    def test_capture_loop_until_a_finger_is_present(self):
        scanner = self.simulator.attach_scanner("E")
        scanner.set_frames([EMPTY, EMPTY, FINGER])
        self.assertEqual(devices(), ["OruScanner 1"])
        with Scanner(0) as device:
            self.assertTrue(scanner.link_open)
            first = device.capture()
            self.assertEqual(first, oruscanner.Capture(EMPTY, False))
            capture = device.wait_for_finger(max_captures=10)
            self.assertTrue(capture.finger)
            self.assertEqual(capture.image, FINGER)
            self.assertEqual(scanner.captures, 3)
            # The finger stays: the last frame is served again.
            self.assertEqual(device.capture(), capture)
            template = oruscanner.extract(capture.image)
            self.assertEqual(bytes(template), bytes(oruscanner.extract(FINGER)))
        self.assertFalse(scanner.link_open)
        self.assertEqual(self.simulator.open_handles, 0)

    def test_no_finger_in_time_raises(self):
        self.simulator.attach_scanner("E")
        devices()
        with Scanner(0) as device, self.assertRaises(DeviceError):
            device.wait_for_finger(max_captures=3)

    def test_identity_led_and_card(self):
        scanner = self.simulator.attach_scanner("E")
        scanner.card_number = 0xC0FFEE
        block = bytes(range(256))
        devices()
        with Scanner(0) as device:
            self.assertEqual(device.read_identity(), bytes(256))
            device.write_identity(block)
            self.assertEqual(scanner.identity, block)
            self.assertEqual(device.read_identity(), block)
            scanner.identity = bytes(reversed(block))
            self.assertEqual(device.read_identity(), bytes(reversed(block)))
            device.set_led(True)
            self.assertTrue(scanner.led_on)
            device.set_led(False)
            self.assertFalse(scanner.led_on)
            for number in (0xC0FFEE, 0, 0xFFFFFFFF):
                scanner.card_number = number
                self.assertEqual(device.card_number(), number)
            with self.assertRaises(ValueError):
                device.write_identity(block[:255])

    def test_several_scanners_are_told_apart(self):
        first = self.simulator.attach_scanner("E")
        second = self.simulator.attach_scanner("F")
        first.set_frames([EMPTY])
        second.set_frames([FINGER])
        self.assertEqual(len(devices()), 2)
        with Scanner(0) as one, Scanner(1) as two:
            self.assertFalse(one.capture().finger)
            self.assertEqual(two.capture().image, FINGER)

    def test_failing_devices_raise(self):
        scanner = self.simulator.attach_scanner("E")
        devices()
        self.faults_injected = True
        scanner.set_fault("unplugged")
        with self.assertRaises(DeviceError):
            Scanner(0)
        scanner.set_fault("unplugged", False)
        with Scanner(0) as device:
            scanner.set_fault("fail_reads")
            for operation in (device.capture, device.read_identity, device.card_number):
                with self.subTest(operation=operation.__name__), self.assertRaises(DeviceError):
                    operation()
            scanner.set_fault("fail_reads", False)
            self.assertEqual(len(device.capture().image), oruscanner.IMAGE_BYTES)

    def test_counted_faults_and_their_clearing(self):
        scanner = self.simulator.attach_scanner("E")
        scanner.present_finger(1)
        devices()
        self.faults_injected = True
        with Scanner(0) as device:
            scanner.set_fault("short_reply", 10)
            with self.assertRaises(DeviceError):
                device.capture()
            scanner.set_fault("short_reply", None)
            scanner.set_fault("announced_frame_length", 37889)  # more than an image holds
            with self.assertRaises(DeviceError):
                device.capture()
            self.assertEqual(len(device.read_identity()), 256)
            scanner.set_fault("announced_frame_length", None)
            self.assertEqual(len(device.capture().image), oruscanner.IMAGE_BYTES)
        with self.assertRaises(ValueError):
            scanner.set_fault("announced_frame_length", 65536)
        scanner.set_fault("fail_open_link")
        with self.assertRaises(DeviceError):
            Scanner(0)

    def test_a_short_transfer_with_good_status_is_a_failed_read(self):
        scanner = self.simulator.attach_scanner("E")
        scanner.present_finger(3)
        devices()
        self.faults_injected = True
        with Scanner(0) as device:
            self.assertTrue(device.wait_for_finger().finger)
            scanner.set_frames([bytes([255]) * oruscanner.IMAGE_BYTES])  # the finger is lifted
            for transferred in (0, 12):  # less than the card number's reply needs
                scanner.set_fault("short_transfer", transferred)
                for operation in (device.capture, device.read_identity, device.card_number):
                    with self.subTest(transferred=transferred, operation=operation.__name__), \
                            self.assertRaises(DeviceError):
                        operation()
            # The frame's last pixel is missing; the identity reply is whole.
            scanner.set_fault("short_transfer", 8 + oruscanner.IMAGE_BYTES)
            with self.assertRaises(DeviceError):
                device.capture()
            self.assertEqual(len(device.read_identity()), 256)
            scanner.set_fault("short_transfer", None)
            self.assertFalse(device.capture().finger)

    def test_open_and_close_rules(self):
        self.simulator.attach_scanner("E")
        devices()
        for index in (-1, 5, 65539, "0", 1.0):
            with self.subTest(index=index), self.assertRaises(ValueError):
                Scanner(index)
        with self.assertRaises(DeviceError):
            Scanner(1)  # only one scanner was found
        device = Scanner(0)
        with self.assertRaises(DeviceError):
            Scanner(0)
        device.close()
        device.close()
        with self.assertRaises(DeviceError):
            device.capture()
        with Scanner(0) as again:
            self.assertFalse(again.closed)

    def test_discovery_closes_open_scanners(self):
        self.simulator.attach_scanner("E")
        devices()
        device = Scanner(0)
        devices()
        self.assertTrue(device.closed)
        with self.assertRaises(DeviceError):
            device.capture()
        with Scanner(0):
            self.assertEqual(self.simulator.open_handles, 1)

    def test_bad_simulator_arguments_raise(self):
        scanner = self.simulator.attach_scanner("E")
        with self.assertRaises(InvalidImage):
            scanner.set_frames([EMPTY, bytes(100)])
        with self.assertRaises(ValueError):
            scanner.set_frames([])
        for letter in ("1", "EF", "", 5, "\u00df", "\u00e9"):
            with self.subTest(letter=letter), self.assertRaises(ValueError):
                self.simulator.attach_scanner(letter)
        with self.assertRaises(ValueError):
            scanner.set_fault("on fire")
        for value in (-3, True, 1.5):
            with self.subTest(value=value), self.assertRaises(ValueError):
                scanner.set_fault("short_reply", value)
        with self.assertRaises(ValueError):
            scanner.card_number = -1
        self.simulator.detach("E")
        with self.assertRaises(DeviceError):
            scanner.set_frames([EMPTY])


class SimulatorLifetime(unittest.TestCase):
    def test_one_simulator_at_a_time(self):
        with Simulator():
            with self.assertRaises(DeviceError):
                Simulator()
        with Simulator() as again:
            again.attach_scanner("E")
            self.assertEqual(devices(), ["OruScanner 1"])

    def test_closing_closes_its_devices_and_switches_back(self):
        with Simulator() as simulator:
            simulator.attach_scanner("E")
            devices()
            device = Scanner(0)
        self.assertTrue(device.closed)
        with self.assertRaises(DeviceError):
            simulator.attach_scanner("E")
        with self.assertRaises(DeviceError):
            simulator.protocol_errors()

    def test_starting_scanners(self):
        with Simulator(scanners=3) as simulator:
            self.assertEqual([scanner.letter for scanner in simulator.scanners], ["E", "F", "G"])
            self.assertEqual([scanner.card_number for scanner in simulator.scanners], [1, 2, 3])
            self.assertEqual(devices(), ["OruScanner 1", "OruScanner 2", "OruScanner 3"])
            with Scanner(2) as device:
                self.assertEqual(device.card_number(), 3)
            self.assertEqual(simulator.protocol_errors(), [])
        for scanners in (-1, 23, "2"):
            with self.subTest(scanners=scanners), self.assertRaises(ValueError):
                Simulator(scanners=scanners)

if __name__ == "__main__":
    unittest.main()
