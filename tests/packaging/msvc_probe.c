/* Linked with a Microsoft-compatible linker against the SDK's OruScanner.lib and nothing else (no C
 * run-time), so that the process entry calls the DLL directly: frames two templates into a packet,
 * reads it back and verifies one against the other. The exit status is 0 when all of it worked. */
#include "OruScanner.h"

static uint8_t feature[256], first[256], second[256], packet[702];

int ProbeEntry(void) {
  if (OruPackFeature(feature, feature, packet) < 360) return 2;
  if (OruUnpackFeature(packet, first, second) != 0) return 3;
  /* Templates without minutiae never match. */
  return OruMatch(first, second, 5, 180) == 1 ? 0 : 4;
}
