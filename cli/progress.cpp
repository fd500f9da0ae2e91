/*
 * Prints the progress lines of a run and adds up the seconds spent in each stage. Starting a stage
 * ends the one before, which books its time under its name, so summary sees a stage only after it
 * has ended. Percentages on a terminal leave their line open, and the other printing methods close
 * it first. Quiet mode silences the output but still keeps the times.
 */
#include "progress.hpp"

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace hyb::cli {

Progress::Progress(bool quiet, double delay)
    : quiet_(quiet), delay_(delay), terminal_(::isatty(STDOUT_FILENO) == 1) {}

void Progress::closeLine() {
  if (openLine_) {
    std::printf("\n");
    openLine_ = false;
  }
}

void Progress::step(const std::string& what) {
  if (quiet_)
    return;
  closeLine();
  std::printf("  %-14s %s\n", "", what.c_str());
  std::fflush(stdout);
}

void Progress::fraction(double done) {
  // The negated comparison also turns away NaN, which would otherwise reach the conversion to int.
  if (quiet_ || !(done >= 0) || current_.empty())
    return;
  if (std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() < delay_)
    return;
  const int percent = static_cast<int>(std::min(done, 1.0) * 100);
  // Off a terminal the value drops to its tenth, so 37 becomes 30, and shown_ then holds back
  // repeats until 40.
  const int shown = terminal_ ? percent : percent / 10 * 10;
  if (shown <= shown_ || shown == 0)
    return;
  shown_ = shown;
  if (terminal_) {
    std::printf("\r  %-14s %3d %%", current_.c_str(), shown);
    openLine_ = shown < 100;
    if (!openLine_)
      std::printf("\n");
  } else {
    std::printf("  %-14s %3d %%\n", current_.c_str(), shown);
  }
  std::fflush(stdout);
}

void Progress::note(const std::string& text) {
  if (quiet_)
    return;
  closeLine();
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void Progress::stage(const std::string& name, const std::string& detail) {
  end();
  current_ = name;
  shown_ = -1;
  started_ = std::chrono::steady_clock::now();
  if (!quiet_) {
    closeLine();
    if (detail.empty())
      std::printf("  %s\n", name.c_str());
    else
      std::printf("  %-14s %s\n", name.c_str(), detail.c_str());
    std::fflush(stdout);
  }
}

void Progress::end() {
  if (current_.empty())
    return;
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  bool found = false;
  // A stage that runs again, as at each frequency, adds to its first entry.
  for (auto& [name, total] : totals_)
    if (name == current_) {
      total += s;
      found = true;
    }
  if (!found)
    totals_.emplace_back(current_, s);
  current_.clear();
}

void Progress::summary() {
  if (quiet_)
    return;
  closeLine();
  std::string line = "stage times:";
  for (const auto& [name, total] : totals_) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " %s %.2f s,", name.c_str(), total);
    line += buf;
  }
  // Drops the last comma; without entries this would remove the colon.
  if (!totals_.empty())
    line.pop_back();
  std::printf("%s\npeak memory: %s\n", line.c_str(), formatBytes(peakMemoryBytes()).c_str());
  std::fflush(stdout);
}

double peakMemoryBytes() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return 1024.0 * static_cast<double>(u.ru_maxrss);
}

std::string formatBytes(double bytes) {
  const char* units[] = {"B", "kB", "MB", "GB", "TB"};
  int i = 0;
  // Steps of 1000, so 2.5e9 bytes take three divisions and read 2.5 GB.
  while (bytes >= 1000 && i < 4) {
    bytes /= 1000;
    ++i;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, i == 0 ? "%.0f %s" : "%.3g %s", bytes, units[i]);
  return buf;
}

} // namespace hyb::cli
