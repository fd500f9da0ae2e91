// The adapter between the host's mx/mex API and every gateway: checked readers that name the
// argument or field they read, result creation, and the one place where a call ends through the
// host's error exit. Only calls that both MATLAB and GNU Octave offer are used.
#pragma once

#include "arrays.hpp"

#include "mex.h"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace hyb::mex {

// A message about the call or one of its arguments or fields, shown as it stands.
class ArgumentError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Ends the gateway with the status message when it is an error.
void check(const Status& status);
[[noreturn]] void fail(const std::string& message);

using GatewayBody = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Runs a gateway body and turns every C++ exception into the host's error exit. The exit is taken
// only after the body's scratch memory has been released (its frames are unwound by then) and the
// message has been copied out of the exception.
void runGateway(GatewayBody body, int nlhs, mxArray* plhs[], int nrhs,
                const mxArray* prhs[]);

class MexHost {
public:
  // A struct argument: 1 x 1 (or larger; element 0 is read) struct, or empty when allowEmpty.
  // Returns false for an empty argument.
  static bool structArgument(const mxArray* a, const std::string& name, bool allowEmpty);

  // A field that must be present in element 0 of struct `s`.
  static const mxArray* field(const mxArray* s, const std::string& structName, const char* field);
  static bool hasField(const mxArray* s, const char* field);

  // A real, full double array (char, logical, integer, single, cell, sparse and complex refused).
  static RealArray realArray(const mxArray* a, const std::string& name);
  // A full double array whose imaginary part may be absent (it then reads as zero).
  static ComplexArray complexArray(const mxArray* a, const std::string& name);
  // The first element of a real double array that holds at least one value.
  static double scalar(const mxArray* a, const std::string& name);

  static RealArray realField(const mxArray* s, const std::string& structName, const char* f) {
    return realArray(field(s, structName, f), structName + "." + f);
  }
  static double scalarField(const mxArray* s, const std::string& structName, const char* f) {
    return scalar(field(s, structName, f), structName + "." + f);
  }

  // An optional switch: false when the field is absent, else a logical or real double scalar
  // that is true/false or 1/0 (anything else is refused, naming the field).
  static bool optionalFlagField(const mxArray* s, const std::string& structName, const char* f);

  static std::size_t columns(const mxArray* a) { return mxGetN(a); }

  // New zero-filled m x n double matrices; the host owns them.
  static mxArray* newReal(std::size_t m, std::size_t n);
  static mxArray* newComplex(std::size_t m, std::size_t n);
  static double* re(mxArray* a) { return mxGetPr(a); }

  // A new 1 x 1 struct with the given fields, created in that order, all empty; setField hands
  // `value` (a new array) to the struct, which owns it from then on.
  static mxArray* newStruct(const char** fieldNames, int count);
  static void setField(mxArray* s, const char* f, mxArray* value) { mxSetField(s, 0, f, value); }
  static double* im(mxArray* a) { return mxGetPi(a); }
};

} // namespace hyb::mex
