/*
 * Checks the extraction driver from the outside: the scaling of minutiae, the stages an observer
 * sees, the independence of contexts and the finished template. The driver tests draw synthetic
 * ridge images, run ExtractTemplate on a context and compare the template bytes, the result code
 * and the recorded buffers. An observer has to be set on the context before the run whose stages
 * it records. The last test runs the exported OruProcess beside the engine and expects the same
 * output from both.
 */
#include "extract/extract_driver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/OruScanner.h"
#include "extract/box_smooth.h"
#include "match/decode_template.h"
#include "support/digest.h"
#include "support/planes.h"
#include "support/recording_observer.h"

namespace oru::extract {
namespace {

using test::Plane;

MinutiaList ListOf(std::initializer_list<std::pair<int16_t, int16_t>> row_columns) {
  MinutiaList list{};
  for (const auto& [row, column] : row_columns) {
    list.entries[list.count++] = Minutia{row, column, kRidgeEnding, 90};
  }
  return list;
}

// The product wraps to a signed 16-bit value before the division by 100, which drops the fraction
// toward zero. Row 200 at scale 200 gives 40,000, which wraps to -25,536 and ends as -255; row
// -255 at scale 50 gives -12,750 and ends as -127, not -128.
TEST(ScaleMinutiae, MultipliesModulo16BitsAndTruncates) {
  struct Case {
    int16_t scale;
    int16_t row;
    int16_t column;
    int16_t scaled_row;
    int16_t scaled_column;
  };
  const Case cases[] = {
      {100, 200, 255, 200, 255}, {50, 17, 255, 8, 127},  {200, 200, 10, -255, 20},
      {200, 170, 0, -315, 0},    {50, -255, 3, -127, 1}, {-100, 12, 34, -12, -34},
      {0, 100, 100, 0, 0},
  };
  for (const Case& c : cases) {
    MinutiaList list = ListOf({{c.row, c.column}});
    ScaleMinutiae(list, c.scale);
    EXPECT_EQ(list.entries[0].row, c.scaled_row) << c.scale << " " << c.row;
    EXPECT_EQ(list.entries[0].column, c.scaled_column) << c.scale << " " << c.column;
    EXPECT_EQ(list.entries[0].kind, kRidgeEnding);
    EXPECT_EQ(list.entries[0].direction, 90);
  }
  // The count is 0 although entry 0 holds data, so scaling must stop at the count. A scaled row
  // would read 100.
  MinutiaList empty{};
  empty.entries[0] = Minutia{200, 200, 1, 1};
  ScaleMinutiae(empty, 50);
  EXPECT_EQ(empty.entries[0].row, 200);
}

using test::Observation;
using test::RecordingObserver;

std::unique_ptr<ExtractionContext> NewContext() { return std::make_unique<ExtractionContext>(); }

TEST(ExtractTemplate, ObserverSeesEveryStageInOrder) {
  const auto image = test::LoopRidges(128, 140, 9);
  auto context = NewContext();
  RecordingObserver observer;
  context->observer = &observer;
  std::array<uint8_t, kTemplateBytes> feature{};
  ExtractTemplate(*context, image, feature, {});

  std::vector<std::pair<std::string, std::string>> names;
  // Keeps only stage and buffer names, so the order can be compared apart from the contents.
  for (const Observation& o : observer.observations) names.emplace_back(o.stage, o.buffer);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"smooth1", "WorkImage"},
      {"local-mean", "HalfPlane"},
      {"stretched", "WorkImage"},
      {"smooth2", "WorkImage"},
      {"block-orientation", "BlockOrientation"},
      {"block-strength", "BlockStrength"},
      {"singular-points", "SingularPoints"},
      {"orientation", "HalfPlane"},
      {"foreground", "CoreList"},
      {"foreground", "DeltaList"},
      {"foreground", "OtherPointList"},
      {"foreground", "RefinedPoints"},
      {"foreground", "HalfPlane"},
  };
  // Stops the test here if too few stages arrived, because the next line forms an iterator
  // expected.size() places past the beginning.
  ASSERT_GE(names.size(), expected.size());
  EXPECT_EQ(std::vector(names.begin(), names.begin() + expected.size()), expected);
  EXPECT_EQ(names.back(), (std::pair<std::string, std::string>{"minutiae", "MinutiaList"}));

