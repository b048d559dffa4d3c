/*
 * Counts finished items and redraws one line on stderr in place as the percentage grows. The count
 * is atomic and the drawing state sits behind a mutex, so several threads can step at once. The
 * destructor ends the line if one was drawn.
 */
#include "tools/oru/progress_bar.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <utility>

namespace oru::tool {

ProgressBar::ProgressBar(std::string label, std::size_t total, bool quiet)
    : label_(std::move(label)), total_(total), shown_(!quiet && isatty(STDERR_FILENO) != 0) {}

ProgressBar::~ProgressBar() {
  if (shown_ && drawn_) std::cerr << '\n' << std::flush;
}

void ProgressBar::Step() {
  const std::size_t done = ++done_;
  if (shown_) Draw(done);
}

void ProgressBar::Advance(std::size_t done) {
  done_ = done;
  if (shown_) Draw(done);
}

void ProgressBar::Draw(std::size_t done) {
  if (total_ == 0) return;
  const std::size_t percent = done * 100 / total_;
  // Threads may get here out of order: one bringing 41 percent after 42 was drawn returns below,
  // so the bar does not run backwards.
  const std::lock_guard lock(mutex_);
  // Redrawn once per percent, so that a million small steps cost a hundred writes.
  if (drawn_ && percent <= last_percent_ && done != total_) return;
  last_percent_ = percent;
  drawn_ = true;
  constexpr std::size_t kWidth = 30;
  // done must not exceed total_, or kWidth - filled wraps around; 50 of 200 gives 7 marks and 23
  // dots.
  const std::size_t filled = done * kWidth / total_;
  std::cerr << '\r' << label_ << " [" << std::string(filled, '#')
            << std::string(kWidth - filled, '.') << "] " << done << '/' << total_ << ' ' << percent
            << '%' << std::flush;
}

void AddQuietOption(CLI::App& command, bool& quiet) {
  command.add_flag("--quiet", quiet, "no progress bar");
}

}  // namespace oru::tool
