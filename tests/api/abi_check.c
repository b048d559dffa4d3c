/* Compiled as C against the public header and linked to the shared library: every export is
 * callable from C with the declared types, and the calls that need no device behave. */
#include <stdio.h>
#include <string.h>

#include "api/OruScanner.h"

static int failures = 0;

#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

static uint8_t image[75776];
static uint8_t templates[2][256];
static uint8_t packet[702];

int main(void) {
  char names[640];
  uint8_t identity[256];
  uint16_t flag = 77;
  uint32_t card = 5;

  memset(names, '#', sizeof(names));
  /* Whatever this machine has attached, slots past the count hold an empty name. */
  {
    const uint16_t found = OruFindDevice(names);
    CHECK(found <= 5);
    for (int slot = found; slot < 5; ++slot) CHECK(names[128 * slot] == '\0');
    for (int slot = 0; slot < 5; ++slot) OruCloseDevice((uint32_t)slot);
  }
  CHECK(OruOpenDevice(5, 0) == -1);
  CHECK(OruCloseDevice(0) == -1);
  CHECK(OruGetID(5, identity) == -1);
  CHECK(OruSetID(5, identity) == -1);
  CHECK(OruOpenLED(5) == -1);
  CHECK(OruCloseLED(5) == -1);
  CHECK(OruGetImage(0, image, &flag) == 0 && flag == 77);
  CHECK(OruGetRawImage(0, image, &flag) == 0 && flag == 77);
  OruGetCard(0, &card); /* slot 0 is not open */
  CHECK(card == 5);
  CHECK(OruShowImage(NULL, image, 0, 0, 200, 296, 0, 0, 200, 296) == 0);
  CHECK(OruSaveHueBMPFile("", image) == -1);
  CHECK(OruSaveClrBMPFile("", image) == -1);
  (void)OruMatch(templates[0], templates[1], 5, 180);
  (void)OruMatchN(templates[0], templates[1], 1, 5, 180);
  (void)OruMatchNEx(templates[0], templates[1], 1, 5, 180);
  memset(image, 255, sizeof(image));
  CHECK(OruProcess(image, templates[0], NULL, 1, 0, 100) == 1);
  CHECK(templates[0][0] == 0);
  (void)OruPackFeature(templates[0], templates[1], packet);
  (void)OruUnpackFeature(packet, templates[0], templates[1]);
  if (failures == 0) printf("all exports callable from C\n");
  return failures == 0 ? 0 : 1;
}
