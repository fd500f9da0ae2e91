#include "DielectricRecord.hpp"

namespace hyb::mex {

void readDielectricGeom(const mxArray*, bool, const MetalGeom*, DielectricGeom&) {
  fail("dielectric bodies (a non-empty GEOM) are not supported by this build yet");
}

} // namespace hyb::mex
