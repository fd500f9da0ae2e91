// Meshes read through the gmsh SDK (every format gmsh reads: MSH 2.2 and 4.1, ASCII and binary)
// as vertex coordinates and the points, 2-node lines, 3-node triangles and 4-node tetrahedra of
// each physical group.
#pragma once

#include "arrays.hpp"

#include <string>
#include <vector>

namespace hyb::cli {

struct PhysicalGroup {
  int dim = 0; // 0 points, 1 lines, 2 surface, 3 volume
  int tag = 0;
  std::string name;
  std::vector<int> vertices;     // dim + 1 0-based vertex numbers per element
  std::size_t otherElements = 0; // elements of other types (quadrangles, second order, ...)
};

struct MeshFile {
  std::string path;
  std::vector<double> P; // 3 x Np, in the order gmsh lists the nodes
  std::vector<PhysicalGroup> groups;
  std::string describeGroups(int dim) const; // for messages: the groups of one dimension
};

// Reads the file; refuses a path that is no regular file, a file gmsh cannot read, a mesh without
// nodes and a mesh without physical groups, with a message naming the file.
Status readMeshFile(const std::string& path, MeshFile& out);

// Once per process, after the last readMeshFile.
void closeMeshReader();

} // namespace hyb::cli
