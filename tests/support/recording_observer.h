// A stage observer that keeps a copy of every buffer every stage reports, in report order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/minutia_list.h"
#include "extract/stage_observer.h"

namespace oru::test {

// One buffer as a stage reported it, its parts joined.
struct Observation {
  std::string stage;
  std::string buffer;
  std::size_t length;
  std::vector<uint8_t> bytes;
};

class RecordingObserver : public extract::StageObserver {
 public:
  void OnStage(std::string_view stage, std::span<const extract::BufferView> buffers) override {
    for (const extract::BufferView& view : buffers) {
      std::vector<uint8_t> bytes;
      for (const auto& part : view.parts) bytes.insert(bytes.end(), part.begin(), part.end());
      observations.push_back({std::string(stage), std::string(view.name), view.Size(), bytes});
    }
  }

  // The bytes of the last report of "stage/buffer"; throws when there is none.
  const std::vector<uint8_t>& Get(std::string_view key) const {
    for (auto it = observations.rbegin(); it != observations.rend(); ++it) {
      if (key == it->stage + "/" + it->buffer) return it->bytes;
    }
    throw std::out_of_range("no observation " + std::string(key));
  }

  // The minutia list the "minutiae" stage reported.
  MinutiaList Minutiae() const {
    const std::vector<uint8_t>& bytes = Get("minutiae/MinutiaList");
    MinutiaList list{};
    std::memcpy(&list.count, bytes.data(), sizeof list.count);
    std::memcpy(list.entries.data(), bytes.data() + sizeof list.count,
                bytes.size() - sizeof list.count);
    return list;
  }

  std::vector<Observation> observations;
};

}  // namespace oru::test
