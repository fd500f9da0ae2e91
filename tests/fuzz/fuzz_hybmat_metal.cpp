// Fuzzes hybmat's metal path: random bytes become the geom record (counts, incidence, quadrature
// and pair table), which goes through the gateway's host-free validation and, when it passes, the
// whole call: assembly, scaling and the condition estimate or the solve.
#include "fuzz_records.hpp"
#include "metal_geom.hpp"

#include <cstddef>
#include <cstdint>

using hyb::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput f(data, size);
  const hyb::MetalGeomInput in = hyb::fuzz::decodeMetal(f);

  hyb::MetalGeom geom;
  if (!hyb::buildMetalGeom(in, geom))
    return 0;

  hyb::fuzz::runHybmatCall(f, &geom, nullptr);
  return 0;
}
