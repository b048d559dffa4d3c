// The driver's output image: the ridge map or the labelled skeleton, with the turned minutiae
// drawn over it on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "extract/extract_driver.h"
#include "extract/stage_observer.h"
#include "minutiae/mark_minutiae.h"
#include "sim/synthetic_finger.h"
#include "support/recording_observer.h"

namespace oru::minutiae {
namespace {

using Image = std::array<uint8_t, kImageBytes>;

// The ridge map, the labelled skeleton and the turned list as the stages report them.
struct Capture {
  std::vector<uint8_t> ridge_map;
  std::vector<uint8_t> labelled_skeleton;
  MinutiaList list{};
};

struct Extraction {
  oru::test::RecordingObserver recorder;
  Capture capture;
  std::unique_ptr<Image> out = std::make_unique<Image>();
};

std::unique_ptr<Extraction> Extract(extract::OutputImage output, bool mark) {
  static const std::vector<uint8_t> frame = sim::MakeImpression(sim::MakeMasterFinger(77), 0);
  auto run = std::make_unique<Extraction>();
  run->out->fill(0xAA);
  auto context = std::make_unique<extract::ExtractionContext>();
  context->observer = &run->recorder;
  std::array<uint8_t, kTemplateBytes> feature{};
  extract::ExtractionRequest request;
  request.out_image = run->out->data();
  request.output = output;
  request.mark_minutiae = mark;
  extract::ExtractTemplate(*context, std::span<const uint8_t, kImageBytes>(frame), feature,
                           request);
  run->capture = {run->recorder.Get("ridges/WorkImage"), run->recorder.Get("minutiae/WorkImage"),
                  run->recorder.Minutiae()};
  return run;
}

Image Expected(const std::vector<uint8_t>& base, const MinutiaList* marks) {
  Image image{};
  std::copy(base.begin(), base.end(), image.begin());
  if (marks != nullptr) MarkMinutiae(image, *marks);
  return image;
}

// Three extractions of one impression, made once for the tests below.
struct Runs {
  std::unique_ptr<Extraction> marked_map = Extract(extract::OutputImage::kRidgeMap, true);
  std::unique_ptr<Extraction> skeleton = Extract(extract::OutputImage::kSkeleton, false);
  std::unique_ptr<Extraction> marked_skeleton = Extract(extract::OutputImage::kSkeleton, true);
};

const Runs& TheRuns() {
  static const Runs runs;
  return runs;
}

TEST(DriverOutputImage, RidgeMapOrSkeletonWithMarksOnRequest) {
  const Runs& runs = TheRuns();
  const Extraction& marked_map = *runs.marked_map;
  ASSERT_GT(marked_map.capture.list.count, 5);
  EXPECT_EQ(*marked_map.out, Expected(marked_map.capture.ridge_map, &marked_map.capture.list));
  EXPECT_TRUE(std::all_of(marked_map.out->begin(), marked_map.out->end(),
                          [](uint8_t value) { return value <= kBifurcationMark; }));
  EXPECT_NE(std::find(marked_map.out->begin(), marked_map.out->end(), kEndingMark),
            marked_map.out->end());

  EXPECT_EQ(*runs.skeleton->out, Expected(runs.skeleton->capture.labelled_skeleton, nullptr));
  const Extraction& marked_skeleton = *runs.marked_skeleton;
  EXPECT_EQ(*marked_skeleton.out,
            Expected(marked_skeleton.capture.labelled_skeleton, &marked_skeleton.capture.list));
  EXPECT_NE(*marked_skeleton.out, *runs.skeleton->out);
}

// The marks are drawn in the image's frame: each minutia, turned for the template, lies on a
// pixel that detection labelled with its kind.
TEST(DriverOutputImage, MarksSitOnTheDetectedMinutiae) {
  const Capture& capture = TheRuns().marked_skeleton->capture;
  const MinutiaList& list = capture.list;
  ASSERT_GT(list.count, 0);
  for (int i = 0; i < list.count; ++i) {
    const int x = kImageWidth - 1 - list.entries[i].column;
    const int y = kImageHeight - 1 - list.entries[i].row;
    const uint8_t label = capture.labelled_skeleton[y * kImageWidth + x];
    EXPECT_EQ(label, list.entries[i].kind == kRidgeEnding ? 2 : 3) << i;
  }
}

}  // namespace
}  // namespace oru::minutiae
