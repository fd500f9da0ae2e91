// Progress lines on the terminal (none with --quiet), and the time of every stage, summed over the
// run, with the peak memory of the process, for the log at the end.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace hyb::cli {

class Progress {
public:
  explicit Progress(bool quiet) : quiet_(quiet) {}
  ~Progress() { end(); }

  // A line of information.
  void note(const std::string& text) const;
  // Ends the running stage and starts `name`; `detail` is printed with it.
  void stage(const std::string& name, const std::string& detail = "");
  void end();
  // "stage times: ...", "peak memory: ..." lines.
  void summary() const;

private:
  bool quiet_;
  std::string current_;
  std::chrono::steady_clock::time_point started_;
  std::vector<std::pair<std::string, double>> totals_;
};

// Peak resident memory of this process in bytes.
double peakMemoryBytes();

// "1.2 GB", "340 MB", ...
std::string formatBytes(double bytes);

} // namespace hyb::cli
