// The ridge-map part of the extraction as the driver runs it on generated images, checked through
// the stage observer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "extract/condense_background.h"
#include "extract/extract_driver.h"
#include "support/planes.h"
#include "support/recording_observer.h"

namespace oru::extract {
namespace {

using test::Plane;

struct Extraction {
  test::RecordingObserver recorder;
  Plane ridge_map = Plane(kImageBytes);
};

std::unique_ptr<Extraction> Extract(const Plane& image) {
  auto context = std::make_unique<ExtractionContext>();
  auto result = std::make_unique<Extraction>();
  context->observer = &result->recorder;
  std::array<uint8_t, kTemplateBytes> feature_template{};
  ExtractionRequest request;
  request.out_image = result->ridge_map.data();
  request.output = OutputImage::kRidgeMap;
  (void)ExtractTemplate(*context, std::span<const uint8_t, kImageBytes>(image), feature_template,
                        request);
  return result;
}

Plane UnpackFive(const Plane& packed) {
  Plane work = test::MakePlane();
  std::copy(packed.begin(), packed.end(), work.begin());
  return test::Unpacked(work, 5);
}

bool OnlyValues(const Plane& plane, std::initializer_list<uint8_t> values) {
  return std::all_of(plane.begin(), plane.end(), [&](uint8_t v) {
    return std::find(values.begin(), values.end(), v) != values.end();
  });
}

TEST(RidgeDriver, StagesKeepTheirInvariantsOnGeneratedRidges) {
  for (uint32_t seed : {3u, 8u}) {
    const auto extraction = Extract(test::RidgeImage(seed, 9));
    const test::RecordingObserver& r = extraction->recorder;
    EXPECT_TRUE(OnlyValues(UnpackFive(r.Get("threshold1/WorkImage")), {0, 248}));
    EXPECT_TRUE(OnlyValues(UnpackFive(r.Get("threshold2/WorkImage")), {0, 248}));
    EXPECT_EQ(r.Get("threshold2/AuxImage"), Plane(kClassMapBytes, 0));

    // Grading keeps the foreground mask; the background map condenses it.
    const Plane& mask = r.Get("foreground/HalfPlane");
    const Plane& graded = r.Get("grade/HalfPlane");
    for (std::size_t i = 0; i < kHalfBytes; ++i) ASSERT_EQ(mask[i] & 0x80, graded[i] & 0x80) << i;
    Plane binary(kBinaryPlaneBytes);
    CondenseBackground(std::span<const uint8_t, kHalfBytes>(graded),
                       std::span<uint8_t, kBinaryPlaneBytes>(binary));
    EXPECT_EQ(r.Get("ridges/BinaryPlane"), binary);

    // The ridge map is what the caller gets back, the skeleton lies inside it.
    const Plane& ridges = r.Get("ridges/WorkImage");
    const Plane& skeleton = r.Get("skeleton/WorkImage");
    EXPECT_EQ(extraction->ridge_map, ridges);
    EXPECT_TRUE(OnlyValues(ridges, {0, 1}));
    EXPECT_TRUE(OnlyValues(skeleton, {0, 1}));
    EXPECT_GT(std::count(ridges.begin(), ridges.end(), 1), 1000) << "seed " << seed;
    EXPECT_GT(std::count(skeleton.begin(), skeleton.end(), 1), 300) << "seed " << seed;
    for (std::size_t i = 0; i < kImageBytes; ++i) ASSERT_LE(skeleton[i], ridges[i]) << i;
  }
}

TEST(RidgeDriver, ExtremeImagesGiveValidMaps) {
  Plane stripes(kImageBytes);
  for (std::size_t i = 0; i < kImageBytes; ++i) stripes[i] = (i & 1) != 0 ? 255 : 0;
  Plane single(kImageBytes, 255);
  single[150 * kImageWidth + 128] = 0;
  const Plane images[] = {Plane(kImageBytes, 0), test::NoisePlane(77), stripes, single};
  for (const Plane& image : images) {
    const auto extraction = Extract(image);
    const Plane& ridges = extraction->recorder.Get("ridges/WorkImage");
    const Plane& skeleton = extraction->recorder.Get("skeleton/WorkImage");
    EXPECT_TRUE(OnlyValues(ridges, {0, 1}));
    EXPECT_TRUE(OnlyValues(skeleton, {0, 1}));
    for (std::size_t i = 0; i < kImageBytes; ++i) ASSERT_LE(skeleton[i], ridges[i]) << i;
    EXPECT_EQ(extraction->recorder.Get("threshold2/AuxImage"), Plane(kClassMapBytes, 0));
  }
}

TEST(RidgeDriver, BlankImageGivesAnEmptyRidgeMap) {
  const auto extraction = Extract(Plane(kImageBytes, 255));
  EXPECT_EQ(extraction->recorder.Get("ridges/WorkImage"), Plane(kImageBytes, 0));
  EXPECT_EQ(extraction->recorder.Get("skeleton/WorkImage"), Plane(kImageBytes, 0));
}

}  // namespace
}  // namespace oru::extract
