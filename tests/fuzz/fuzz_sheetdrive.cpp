// Fuzzes sheetdrive's path: random bytes become the edge fields of geom, PointsFCRho and the field
// Eradprobe (with or without an imaginary part), which go through the gateway's host-free check
// and, when it passes, the excitation core.
#include "fuzz_input.hpp"
#include "fuzz_records.hpp"
#include "metal_excitation.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

using hyb::fuzz::FuzzInput;
using Fill = FuzzInput::Fill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput f(data, size);
  hyb::MetalExcitationInput in;
  in.edges.trianglesTotal = f.count(6);
  in.edges.edgesTotal = f.count(10);
  const std::size_t nt = hyb::fuzz::arrayLength(in.edges.trianglesTotal, 64);
  const std::size_t nm = hyb::fuzz::arrayLength(in.edges.edgesTotal, 64);
  const int ntI = static_cast<int>(nt);
  hyb::fuzz::decodeEdgeArrays(f, nm, ntI, in.edges);
  in.pointsFCRho = f.array(9 * nt, Fill::Value, 0, 3);
  const hyb::RealArray re = f.array(3 * nt, Fill::Value, 0, 3);
  const hyb::RealArray im = f.array(re.size(), Fill::Value, 0, 3);
  in.field.re = re.data;
  in.field.im = f.byte() & 1 ? im.data : nullptr;
  in.field.rows = re.rows;
  in.field.cols = re.cols;
  if (in.field.im != nullptr && im.size() < re.size())
    in.field.im = nullptr;

  hyb::EdgeIndices edges;
  if (!hyb::prepareMetalExcitation(in, edges))
    return 0;
  const std::size_t n = static_cast<std::size_t>(edges.edgeCount);
  std::vector<double> vRe(n), vIm(n);
  hyb::metalExcitation(edges.edgeCount, edges.plusTriangle.data(), edges.minusTriangle.data(),
                       edges.plusVertex.data(), edges.minusVertex.data(), in.edges.edgeLength.data,
                       in.pointsFCRho.data, in.field.re, in.field.im, vRe.data(), vIm.data());
  return 0;
}
