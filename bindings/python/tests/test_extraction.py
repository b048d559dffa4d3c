import array
import os
import tempfile
import unittest

import oruscanner
from oruscanner import InvalidImage, extract, process

from . import ridge_images

IMAGE = ridge_images.ridge_image(1)


class ImageArguments(unittest.TestCase):
    def test_wrong_sizes_raise(self):
        for size in (0, 75775, 75777, 256 * 256, 2 * 75776):
            with self.subTest(size=size), self.assertRaises(InvalidImage) as caught:
                extract(bytes(size))
            self.assertIn("75776", str(caught.exception))

    def test_wide_items_raise(self):
        with self.assertRaises(InvalidImage):
            extract(array.array("H", bytes(75776)))  # 75,776 bytes, but 2-byte pixels

    def test_what_is_no_buffer_raises_type_error(self):
        for value in (None, 5, "x" * 75776, [255] * 75776):
            with self.subTest(kind=type(value).__name__), self.assertRaises(TypeError):
                extract(value)

    def test_every_byte_buffer_gives_the_same_template(self):
        expected = extract(IMAGE)
        rows = memoryview(IMAGE).cast("B", (296, 256))
        strided = memoryview(bytes(a for pixel in IMAGE for a in (pixel, 0)))[::2]
        for value in (bytearray(IMAGE), memoryview(IMAGE), array.array("B", IMAGE), rows, strided):
            with self.subTest(kind=type(value).__name__):
                self.assertEqual(bytes(extract(value)), bytes(expected))


class Extraction(unittest.TestCase):
    def test_a_blank_image_gives_an_empty_weak_template(self):
        result = process(ridge_images.blank_image())
        self.assertEqual(result.template.count, 0)
        self.assertTrue(result.few_minutiae)
        self.assertIsNone(result.image)

    def test_extraction_is_repeatable_and_valid(self):
        first = process(IMAGE)
        self.assertEqual(bytes(process(IMAGE).template), bytes(first.template))
        self.assertEqual(first.template.problems(), [])
        self.assertEqual(first.few_minutiae, first.template.count < 6)
        # Other images in between leave no trace.
        extract(ridge_images.ridge_image(2))
        self.assertEqual(bytes(extract(IMAGE)), bytes(first.template))

    def test_ridge_map_and_skeleton_pictures(self):
        ridge_map = process(IMAGE, output="ridge_map").image
        self.assertEqual(len(ridge_map), oruscanner.IMAGE_BYTES)
        self.assertEqual(set(ridge_map), {0, 1})
        skeleton = process(IMAGE, output="skeleton", mark=True)
        self.assertEqual(len(skeleton.image), oruscanner.IMAGE_BYTES)
        self.assertEqual(bytes(skeleton.template), bytes(extract(IMAGE)))
        self.assertEqual(set(process(ridge_images.blank_image(), output="ridge_map").image) - {0, 1},
                         set())

    def test_scaling_scales_coordinates(self):
        template = extract(IMAGE)
        halved = extract(IMAGE, scale_percent=50)
        self.assertEqual(halved.count, template.count)
        for full, half in zip(template.minutiae, halved.minutiae):
            self.assertEqual((half.row, half.column), (full.row // 2, full.column // 2))

    def test_bad_options_raise(self):
        with self.assertRaises(ValueError):
            process(IMAGE, output="edges")
        for scale in (40000, 1.5):
            with self.subTest(scale=scale), self.assertRaises(ValueError):
                extract(IMAGE, scale_percent=scale)


class Bitmaps(unittest.TestCase):
    def test_writes_gray_and_marked_bitmaps(self):
        with tempfile.TemporaryDirectory() as folder:
            for marked in (False, True):
                path = os.path.join(folder, f"image-{marked}.bmp")
                oruscanner.save_bitmap(path, IMAGE, marked=marked)
                with open(path, "rb") as file:
                    data = file.read()
                self.assertEqual(len(data), 76854)
                self.assertEqual(data[:2], b"BM")

    def test_a_file_that_cannot_be_created_raises(self):
        with tempfile.TemporaryDirectory() as folder:
            with self.assertRaises(oruscanner.OruError):
                oruscanner.save_bitmap(os.path.join(folder, "missing", "x.bmp"), IMAGE)
        with self.assertRaises(InvalidImage):
            oruscanner.save_bitmap("/tmp/never-written.bmp", bytes(10))


if __name__ == "__main__":
    unittest.main()
