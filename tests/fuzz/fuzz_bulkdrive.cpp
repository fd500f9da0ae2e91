// Fuzzes bulkdrive's path: random bytes become the GEOM fields it reads and the field EfieldD (with
// or without an imaginary part), which go through the gateway's host-free check and, when it
// passes, the excitation core.
#include "dielectric_excitation.hpp"
#include "fuzz_input.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

using hyb::fuzz::FuzzInput;
using Fill = FuzzInput::Fill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput f(data, size);
  hyb::DielectricExcitationInput in;
  in.tetrahedraTotal = f.count(5);
  in.edgesTotal = f.count(10);
  const std::size_t t = hyb::fuzz::arrayLength(in.tetrahedraTotal, 32);
  const int nd = static_cast<int>(hyb::fuzz::arrayLength(in.edgesTotal, 64));
  in.edgesTNI = f.array(t, Fill::Index0, 7);
  in.edgesTN = f.array(6 * t, Fill::Index1, nd, 6);
  in.basisTC = f.array(18 * t, Fill::Value, 0, 3);
  in.volumeT = f.array(t, Fill::Value);
  in.contrastReal = f.array(t, Fill::Value);
  const hyb::RealArray re = f.array(3 * t, Fill::Value, 0, 3);
  const hyb::RealArray im = f.array(re.size(), Fill::Value, 0, 3);
  in.efield.re = re.data;
  in.efield.im = (f.byte() & 1) && im.size() >= re.size() ? im.data : nullptr;
  in.efield.rows = re.rows;
  in.efield.cols = re.cols;

  hyb::ExcitationSlots slots;
  if (!hyb::prepareDielectricExcitation(in, slots))
    return 0;
  const std::size_t n = static_cast<std::size_t>(slots.unknownCount);
  std::vector<double> vRe(n), vIm(n);
  hyb::dielectricExcitation(slots.tetrahedronCount, slots.unknownCount, slots.count.data(),
                            slots.unknown.data(), in.basisTC.data, in.volumeT.data,
                            in.contrastReal.data, in.efield.re, in.efield.im, vRe.data(),
                            vIm.data());
  return 0;
}
