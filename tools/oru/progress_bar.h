// A progress bar on stderr for the commands whose work takes seconds; drawn only when stderr is
// a terminal, so that pipes and logs stay clean.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

namespace CLI {
class App;
}

namespace oru::tool {

class ProgressBar {
 public:
  ProgressBar(std::string label, std::size_t total, bool quiet);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // One more item done; any thread may call it.
  void Step();
  // `done` items done in all.
  void Advance(std::size_t done);

 private:
  void Draw(std::size_t done);

  std::string label_;
  std::size_t total_;
  bool shown_;
  std::atomic<std::size_t> done_{0};
  std::mutex mutex_;
  bool drawn_ = false;
  std::size_t last_percent_ = 0;
};

// --quiet on `command`: no progress bar.
void AddQuietOption(CLI::App& command, bool& quiet);

}  // namespace oru::tool
