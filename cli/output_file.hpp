// Result files of a job: CSV tables and MAT files (MATLAB and Octave read them with load), each
// written under a temporary name beside its final one and renamed only when complete, so that an
// interrupted or failed run never leaves a half-written file under the name a user expects.
#pragma once

#include "arrays.hpp"

#include <string>
#include <vector>

namespace hyb::cli {

// One MAT variable: a real or complex double array of the given dimensions (column-major).
struct MatVariable {
  std::string name;
  std::vector<std::size_t> dims;
  std::vector<double> re, im; // im empty: real
};

// A CSV table: named columns of equal length, after '#' comment lines.
struct CsvTable {
  std::vector<std::string> comments;
  std::vector<std::string> names;
  std::vector<std::vector<double>> columns;
};

Status writeMatFile(const std::string& path, const std::vector<MatVariable>& variables);
Status writeCsvFile(const std::string& path, const CsvTable& table);

// The temporary file being written, if any (for the interrupt handler: it removes it).
const char* temporaryPath();

} // namespace hyb::cli
