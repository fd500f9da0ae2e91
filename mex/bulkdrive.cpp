// bulkdrive(GEOM, EfieldD): the dielectric part of the excitation vector, one complex entry per
// dielectric unknown, from the incident field given as one complex 3-vector per tetrahedron.
#include "MexHost.hpp"
#include "dielectric_excitation.hpp"

namespace {

using hyb::mex::MexHost;

void bulkdriveGateway(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 2)
    hyb::mex::fail("this function requires 2 inputs: GEOM,EfieldD");
  hyb::DielectricExcitationInput in;
  in.efield = MexHost::complexArray(prhs[1], "EfieldD");
  MexHost::structArgument(prhs[0], "GEOM", false);
  const std::string name = "GEOM";
  in.tetrahedraTotal = MexHost::scalarField(prhs[0], name, "TetrahedraTotal");
  in.edgesTotal = MexHost::scalarField(prhs[0], name, "EdgesTotal");
  in.edgesTNI = MexHost::realField(prhs[0], name, "EdgesTNI");
  in.basisTC = MexHost::realField(prhs[0], name, "BasisTC");
  in.volumeT = MexHost::realField(prhs[0], name, "VolumeT");
  in.contrastReal = MexHost::realField(prhs[0], name, "Contrast_real");
  in.edgesTN = MexHost::realField(prhs[0], name, "EdgesTN");

  hyb::ExcitationSlots slots;
  hyb::mex::check(hyb::prepareDielectricExcitation(in, slots));
  const std::size_t nd = static_cast<std::size_t>(slots.unknownCount);
  mxArray* v = MexHost::newComplex(nd, 1);
  hyb::dielectricExcitation(slots.tetrahedronCount, slots.unknownCount, slots.count.data(),
                            slots.unknown.data(), in.basisTC.data, in.volumeT.data,
                            in.contrastReal.data, in.efield.re, in.efield.im, MexHost::re(v),
                            MexHost::im(v));
  plhs[0] = v;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  hyb::mex::runGateway(bulkdriveGateway, nlhs, plhs, nrhs, prhs);
}
