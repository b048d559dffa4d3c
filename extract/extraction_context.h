// Everything one extraction needs: the working store and an optional stage observer. The exports
// own one process-wide context; a C++ caller may own more (one per thread).
#pragma once

#include "extract/stage_observer.h"
#include "extract/working_store.h"

namespace oru::extract {

struct ExtractionContext {
  WorkingStore store;
  StageObserver* observer = nullptr;
};

}  // namespace oru::extract