  // A stage can report the same buffer type more than once, and emplace keeps the earliest entry
  // for a key. The stored pointers refer into observer.observations, so nothing may be recorded
  // after this point.
  std::map<std::string, const Observation*> first;
  for (const Observation& o : observer.observations) first.emplace(o.stage + "/" + o.buffer, &o);
  // The lengths follow from the pixel count: 256 x 296 = 75,776 pixels take 56,832 bytes at 6 bits
  // each and 47,360 at 5 bits. The half plane has 128 x 148 = 18,944 bytes.
  EXPECT_EQ(first["smooth1/WorkImage"]->length, 56'832u);
  EXPECT_EQ(first["local-mean/HalfPlane"]->length, 18'944u);
  EXPECT_EQ(first["block-strength/BlockStrength"]->length, 288u);
  const Observation& singular = *first["singular-points/SingularPoints"];
  ASSERT_GE(singular.length, 2u);
  // The count is stored low byte first in two bytes, and six bytes per point follow it. Three
  // points would make a record of 20 bytes.
  const std::size_t coarse = singular.bytes[0] | (singular.bytes[1] << 8);
  EXPECT_GT(coarse, 0u);
  EXPECT_EQ(singular.length, 2 + 6 * coarse);
  const Observation& refined = *first["foreground/RefinedPoints"];
  const std::size_t refined_count = refined.bytes[0] | (refined.bytes[1] << 8);
  EXPECT_EQ(refined.length, 2 + 4 * refined_count);
  const Observation& cores = *first["foreground/CoreList"];
  EXPECT_EQ(cores.length, 2 + 4 * std::size_t{cores.bytes[0]});
  EXPECT_EQ(first["threshold1/WorkImage"]->length, 47'360u);
  EXPECT_EQ(first["ridges/WorkImage"]->length, 75'776u);
  EXPECT_EQ(first["ridges/BinaryPlane"]->length, 4'736u);
  EXPECT_EQ(first["grade/AuxImage"]->length, 4'736u);

  // The first view is the first smoothing of the frame, packed.
  Plane smoothed = image;
  // BoxSmooth works in place, so the smoothed copy holds the expected bytes at its start.
  BoxSmooth(test::ViewAs<Gray8Plane>(smoothed));
  EXPECT_EQ(first["smooth1/WorkImage"]->bytes,
            std::vector<uint8_t>(smoothed.begin(), smoothed.begin() + 56'832));
}

// Gives one hash per observation in recording order. Comparing two such vectors therefore also
// compares the number of stages, but not their names.
std::vector<uint64_t> Digests(const RecordingObserver& observer) {
  std::vector<uint64_t> digests;
  for (const Observation& o : observer.observations) digests.push_back(test::Fnv1a64(o.bytes));
  return digests;
}

// Contexts share nothing: interleaved extractions in two contexts see the same stages as one
// extraction alone, and the observer changes no result.
TEST(ExtractTemplate, ContextsAreIndependent) {
  const auto first_image = test::LoopRidges(120, 150, 8);
  const auto second_image = test::DeltaRidges(128, 148, 9);
  auto alone = NewContext();
  RecordingObserver alone_observer;
  alone->observer = &alone_observer;
  std::array<uint8_t, kTemplateBytes> alone_template{};
  const int32_t alone_result = ExtractTemplate(*alone, first_image, alone_template, {});

  auto first = NewContext();
  auto second = NewContext();
  RecordingObserver first_observer;
  first->observer = &first_observer;
  std::array<uint8_t, kTemplateBytes> ignored{};
  // The other context runs both before and after the observed extraction. State left behind by the
  // earlier run, or results overwritten by the later one, would show in the comparisons below.
  ExtractTemplate(*second, second_image, ignored, {});
  std::array<uint8_t, kTemplateBytes> first_template{};
  const int32_t first_result = ExtractTemplate(*first, first_image, first_template, {});
  ExtractTemplate(*second, second_image, ignored, {});

  EXPECT_EQ(Digests(first_observer), Digests(alone_observer));
  EXPECT_EQ(first_template, alone_template);
  EXPECT_EQ(first_result, alone_result);

  // No observer is set here, so equal results show that recording does not influence the
  // extraction.
  auto silent = NewContext();
  std::array<uint8_t, kTemplateBytes> silent_template{};
  EXPECT_EQ(ExtractTemplate(*silent, first_image, silent_template, {}), alone_result);
  EXPECT_EQ(silent_template, alone_template);
}

TEST(ExtractTemplate, BlankImageGivesAnEmptyTemplate) {
  Plane blank = test::MakePlane();
  blank.fill(255);
  auto context = NewContext();
  std::array<uint8_t, kTemplateBytes> feature;
  // The fill makes the check of byte 0 meaningful: a zero there must have been written by the
  // extraction.
  feature.fill(0xAB);
  EXPECT_EQ(ExtractTemplate(*context, blank, feature, {}), 1);
  EXPECT_EQ(feature[0], 0);
}

// Copies out just the counted minutiae, so that size() is the real number and unused entries stay
// out of comparisons.
std::vector<match::MatchMinutia> Decode(const std::array<uint8_t, kTemplateBytes>& feature) {
  const match::MatchList list = match::DecodeTemplate(feature);
  return {list.minutiae.begin(), list.minutiae.begin() + list.count};
}

// The scale applies to the turned minutiae just before the template is built.
Plane ImageWithMinutiae() {
  return test::ForkedRidges({{70, 80, 1}, {180, 90, -1}, {90, 200, -1}, {170, 210, 1}}, 9);
}

TEST(ExtractTemplate, ScalesTheTemplateCoordinates) {
  const auto image = ImageWithMinutiae();
  auto context = NewContext();
  std::array<uint8_t, kTemplateBytes> full{};
  std::array<uint8_t, kTemplateBytes> half{};
  ExtractTemplate(*context, image, full, {.scale_percent = 100});
  ExtractTemplate(*context, image, half, {.scale_percent = 50});
  const auto full_minutiae = Decode(full);
  const auto half_minutiae = Decode(half);
  // The image is drawn with four forks, so fewer minutiae would mean that the loop below checks
  // too little.
  ASSERT_GE(full_minutiae.size(), 4u);
  ASSERT_EQ(half_minutiae.size(), full_minutiae.size());
  for (std::size_t i = 0; i < full_minutiae.size(); ++i) {
    // Halving an integer matches the truncating scale: 81 * 50 / 100 and 81 / 2 both give 40.
    // Direction and kind must not be scaled.
    EXPECT_EQ(half_minutiae[i].y, full_minutiae[i].y / 2) << i;
    EXPECT_EQ(half_minutiae[i].x, full_minutiae[i].x / 2) << i;
    EXPECT_EQ(half_minutiae[i].direction, full_minutiae[i].direction) << i;
    EXPECT_EQ(half_minutiae[i].kind, full_minutiae[i].kind) << i;
  }
}

TEST(ExtractTemplate, ExportMatchesTheEngine) {
  const auto image = ImageWithMinutiae();
  std::array<uint8_t, kTemplateBytes + 1> exported{};
  // The array is one byte longer than a template, and this marker in the extra byte reveals a
  // write past the end.
  exported.back() = 0x5C;
  Plane out_image = test::MakePlane();
  // 0x100 has zero in its low 8 bits, and 100 + 0x10000 has 100 in its low 16. The call must
  // therefore behave like the engine run below with the ridge map and a scale of 100.
  const int32_t exported_result =
      OruProcess(image.data(), exported.data(), out_image.data(), 0x100, 0x100, 100 + 0x10000);
  EXPECT_EQ(exported.back(), 0x5C);  // byte 255 is not written

  auto context = NewContext();
  std::array<uint8_t, kTemplateBytes> engine{};
  Plane engine_image = test::MakePlane();
  // Only the low 8 bits of copyMode and markFlag and the low 16 of scalePercent count.
  const int32_t engine_result = ExtractTemplate(
      *context, image, engine,
      {.out_image = engine_image.data(), .output = OutputImage::kRidgeMap, .scale_percent = 100});
  // Rules out that the two sides agree merely because both templates are empty.
  EXPECT_GT(engine[0], 0);
  EXPECT_EQ(exported_result, engine_result);
  EXPECT_TRUE(std::equal(engine.begin(), engine.end(), exported.begin()));
  EXPECT_EQ(out_image, engine_image);
}

}  // namespace
}  // namespace oru::extract
