// Fuzzes volpair's path: random bytes become P, T, coeffT, weightsT and Radius, which go through
// the gateway's host-free check and, when it passes, the near-pair scan and the pair integrals.
#include "fuzz_input.hpp"
#include "tet_pairs.hpp"

#include <cstddef>
#include <cstdint>

using hyb::fuzz::FuzzInput;
using Fill = FuzzInput::Fill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput f(data, size);
  const std::size_t np = f.byte() % 9;
  const std::size_t nt = f.byte() % 7;
  const std::size_t nq = f.byte() % 6;
  const hyb::RealArray p = f.array(3 * np, Fill::Value, 0, 3);
  const hyb::RealArray t =
      f.array(4 * nt, Fill::Index1, static_cast<int>(np), f.byte() & 1 ? 4 : 2);
  const hyb::RealArray coeffT = f.array(4 * nq, Fill::Value, 0, f.byte() & 1 ? 4 : 1);
  const hyb::RealArray weightsT = f.array(nq, Fill::Value, 0, f.byte() & 1 ? 1 : nq);
  const double radius = f.byte() & 1 ? f.count(8) : f.value();
  hyb::TetPairInput in;
  if (!hyb::readTetPairInput(p, t, coeffT, weightsT, in))
    return 0;
  hyb::TetPairTable table;
  (void)hyb::buildTetPairTable(in, radius, table, 1);
  return 0;
}
