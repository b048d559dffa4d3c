// Searches on a Dask cluster: the gallery lives on the cluster's workers, held there by the
// Python package, so the tool hands the probe to `python3 -m oruscanner.distributed`.
#pragma once

#include <cstddef>
#include <string>

#include "tools/oru/tool_support.h"

namespace oru::tool {

struct ClusterSearch {
  std::string scheduler;  // passed on as one argument, never read by a shell
  std::string gallery;    // a file of 256-byte templates; none: the enrolment store
  std::string store;      // the store's URL; none: the store's default
  int level = 5;
  int rotation = 180;
  std::size_t top = 0;
  bool json = false;
};

// Runs the search in a Python process whose output is the tool's (ORU_PYTHON names the
// interpreter, else python3 on the PATH) and returns its exit status.
int RunClusterSearch(const ClusterSearch& search, const Template& probe);

}  // namespace oru::tool
