// Runs a fuzz target without libFuzzer: every file named on the command line (or found in a named
// folder), then a fixed number of pseudo-random inputs from a fixed seed. Used by the ordinary and
// the sanitizer builds, so that the kept crash inputs stay regression cases everywhere.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
void runFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
} // namespace

int main(int argc, char** argv) {
  long randomRuns = 2000;
  std::size_t files = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-runs=", 0) == 0) {
      randomRuns = std::strtol(arg.c_str() + 6, nullptr, 10);
      continue;
    }
    const std::filesystem::path p(arg);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p)) {
        if (e.is_regular_file()) {
          runFile(e.path());
          ++files;
        }
      }
    } else if (std::filesystem::exists(p)) {
      runFile(p);
      ++files;
    }
  }
  std::mt19937 rng(12345);
  std::vector<std::uint8_t> buf;
  for (long r = 0; r < randomRuns; ++r) {
    buf.resize(rng() % 512);
    for (auto& b : buf)
      b = static_cast<std::uint8_t>(rng());
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::printf("replayed %zu files and %ld random inputs\n", files, randomRuns);
  return 0;
}
