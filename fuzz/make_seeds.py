"""Writes the seed corpora, fuzz/corpus/<target>/, from the oru tool's own output: synthetic
impressions, their templates, packets and ISO and ANSI records, and small images in each format
the tool reads (TIFF and JPEG through the test image writer, which writes them with the libraries
the tool reads them with). Seeds are kept to a few kilobytes each.

    python3 fuzz/make_seeds.py build/linux-release/tools/oru/oru \
        build/linux-release/tests/tools/oru_test_image_writer
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def oru(tool, *arguments):
    subprocess.run([tool, *arguments], check=True, capture_output=True)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def save(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as file:
        file.write(data)


def pgm_pixels(path):
    """The pixels of a P5 file as the tool writes it (three header lines)."""
    data = read(path)
    return data.split(b"\n", 3)[3]


def patch(pixels, top, left, width, height):
    return b"".join(pixels[(top + row) * 256 + left:(top + row) * 256 + left + width]
                    for row in range(height))


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(width, height, bit_depth, colour, rows, palette=None):
    """A PNG of the given rows (each already with its filter byte)."""
    chunks = [png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, colour, 0, 0,
                                             0))]
    if palette is not None:
        chunks.append(png_chunk(b"PLTE", palette))
    chunks.append(png_chunk(b"IDAT", zlib.compress(b"".join(rows), 9)))
    chunks.append(png_chunk(b"IEND", b""))
    return b"\x89PNG\r\n\x1a\n" + b"".join(chunks)


def bitmap(width, height, pixels, top_down=False, bits=8, levels=range(256)):
    """8-bit (indices into the gray `levels`) or 24-bit (each pixel three times) bitmap rows."""
    if bits == 24:
        pixels = bytes(value for level in pixels for value in (level, level, level))
    row_bytes = width * bits // 8
    stride = (row_bytes + 3) // 4 * 4
    rows = [pixels[row * row_bytes:(row + 1) * row_bytes] + bytes(stride - row_bytes)
            for row in range(height)]
    palette = b"".join(bytes((value, value, value, 0)) for value in levels) if bits == 8 else b""
    offset = 54 + len(palette)
    header = (b"BM" + struct.pack("<IHHI", offset + stride * height, 0, 0, offset) +
              struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0,
                          stride * height, 2835, 2835, len(palette) // 4, 0))
    return header + palette + b"".join(rows)


def skeleton_bits(lines):
    """A packed skeleton (one bit a pixel, 256 a row) of the first rows, from (row, column) runs."""
    rows = 1 + max(row for row, _, _ in lines)
    plane = bytearray(256 * rows)
    for row, first, last in lines:
        for column in range(first, last + 1):
            plane[row * 256 + column] = 1
    packed = bytearray(len(plane) // 8)
    for index, value in enumerate(plane):
        packed[index // 8] |= value << (index % 8)
    return bytes(packed)


def main(tool, image_writer):
    with tempfile.TemporaryDirectory() as work:
        path = lambda name: os.path.join(work, name)
        oru(tool, "synth", work, "--fingers", "2", "--impressions", "2", "--format", "pgm")
        names = ["001_1", "001_2", "002_1"]
        for name in names:
            oru(tool, "extract", path(name + ".pgm"), "-o", path(name + ".tpl"))
        pixels = {name: pgm_pixels(path(name + ".pgm")) for name in names}
        templates = {name: read(path(name + ".tpl")) for name in names}

        # Extraction repeats its input over the frame: bands of ridges, and an empty (white) one.
        for fuzzer in ("fuzz_extract", "fuzz_quality"):
            for index, name in enumerate(names):
                save(fuzzer, f"band_{name}", pixels[name][(100 + 40 * index) * 256:][:4096])
            save(fuzzer, "white", b"")

        genuine, other, impostor = (templates[name] for name in names)
        save("fuzz_match_templates", "genuine", bytes((180, 5)) + genuine[:255] + other[:255])
        save("fuzz_match_templates", "impostor", bytes((180, 9)) + genuine[:255] + impostor[:255])
        save("fuzz_match_templates", "itself_turned_30", bytes((30, 0)) + genuine[:255])
        save("fuzz_packet_round_trip", "genuine", genuine[:169] + other[:169])
        save("fuzz_packet_round_trip", "impostor", genuine[:169] + impostor[:169])

        oru(tool, "pack", path("001_1.tpl"), path("001_2.tpl"), "-o", path("genuine.pkt"))
        oru(tool, "pack", path("001_1.tpl"), path("002_1.tpl"), "-o", path("impostor.pkt"))
        save("fuzz_unpack_feature", "genuine", read(path("genuine.pkt")))
        save("fuzz_unpack_feature", "impostor", read(path("impostor.pkt")))

        # The first byte chooses the view (bits 0-1) and the ending placement (bit 2).
        oru(tool, "convert", path("001_1.tpl"), path("finger.iso"), "--finger", "2")
        oru(tool, "convert", path("001_2.tpl"), path("finger.ansi"), "--product-owner", "7")
        oru(tool, "convert", path("002_1.tpl"), path("detected.iso"), "--detected-endings")
        save("fuzz_interchange", "iso", b"\x00" + read(path("finger.iso")))
        save("fuzz_interchange", "ansi", b"\x00" + read(path("finger.ansi")))
        save("fuzz_interchange", "iso_detected_endings", b"\x04" + read(path("detected.iso")))

        # Skeletons: ridge lines with endings, a fork and a short island, packed a bit a pixel;
        # an odd first byte takes the bytes as pixels, labels included.
        ridges = [(row, 20, 230) for row in range(8, 40, 6)] + [(11, 100, 180), (23, 40, 60)]
        fork = [(row, 128, 128) for row in range(8, 20)] + [(20 + step, 128 - step, 128 - step)
                                                            for step in range(10)]
        fork += [(20 + step, 128 + step, 128 + step) for step in range(10)]
        save("fuzz_minutiae", "ridges", b"\x00" + skeleton_bits(ridges)[1:])
        save("fuzz_minutiae", "fork", b"\x00" + skeleton_bits(fork)[1:])
        labelled = bytearray(256 * 16)
        labelled[0] = 1
        for column in range(10, 200):
            labelled[8 * 256 + column] = 1 if column < 150 else 2
        save("fuzz_minutiae", "labels", bytes(labelled))

        finger = patch(pixels["001_1"], 120, 96, 48, 40)
        gradient = bytes((row * 8 + column * 3) & 0xFF for row in range(12) for column in range(20))
        save("fuzz_pgm_reader", "finger", b"P5\n48 40\n255\n" + finger)
        save("fuzz_pgm_reader", "comments", b"P5\n# a comment\n20 12 # and another\n255\n" +
             gradient)
        save("fuzz_pgm_reader", "frame_header", b"P5\n256 296\n255\n" + pixels["002_1"][:2048])

        save("fuzz_bmp_reader", "finger", bitmap(48, 40, finger))
        save("fuzz_bmp_reader", "padded_rows", bitmap(19, 12, gradient[:19 * 12]))
        save("fuzz_bmp_reader", "top_down", bitmap(20, 12, gradient, top_down=True))
        save("fuzz_bmp_reader", "colour_top_down", bitmap(19, 12, gradient[:19 * 12],
                                                          top_down=True, bits=24))
        save("fuzz_bmp_reader", "short_gray_palette",
             bitmap(20, 12, bytes(value % 16 for value in gradient), levels=range(0, 256, 16)))

        gray_rows = [b"\x00" + finger[row * 48:(row + 1) * 48] for row in range(40)]
        save("fuzz_png_reader", "gray", png(48, 40, 8, 0, gray_rows))
        save("fuzz_png_reader", "one_bit", png(16, 8, 1, 0, [b"\x00\xa5\x5a"] * 8))
        save("fuzz_png_reader", "gray16", png(8, 6, 16, 0, [b"\x01" + bytes(range(16))] * 6))
        save("fuzz_png_reader", "rgb",
             png(10, 6, 8, 2, [b"\x02" + bytes(range(row, row + 30)) for row in range(6)]))
        save("fuzz_png_reader", "palette",
             png(8, 4, 2, 3, [b"\x00\x1b\xe4"] * 4, palette=bytes(range(0, 240, 20))))
        save("fuzz_png_reader", "gray_alpha",
             png(6, 4, 8, 4, [b"\x04" + bytes(range(row, row + 12)) for row in range(4)]))

        with open(path("finger_patch.pgm"), "wb") as file:
            file.write(b"P5\n48 40\n255\n" + finger)
        for target, kinds, extension in (
                ("fuzz_tiff_reader", ("tiff-gray", "tiff-gray-lzw", "tiff-gray-deflate",
                                      "tiff-miniswhite", "tiff-rgb", "tiff-16bit", "tiff-tiled",
                                      "tiff-planar"), ".tif"),
                ("fuzz_jpeg_reader", ("jpeg-gray", "jpeg-rgb", "jpeg-progressive"), ".jpg")):
            for kind in kinds:
                subprocess.run([image_writer, kind, path("finger_patch.pgm"),
                                path(kind + extension)], check=True)
                save(target, kind.split("-", 1)[1].replace("-", "_"), read(path(kind + extension)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
