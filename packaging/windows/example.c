/* The smallest complete use of OruScanner.dll: lists the scanners, takes one frame from the first
 * (or, without a scanner, draws a ridge pattern), extracts its template, packs and unpacks it and
 * verifies the unpacked template against the original. Exit status 0 when all of it worked. */
#include <stdio.h>

#include "OruScanner.h"

enum { kWidth = 256, kHeight = 296, kNameBytes = 128, kMaxScanners = 5, kCaptureTries = 50 };

static uint8_t image[kWidth * kHeight];
static uint8_t feature[256], first[256], second[256], packet[702];
static char names[kMaxScanners * kNameBytes];

/* Ridges of a whorl, broken along a few lines so that they end and fork like a finger's. */
static void DrawRidges(void) {
  int row, column;
  for (row = 0; row < kHeight; ++row) {
    for (column = 0; column < kWidth; ++column) {
      int dx = column - kWidth / 2, dy = row - kHeight / 2;
      int ring = (dx * dx + dy * dy) / 90 + (dx + 2 * dy) / 23;
      int broken = (column * 7 + row * 3) % 61 < 3;
      image[row * kWidth + column] = (uint8_t)(((ring / 2) % 2 == 0) != broken ? 40 : 210);
    }
  }
}

static int CaptureFromScanner(void) {
  int tries;
  uint16_t finger = 0;
  if (OruOpenDevice(0, 0) != 0) return 0;
  for (tries = 0; tries < kCaptureTries; ++tries) {
    if (OruGetImage(0, image, &finger) == 1) break;
  }
  OruCloseDevice(0);
  return finger == 1;
}

int main(void) {
  uint16_t scanners = OruFindDevice(names);
  uint16_t packetBytes;
  int32_t result;

  printf("scanners found: %u%s%s\n", (unsigned)scanners, scanners > 0 ? ", first: " : "",
         scanners > 0 ? names : "");
  if (scanners > 0 && CaptureFromScanner()) {
    printf("captured a finger from %s\n", names);
  } else {
    DrawRidges();
    printf("no finger captured: using a drawn ridge pattern\n");
  }

  if (OruProcess(image, feature, NULL, 0, 0, 100) != 0) {
    printf("too few minutiae in the image\n");
    return 1;
  }
  packetBytes = OruPackFeature(feature, feature, packet);
  if (OruUnpackFeature(packet, first, second) != 0) {
    printf("the packet did not read back\n");
    return 1;
  }
  result = OruMatch(feature, second, 5, 180);
  printf("packet of %u bytes; verification at level 5: %s\n", (unsigned)packetBytes,
         result == 0 ? "match" : "no match");
  return result == 0 ? 0 : 1;
}
