// Standard records: export of a full template, import of our own record, and import of a
// foreign record that needs rescaling, centring and trimming to 42 minutiae. Fixed seeds.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "interchange/export_record.h"
#include "interchange/import_record.h"
#include "tests/interchange/record_builder.h"

namespace {

using oru::interchange::RecordFormat;
namespace testing = oru::interchange::testing;

testing::Template FullTemplate() {
  std::mt19937 random(42);
  return testing::AssembleMinutiae(testing::RandomMinutiae(random, 42));
}

void BM_ExportIso(benchmark::State& state) {
  const testing::Template feature = FullTemplate();
  for (auto _ : state) {
    benchmark::DoNotOptimize(oru::interchange::ToIso19794(testing::Bytes(feature)));
  }
}
BENCHMARK(BM_ExportIso);

void BM_ImportOwnRecord(benchmark::State& state) {
  const std::vector<uint8_t> record =
      oru::interchange::ToIso19794(testing::Bytes(FullTemplate())).bytes;
  for (auto _ : state) {
    benchmark::DoNotOptimize(oru::interchange::FromFingerMinutiaeRecord(record));
  }
}
BENCHMARK(BM_ImportOwnRecord);

// 120 minutiae of a 500 x 550 image at 394 pixels per centimetre.
void BM_ImportForeignRecord(benchmark::State& state) {
  std::mt19937 random(7);
  testing::RecordLayout layout;
  layout.format = RecordFormat::kAnsi378;
  layout.width = 500;
  layout.height = 550;
  layout.x_resolution = 394;
  layout.y_resolution = 394;
  std::vector<testing::RecordMinutia> minutiae;
  for (int k = 0; k < 120; ++k) {
    minutiae.push_back(
        {static_cast<unsigned>(1 + random() % 2), static_cast<unsigned>(random() % 500),
         static_cast<unsigned>(random() % 550), static_cast<uint8_t>(random() % 180)});
  }
  layout.views.push_back(testing::MakeView(std::move(minutiae)));
  const std::vector<uint8_t> record = testing::BuildRecord(layout);
  for (auto _ : state) {
    benchmark::DoNotOptimize(oru::interchange::FromFingerMinutiaeRecord(record));
  }
}
BENCHMARK(BM_ImportForeignRecord);

}  // namespace
