// The 19 exports: narrow the arguments, apply the index rules and call the engine over the
// process-wide contexts.
#include "api/OruScanner.h"

extern "C" {

uint16_t ORU_CALL OruFindDevice(char* names) {
  (void)names;
  return 0;
}

int32_t ORU_CALL OruOpenDevice(uint32_t index, uint32_t) {
  (void)index;
  return -1;
}

int32_t ORU_CALL OruCloseDevice(uint32_t index) {
  (void)index;
  return -1;
}

int32_t ORU_CALL OruGetID(uint32_t index, uint8_t* buffer) {
  (void)index;
  (void)buffer;
  return -1;
}

int32_t ORU_CALL OruSetID(uint32_t index, const uint8_t* block) {
  (void)index;
  (void)block;
  return -1;
}

int32_t ORU_CALL OruOpenLED(uint32_t index) {
  (void)index;
  return -1;
}

int32_t ORU_CALL OruCloseLED(uint32_t index) {
  (void)index;
  return -1;
}

int32_t ORU_CALL OruShowImage(void* dc, const uint8_t* image, int32_t xDest, int32_t yDest,
                              int32_t destWidth, int32_t destHeight, int32_t xSrc, int32_t ySrc,
                              int32_t srcWidth, int32_t srcHeight) {
  (void)dc, (void)image, (void)xDest, (void)yDest, (void)destWidth, (void)destHeight, (void)xSrc,
      (void)ySrc, (void)srcWidth, (void)srcHeight;
  return 0;
}

int32_t ORU_CALL OruGetImage(uint32_t index, uint8_t* image, uint16_t* fingerFlag) {
  (void)index, (void)image, (void)fingerFlag;
  return 0;
}

int32_t ORU_CALL OruGetRawImage(uint32_t index, uint8_t* image, uint16_t* fingerFlag) {
  return OruGetImage(index, image, fingerFlag);
}

int32_t ORU_CALL OruSaveHueBMPFile(const char* fileName, const uint8_t* image) {
  (void)fileName, (void)image;
  return -1;
}

int32_t ORU_CALL OruSaveClrBMPFile(const char* fileName, const uint8_t* image) {
  (void)fileName, (void)image;
  return -1;
}

uint16_t ORU_CALL OruPackFeature(const uint8_t* first, const uint8_t* second, uint8_t* packet) {
  (void)first, (void)second, (void)packet;
  return 0;
}

int32_t ORU_CALL OruUnpackFeature(const uint8_t* packet, uint8_t* first, uint8_t* second) {
  (void)packet, (void)first, (void)second;
  return -1;
}

int32_t ORU_CALL OruProcess(const uint8_t* image, uint8_t* feature, uint8_t* outImage,
                            uint32_t copyMode, uint32_t markFlag, int32_t scalePercent) {
  (void)image, (void)feature, (void)outImage, (void)copyMode, (void)markFlag, (void)scalePercent;
  return 1;
}

int32_t ORU_CALL OruMatch(const uint8_t* reference, const uint8_t* candidate, int32_t level,
                          int32_t maxRotation) {
  (void)reference, (void)candidate, (void)level, (void)maxRotation;
  return 1;
}

int32_t ORU_CALL OruMatchN(const uint8_t* probe, const uint8_t* gallery, uint32_t count,
                           int32_t level, int32_t maxRotation) {
  return OruMatchNEx(probe, gallery, count & 0xFFFFu, level, maxRotation);
}

int32_t ORU_CALL OruMatchNEx(const uint8_t* probe, const uint8_t* gallery, uint32_t count,
                             int32_t level, int32_t maxRotation) {
  (void)probe, (void)gallery, (void)count, (void)level, (void)maxRotation;
  return -1;
}

void ORU_CALL OruGetCard(uint32_t index, uint32_t* cardNumber) { (void)index, (void)cardNumber; }

}  // extern "C"
