// The enrolment store in the tool: enrol, verify, db ... and identify --db.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>

#include "tools/oru/resample.h"

namespace oru::tool {

void AddStoreCommands(CLI::App& app);

struct StoreIdentifyOptions {
  std::string probe;
  std::string url;  // empty: ORU_DB, then enrolments.sqlite
  int level = 5;
  int rotation = 180;
  int threads = 0;
  std::size_t top = 0;
  bool json = false;
  int resolution = kFrameResolution;
};

// oru identify PROBE --db DB: the store loaded into a prepared gallery and searched.
void RunStoreIdentify(const StoreIdentifyOptions& options);

}  // namespace oru::tool
