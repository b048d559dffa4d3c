/* A program outside the project that uses the installed library: the public header, the Linux
 * extras and the galleries. Enrols synthetic fingers, then verifies and identifies a second
 * impression of one of them; exit status 0 when every answer is the expected one. */
#include <OruScanner.h>
#include <oru_extras.h>
#include <oru_gallery.h>
#include <stdio.h>

enum { kImageBytes = 256 * 296, kTemplateBytes = 256, kFingers = 6, kProbeFinger = 4 };

static uint8_t image[kImageBytes];
static uint8_t gallery_templates[kFingers * kTemplateBytes];
static uint8_t probe[kTemplateBytes];

static int Extract(uint64_t finger, uint32_t impression, uint8_t* feature) {
  return OruSynthImpression(finger, impression, image) == 0 &&
         OruProcess(image, feature, NULL, 0, 0, 100) == 0;
}

int main(void) {
  int finger;
  int32_t best_score = 0;
  int64_t found;
  OruGallery* gallery;

  for (finger = 0; finger < kFingers; ++finger) {
    if (!Extract((uint64_t)finger, 0, gallery_templates + finger * kTemplateBytes)) {
      fprintf(stderr, "consumer: extraction of finger %d failed\n", finger);
      return 1;
    }
  }
  if (!Extract(kProbeFinger, 1, probe)) {
    fprintf(stderr, "consumer: extraction of the probe failed\n");
    return 1;
  }
  if (OruMatch(gallery_templates + kProbeFinger * kTemplateBytes, probe, 5, 180) != 0) {
    fprintf(stderr, "consumer: the second impression does not verify\n");
    return 1;
  }
  gallery = OruGalleryCreate();
  if (gallery == NULL || OruGalleryAdd(gallery, gallery_templates, kFingers) != 0) {
    fprintf(stderr, "consumer: the gallery could not be made\n");
    return 1;
  }
  found = OruGallerySearch(gallery, probe, 5, 180, 1, &best_score);
  OruGalleryFree(gallery);
  if (found != kProbeFinger || OruMatchN(probe, gallery_templates, kFingers, 5, 180) != found) {
    fprintf(stderr, "consumer: identified entry %lld, expected %d\n", (long long)found,
            kProbeFinger);
    return 1;
  }
  printf("consumer: finger %lld identified, score %d\n", (long long)found, (int)best_score);
  return 0;
}
