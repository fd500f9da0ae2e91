// Fuzzes hybmom's job reader: the bytes are a job file (TOML), parsed and checked in full; any
// input must end in a job or a message naming the file and a line, never in a crash.
#include "job.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hyb::cli::Job job;
  const hyb::Status s = hyb::cli::parseJob(text, "job.toml", job);
  if (!s && s.message().rfind("job.toml:", 0) != 0)
    std::abort();
  return 0;
}
