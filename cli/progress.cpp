#include "progress.hpp"

#include <cstdio>
#include <sys/resource.h>

namespace hyb::cli {

void Progress::note(const std::string& text) const {
  if (quiet_)
    return;
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void Progress::stage(const std::string& name, const std::string& detail) {
  end();
  current_ = name;
  started_ = std::chrono::steady_clock::now();
  if (!quiet_) {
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
  for (auto& [name, total] : totals_)
    if (name == current_) {
      total += s;
      found = true;
    }
  if (!found)
    totals_.emplace_back(current_, s);
  current_.clear();
}

void Progress::summary() const {
  if (quiet_)
    return;
  std::string line = "stage times:";
  for (const auto& [name, total] : totals_) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " %s %.2f s,", name.c_str(), total);
    line += buf;
  }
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
  while (bytes >= 1000 && i < 4) {
    bytes /= 1000;
    ++i;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, i == 0 ? "%.0f %s" : "%.3g %s", bytes, units[i]);
  return buf;
}

} // namespace hyb::cli
