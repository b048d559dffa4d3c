// Arbitrary bytes as a finger minutiae record. The first byte chooses the view and the ending
// placement; the rest is the record, in a buffer of exactly its size. A record that imports
// must give a template inside the data model that survives export and import in its own format
// unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "interchange/export_record.h"
#include "interchange/import_record.h"
#include "match/decode_template.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "interchange: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace oru::interchange;
  if (size == 0) return 0;
  ImportOptions options;
  options.view_index = data[0] & 3;
  options.ending_placement =
      (data[0] & 4) != 0 ? EndingPlacement::kDetected : EndingPlacement::kValleyFork;
  const std::vector<uint8_t> record(data + 1, data + size);
  const ImportedRecord result = FromFingerMinutiaeRecord(record, options);
  if (!result.ok()) {
    if (result.message.empty()) Fail("an error without a reason");
    return 0;
  }
  const std::span<const uint8_t, oru::kTemplateBytes> feature(result.feature.data(),
                                                              oru::kTemplateBytes);
  if (feature[0] > oru::kMaxMinutiae) Fail("a count above 42");
  const oru::match::MatchList list = oru::match::DecodeTemplate(feature);
  for (int k = 0; k < list.count; ++k) {
    const oru::match::MatchMinutia& m = list.minutiae[k];
    if (m.y > 295 || m.x > 255 || m.direction < 1 || m.direction > 360 ||
        (m.kind != 1 && m.kind != 2)) {
      Fail("a minutia outside the data model");
    }
  }
  for (const RecordFormat format : {RecordFormat::kIso19794, RecordFormat::kAnsi378}) {
    ExportOptions export_options;
    export_options.ending_placement = EndingPlacement::kDetected;
    const ExportedRecord exported = ToFingerMinutiaeRecord(feature, format, export_options);
    if (!exported.ok()) Fail("an imported template does not export");
    ImportOptions kept;
    kept.ending_placement = EndingPlacement::kDetected;
    const ImportedRecord again = FromFingerMinutiaeRecord(exported.bytes, kept);
    if (!again.ok() || again.format != format) Fail("an exported record does not import");
    // In the format it came from, the template is a fixed point (the other may round angles).
    if (format == result.format && again.feature != result.feature) {
      Fail("the round trip changed the template");
    }
  }
  return 0;
}
