#include "MexHost.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace hyb::mex {

namespace {

// The message survives the unwinding of the gateway in static storage, so no heap object is
// alive when the error exit leaves the call.
char gMessage[2048];

// The host names the module itself (Octave prefixes "<module>: ", MATLAB shows "Error using
// <module>"), so the message is passed as it stands.
void storeMessage(const char* text) { std::snprintf(gMessage, sizeof gMessage, "%s", text); }

std::string describeClass(const mxArray* a) {
  if (mxIsSparse(a)) return std::string("a sparse ") + mxGetClassName(a) + " array";
  if (mxIsComplex(a)) return std::string("a complex ") + mxGetClassName(a) + " array";
  return std::string("a ") + mxGetClassName(a) + " array";
}

void requireFullDouble(const mxArray* a, const std::string& name, const char* expected) {
  if (a == nullptr) fail(name + " is missing");
  if (!mxIsDouble(a) || mxIsSparse(a)) {
    fail(name + " must be " + expected + " (got " + describeClass(a) + ")");
  }
}

} // namespace

void check(const Status& status) {
  if (!status) throw ArgumentError(status.message());
}

void fail(const std::string& message) { throw ArgumentError(message); }

void runGateway(GatewayBody body, int nlhs, mxArray* plhs[], int nrhs,
                const mxArray* prhs[]) {
  bool failed = true;
  try {
    body(nlhs, plhs, nrhs, prhs);
    failed = false;
  } catch (const ArgumentError& e) {
    storeMessage(e.what());
  } catch (const std::bad_alloc&) {
    storeMessage("out of memory");
  } catch (const std::exception& e) {
    storeMessage(e.what());
  } catch (...) {
    storeMessage("unexpected internal error");
  }
  if (failed) mexErrMsgTxt(gMessage);
}

bool MexHost::structArgument(const mxArray* a, const std::string& name, bool allowEmpty) {
  if (a == nullptr) fail(name + " is missing");
  if (mxIsEmpty(a)) {
    if (allowEmpty) return false;
    fail(name + " must be a 1 x 1 struct (got an empty value)");
  }
  if (!mxIsStruct(a)) {
    fail(name + " must be a 1 x 1 struct" + (allowEmpty ? std::string(" or []") : std::string()) +
         " (got " + describeClass(a) + ")");
  }
  return true;
}

bool MexHost::hasField(const mxArray* s, const char* f) { return mxGetField(s, 0, f) != nullptr; }

const mxArray* MexHost::field(const mxArray* s, const std::string& structName, const char* f) {
  const mxArray* a = mxGetField(s, 0, f);
  if (a == nullptr) fail(structName + "." + f + " is missing");
  return a;
}

RealArray MexHost::realArray(const mxArray* a, const std::string& name) {
  requireFullDouble(a, name, "a real double array");
  if (mxIsComplex(a)) fail(name + " must be real (got a complex double array)");
  RealArray r;
  r.data = mxGetPr(a);
  r.rows = mxGetM(a);
  r.cols = mxGetNumberOfElements(a) / (r.rows == 0 ? 1 : r.rows);
  if (r.rows == 0) r.cols = mxGetN(a);
  return r;
}

ComplexArray MexHost::complexArray(const mxArray* a, const std::string& name) {
  requireFullDouble(a, name, "a double array");
  ComplexArray c;
  c.re = mxGetPr(a);
  c.im = mxIsComplex(a) ? mxGetPi(a) : nullptr;
  c.rows = mxGetM(a);
  c.cols = c.rows == 0 ? mxGetN(a) : mxGetNumberOfElements(a) / c.rows;
  return c;
}

double MexHost::scalar(const mxArray* a, const std::string& name) {
  requireFullDouble(a, name, "a real double scalar");
  if (mxIsComplex(a)) fail(name + " must be real (got a complex double array)");
  if (mxGetNumberOfElements(a) == 0) fail(name + " must be a real double scalar (got an empty array)");
  return mxGetPr(a)[0];
}

bool MexHost::optionalFlagField(const mxArray* s, const std::string& structName, const char* f) {
  const mxArray* a = mxGetField(s, 0, f);
  if (a == nullptr) return false;
  const std::string name = structName + "." + f;
  const std::string expected = " must be a logical scalar, true or false";
  if (mxIsSparse(a) || mxIsComplex(a) || mxGetNumberOfElements(a) != 1) {
    fail(name + expected + " (got " + describeClass(a) + " of " +
         std::to_string(mxGetNumberOfElements(a)) + " elements)");
  }
  if (mxIsLogical(a)) return mxGetLogicals(a)[0];
  if (mxIsDouble(a)) {
    const double v = mxGetPr(a)[0];
    if (v == 0 || v == 1) return v == 1;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", v);
    fail(name + expected + " (got " + shown + ")");
  }
  fail(name + expected + " (got " + describeClass(a) + ")");
}

mxArray* MexHost::newReal(std::size_t m, std::size_t n) {
  mxArray* a = mxCreateDoubleMatrix(m, n, mxREAL);
  if (a == nullptr) throw std::bad_alloc();
  return a;
}

mxArray* MexHost::newComplex(std::size_t m, std::size_t n) {
  mxArray* a = mxCreateDoubleMatrix(m, n, mxCOMPLEX);
  if (a == nullptr) throw std::bad_alloc();
  return a;
}

mxArray* MexHost::newStruct(const char** fieldNames, int count) {
  const mwSize dims[2] = {1, 1};
  mxArray* s = mxCreateStructArray(2, dims, count, fieldNames);
  if (s == nullptr) throw std::bad_alloc();
  return s;
}

} // namespace hyb::mex
