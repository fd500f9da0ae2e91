// Fuzzes the edge incidence that sheetdrive, radprobe and hybmat build from geom: counts, triangle
// and vertex indices and edge lengths, with 25 slots per row (hybmat, sheetdrive) or 24 (radprobe);
// crowded triangles overflow the rows unless the validator refuses them.
#include "fuzz_input.hpp"
#include "fuzz_records.hpp"
#include "metal_geom.hpp"

#include <cstddef>
#include <cstdint>

using hyb::fuzz::FuzzInput;
using Fill = FuzzInput::Fill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput f(data, size);
  const int slots = f.byte() & 1 ? hyb::kEdgeListSlots : hyb::kFieldEdgeListSlots;
  hyb::MetalEdgeInput in;
  in.trianglesTotal = f.count(4);
  in.edgesTotal = f.count(60);
  const std::size_t nm = hyb::fuzz::arrayLength(in.edgesTotal, 128);
  const int nt = static_cast<int>(hyb::fuzz::arrayLength(in.trianglesTotal, 128));
  hyb::fuzz::decodeEdgeArrays(f, nm, nt, in);
  // The callers tie NT to a per-triangle array (PointsFCRho, 9 per triangle) before the NT-sized
  // rows are built; the target does the same.
  const hyb::RealArray rho = f.array(9 * static_cast<std::size_t>(nt), Fill::Value, 0, 3);
  int ntChecked = 0;
  if (!hyb::readCount(in.trianglesTotal, "geom.TrianglesTotal", hyb::kMaxCount, ntChecked) ||
      !hyb::requireLength(rho, 9 * static_cast<std::size_t>(ntChecked), "geom.PointsFCRho", "")) {
    return 0;
  }
  hyb::EdgeIncidence inc;
  if (!hyb::buildEdgeIncidence(in, slots, inc))
    return 0;
  // Every row entry must name an edge whose plus (minus) triangle is that row.
  long sum = 0;
  for (int t = 0; t < inc.triangleCount; ++t) {
    for (int s = 0; s < inc.plusEdgeCount[static_cast<std::size_t>(t)]; ++s) {
      sum += inc.plusTriangle[static_cast<std::size_t>(inc.plusRow(t)[s])] == t ? 0 : 1;
    }
    for (int s = 0; s < inc.minusEdgeCount[static_cast<std::size_t>(t)]; ++s) {
      sum += inc.minusTriangle[static_cast<std::size_t>(inc.minusRow(t)[s])] == t ? 0 : 1;
    }
  }
  if (sum != 0)
    __builtin_trap();
  return 0;
}
