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
  // Percentages of a stage appear once it has run for `delay` seconds (short stages stay quiet).
  explicit Progress(bool quiet, double delay = 1.0);
  ~Progress() { end(); }

  // A line of information.
  void note(const std::string& text);
  // Ends the running stage and starts `name`; `detail` is printed with it.
  void stage(const std::string& name, const std::string& detail = "");
  void end();
  // Inside the running stage: a step of it ("metal pairs"), one line each.
  void step(const std::string& what);
  // Inside the running stage: the share of it done (0..1). On a terminal one line rewritten in
  // place at each percent; otherwise (a log file, a pipe) a line at each tenth. Nothing before
  // the stage has run for the delay.
  void fraction(double done);
  // "stage times: ...", "peak memory: ..." lines.
  void summary();

private:
  void closeLine();

  bool quiet_;
  double delay_;
  bool terminal_;
  bool openLine_ = false; // a percentage printed without its newline
  int shown_ = -1;        // the last percentage printed in this stage
  std::string current_;
  std::chrono::steady_clock::time_point started_;
  std::vector<std::pair<std::string, double>> totals_;
};

// Peak resident memory of this process in bytes.
double peakMemoryBytes();

// "1.2 GB", "340 MB", ...
std::string formatBytes(double bytes);

} // namespace hyb::cli
