#include "output_file.hpp"

#include <matio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace hyb::cli {

namespace {

char gTemporary[4096] = {0};

// Sets the temporary name beside `path`; cleared again by ~Temporary, which removes the file
// unless it was renamed.
class Temporary {
public:
  explicit Temporary(const std::string& path)
      : final_(path), temp_(path + ".part-" + std::to_string(::getpid())) {
    std::snprintf(gTemporary, sizeof gTemporary, "%s", temp_.c_str());
  }
  ~Temporary() {
    if (!done_)
      std::remove(temp_.c_str());
    gTemporary[0] = 0;
  }
  const std::string& path() const { return temp_; }
  Status commit() {
    if (std::rename(temp_.c_str(), final_.c_str()) != 0)
      return Status::error(final_ +
                           ": cannot rename the finished file into place: " + std::strerror(errno));
    done_ = true;
    return Status::ok();
  }

private:
  std::string final_, temp_;
  bool done_ = false;
};

Status makeFolder(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty())
    return Status::ok();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return Status::error(folder.string() + ": cannot create the folder: " + ec.message());
  return Status::ok();
}

} // namespace

const char* temporaryPath() {
  return gTemporary;
}

Status writeMatFile(const std::string& path, const std::vector<MatVariable>& variables) {
  HYB_RETURN_IF_ERROR(makeFolder(path));
  Temporary tmp(path);
  mat_t* mat = Mat_CreateVer(tmp.path().c_str(), "hybmom results", MAT_FT_MAT5);
  if (!mat)
    return Status::error(path + ": cannot create the MAT file");
  Status status = Status::ok();
  for (const MatVariable& v : variables) {
    std::vector<std::size_t> dims = v.dims;
    while (dims.size() < 2)
      dims.push_back(1);
    // matio reads the data through non-const pointers but does not write them.
    double* re = const_cast<double*>(v.re.data());
    double* im = const_cast<double*>(v.im.data());
    matvar_t* var = nullptr;
    static double none = 0;
    if (v.im.empty()) {
      var = Mat_VarCreate(v.name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, static_cast<int>(dims.size()),
                          dims.data(), re ? re : &none, 0);
    } else {
      mat_complex_split_t split{re ? re : &none, im ? im : &none};
      var = Mat_VarCreate(v.name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, static_cast<int>(dims.size()),
                          dims.data(), &split, MAT_F_COMPLEX);
    }
    if (!var || Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE) != 0)
      status = Status::error(path + ": cannot write the variable " + v.name);
    if (var)
      Mat_VarFree(var);
    if (!status)
      break;
  }
  if (Mat_Close(mat) != 0 && status)
    status = Status::error(path + ": cannot close the MAT file");
  if (!status)
    return status;
  return tmp.commit();
}

Status writeCsvFile(const std::string& path, const CsvTable& table) {
  HYB_RETURN_IF_ERROR(makeFolder(path));
  Temporary tmp(path);
  std::FILE* f = std::fopen(tmp.path().c_str(), "w");
  if (!f)
    return Status::error(path + ": cannot create the file: " + std::strerror(errno));
  for (const std::string& c : table.comments)
    std::fprintf(f, "# %s\n", c.c_str());
  for (std::size_t i = 0; i < table.names.size(); ++i)
    std::fprintf(f, "%s%s", i ? "," : "", table.names[i].c_str());
  std::fprintf(f, "\n");
  const std::size_t rows = table.columns.empty() ? 0 : table.columns[0].size();
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < table.columns.size(); ++i)
      std::fprintf(f, "%s%.17g", i ? "," : "", table.columns[i][r]);
    std::fprintf(f, "\n");
  }
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed)
    return Status::error(path + ": writing failed: " + std::strerror(errno));
  return tmp.commit();
}

} // namespace hyb::cli
