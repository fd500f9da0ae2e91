// Fuzzes hybmat's dielectric path: random bytes become GEOM (counts, slot tables, quadrature and
// the four pair tables), with or without a metal mesh beside it, which go through the gateway's
// host-free validation and, when it passes, the whole call with the dielectric and coupling blocks.
#include "fuzz_records.hpp"

#include <cstddef>
#include <cstdint>

using hyb::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput f(data, size);
  const bool metalPresent = f.byte() & 1;
  hyb::MetalGeom metal;
  if (metalPresent && !hyb::buildMetalGeom(hyb::fuzz::decodeMetal(f), metal))
    return 0;
  const hyb::DielectricGeomInput in = hyb::fuzz::decodeDielectric(f, metal.triangleCount);
  hyb::DielectricGeom geom;
  if (!hyb::buildDielectricGeom(in, metalPresent, metal.triangleCount, geom))
    return 0;
  hyb::fuzz::runHybmatCall(f, metalPresent ? &metal : nullptr, &geom);
  return 0;
}
