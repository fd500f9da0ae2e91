#include "mesh_file.hpp"

#include <gmsh.h>
#if defined(HYB_HAVE_OPENMP)
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <unordered_map>

namespace hyb::cli {

namespace {

bool gmshStarted = false;

// gmsh sets the OpenMP thread count of the whole process to its own option (one thread) as it
// starts and as it reads: every threaded stage after the mesh would run on one core. The count
// the caller had is put back when gmsh returns.
class KeepThreadCount {
public:
#if defined(HYB_HAVE_OPENMP)
  KeepThreadCount() : threads_(omp_get_max_threads()) {}
  ~KeepThreadCount() {
    omp_set_num_threads(threads_);
  }

private:
  int threads_;
#else
  KeepThreadCount() {}
  ~KeepThreadCount() {}
#endif
};

void startGmsh() {
  if (gmshStarted)
    return;
  gmsh::initialize(0, nullptr, false);
  gmsh::option::setNumber("General.Terminal", 0);
  gmsh::option::setNumber("General.Verbosity", 1);
  gmshStarted = true;
}

// The first error gmsh logged while reading, if any.
std::string loggedError() {
  std::vector<std::string> log;
  gmsh::logger::get(log);
  gmsh::logger::stop();
  for (const std::string& line : log)
    if (line.rfind("Error", 0) == 0)
      return line;
  return {};
}

void readGroups(MeshFile& out, const std::unordered_map<std::size_t, int>& index) {
  gmsh::vectorpair groups;
  gmsh::model::getPhysicalGroups(groups);
  for (const auto& [dim, tag] : groups) {
    if (dim < 0 || dim > 3)
      continue;
    PhysicalGroup g;
    g.dim = dim;
    g.tag = tag;
    gmsh::model::getPhysicalName(dim, tag, g.name);
    std::vector<int> entities;
    gmsh::model::getEntitiesForPhysicalGroup(dim, tag, entities);
    // gmsh element types: point, 2-node line, 3-node triangle, 4-node tetrahedron.
    static const int kTypes[] = {15, 1, 2, 4};
    const int wanted = kTypes[dim];
    const std::size_t corners = static_cast<std::size_t>(dim) + 1;
    for (int e : entities) {
      std::vector<int> types;
      std::vector<std::vector<std::size_t>> elementTags, nodeTags;
      gmsh::model::mesh::getElements(types, elementTags, nodeTags, dim, e);
      for (std::size_t k = 0; k < types.size(); ++k) {
        if (types[k] != wanted) {
          g.otherElements += elementTags[k].size();
          continue;
        }
        const std::vector<std::size_t>& nodes = nodeTags[k];
        if (nodes.size() != corners * elementTags[k].size())
          throw std::string("an element with a wrong number of nodes");
        for (std::size_t n : nodes) {
          const auto it = index.find(n);
          if (it == index.end())
            throw std::string("an element refers to a node that is not listed");
          g.vertices.push_back(it->second);
        }
      }
    }
    out.groups.push_back(std::move(g));
  }
}

} // namespace

std::string MeshFile::describeGroups(int dim) const {
  std::string s;
  for (const PhysicalGroup& g : groups) {
    if (g.dim != dim)
      continue;
    if (!s.empty())
      s += ", ";
    s += std::to_string(g.tag);
    if (!g.name.empty())
      s += " \"" + g.name + "\"";
  }
  return s.empty() ? "none" : s;
}

Status readMeshFile(const std::string& path, MeshFile& out) {
  const KeepThreadCount keep;
  out = MeshFile();
  out.path = path;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return Status::error(path + ": no such file");
  if (std::filesystem::is_directory(path, ec))
    return Status::error(path + ": is a folder, not a mesh file");
  if (!std::filesystem::is_regular_file(path, ec))
    return Status::error(path + ": is not a regular file");
  // gmsh runs any file that is not a mesh as a script of its own language, whose commands include
  // running shell commands and ending the process (with exit code 0): only MSH files get to it,
  // and gmsh picks the reader from the name.
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext != ".msh" && ext != ".MSH")
    return Status::error(path + ": is not a gmsh mesh file (.msh); other formats can be converted "
                                "with gmsh -save -format msh41");
  {
    std::ifstream in(path, std::ios::binary);
    char head[11] = {0};
    in.read(head, sizeof head);
    if (in.gcount() != static_cast<std::streamsize>(sizeof head) ||
        std::string(head, sizeof head) != "$MeshFormat")
      return Status::error(path + ": is not a gmsh MSH file (it must begin with $MeshFormat)");
  }
  startGmsh();
  try {
    gmsh::clear();
    gmsh::logger::start();
    gmsh::open(path);
    const std::string error = loggedError();
    if (!error.empty())
      return Status::error(path + ": gmsh could not read it: " + error);
    std::vector<std::size_t> tags;
    std::vector<double> coords, param;
    gmsh::model::mesh::getNodes(tags, coords, param, -1, -1, false, false);
    if (tags.empty())
      return Status::error(path + ": holds no mesh nodes (empty, truncated or not a mesh file)");
    if (coords.size() != 3 * tags.size())
      return Status::error(path + ": malformed node list");
    // Vertices in ascending node tag, the order in which gmsh writes them in every format.
    std::vector<std::size_t> order(tags.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return tags[a] < tags[b]; });
    std::unordered_map<std::size_t, int> index;
    index.reserve(tags.size());
    out.P.resize(coords.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (!index.emplace(tags[order[i]], static_cast<int>(i)).second)
        return Status::error(path + ": node " + std::to_string(tags[order[i]]) +
                             " is listed twice");
      for (int c = 0; c < 3; ++c)
        out.P[3 * i + c] = coords[3 * order[i] + c];
    }
    readGroups(out, index);
    gmsh::clear();
  } catch (const std::string& e) {
    (void)loggedError();
    return Status::error(path + ": gmsh could not read it: " + e);
  } catch (const std::exception& e) {
    (void)loggedError();
    return Status::error(path + ": gmsh could not read it: " + e.what());
  }
  for (double x : out.P)
    if (!std::isfinite(x))
      return Status::error(path + ": a node coordinate is not finite");
  if (std::none_of(out.groups.begin(), out.groups.end(),
                   [](const PhysicalGroup& g) { return g.dim >= 2; }))
    return Status::error(path + ": has no physical groups of surfaces or volumes; name the metal "
                                "surfaces and dielectric volumes with Physical Surface / Physical "
                                "Volume in gmsh");
  return Status::ok();
}

void closeMeshReader() {
  const KeepThreadCount keep;
  if (gmshStarted)
    gmsh::finalize();
  gmshStarted = false;
}

} // namespace hyb::cli
