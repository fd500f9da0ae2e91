// Edges, faces and the tree-cotree gauge of a tetrahedral mesh. The curls of the Whitney edge
// functions are tied by one relation per vertex (the gradient of each hat function has no curl):
// a spanning forest of the edge graph is removed. Bodies with handles keep, on the cotree edges,
// closed cochains that are not gradients; one more edge per handle is removed, found by peeling
// the face circulation constraints.
#include "body_geom.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

namespace hyb {
namespace {

template <class I> constexpr std::size_t at(I i) {
  return static_cast<std::size_t>(i);
}

// This order fixes the layout of tetEdge, and localEdgeIndex searches the same table. Changing it
// changes the meaning of the stored slots.
constexpr int kLocalEdge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// Accepts the two local vertices in either order. It returns -1 for equal or out-of-range
// vertices, and the face loop uses the result directly as an offset, so it must pass two distinct
// vertices in 0..3.
int localEdgeIndex(int a, int b) {
  if (a > b)
    std::swap(a, b);
  for (int e = 0; e < 6; ++e)
    if (kLocalEdge[e][0] == a && kLocalEdge[e][1] == b)
      return e;
  return -1;
}

// Numbers are printed 1-based, as in the other messages: {0, 4, 7} becomes "1, 5, 8".
std::string vertexList(const int* v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += (i ? ", " : "") + std::to_string(v[i] + 1);
  return s;
}

// A root is its own parent. Each step also points x at its grandparent, so lookups shorten the
// chains they walk, which is why `parent` is not const.
int findRoot(std::vector<int>& parent, int x) {
  while (parent[at(x)] != x) {
    parent[at(x)] = parent[at(parent[at(x)])];
    x = parent[at(x)];
  }
  return x;
}

// Compressed rows: for each of n owners, the items listed in `pairs` (owner, item).
void buildRows(int n, const std::vector<std::pair<int, int>>& pairs, std::vector<int>& start,
               std::vector<int>& items) {
  // Counts are stored one place to the right, so the running sum turns them into row starts. With
  // n = 3 and owners 0, 2, 0 the counts are 0, 2, 0, 1 and `start` becomes 0, 2, 2, 3; owner 1 has
  // an empty row.
  start.assign(at(n) + 1, 0);
  for (const auto& p : pairs)
    ++start[at(p.first) + 1];
  for (int i = 0; i < n; ++i)
    start[at(i) + 1] += start[at(i)];
  items.resize(pairs.size());
  // The write cursors are a copy, because `start` has to survive as the row index. Items keep the
  // order of `pairs` within each row.
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (const auto& p : pairs)
    items[at(fill[at(p.first)]++)] = p.second;
}

} // namespace

// The stages depend on each other: faces look up their sides in tetEdge, the boundary and peeling
// stages need the faces around each edge, and peeling starts from the spanning forest. An error
// return leaves `out` partly filled, so its contents count only when the status is ok.
Status buildBodyTopology(int vertexCount, int tetCount, const int* T, BodyTopology& out,
                         const std::uint8_t* active) {
  out = BodyTopology();
  const std::size_t nt = at(tetCount);
  out.activeTet.assign(nt, 1);
  if (active)
    out.activeTet.assign(active, active + nt);
  int activeCount = 0;
  for (std::uint8_t a : out.activeTet)
    activeCount += a != 0;
  // Inactive tetrahedra are checked too, since buildBodyTables reads the corners of every
  // tetrahedron whether active or not.
  for (std::size_t t = 0; t < nt; ++t) {
    const int* v = T + 4 * t;
    for (int i = 0; i < 4; ++i) {
      if (v[i] < 0 || v[i] >= vertexCount)
        return Status::error("T: tetrahedron " + std::to_string(t + 1) + " names vertex " +
                             std::to_string(v[i] + 1) + ", outside 1.." +
                             std::to_string(vertexCount));
      for (int j = 0; j < i; ++j)
        if (v[i] == v[j])
          return Status::error("T: tetrahedron " + std::to_string(t + 1) + " uses vertex " +
                               std::to_string(v[i] + 1) + " twice");
    }
  }

  // Edges: unique (lo, hi) pairs, numbered in ascending order.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> edgeKeys;
  edgeKeys.reserve(6 * at(activeCount));
  const std::uint64_t np = static_cast<std::uint64_t>(vertexCount);
  for (std::size_t t = 0; t < nt; ++t) {
    if (!out.activeTet[t])
      continue;
    for (int e = 0; e < 6; ++e) {
      int a = T[4 * t + at(kLocalEdge[e][0])];
      int b = T[4 * t + at(kLocalEdge[e][1])];
      if (a > b)
        std::swap(a, b);
      // The key lo * np + hi is unique because hi < np, and it sorts like the pair itself. With np
      // = 10 the edge (3, 7) has key 37, and 37 / 10 and 37 % 10 give the vertices back. The
      // second member is the tetEdge slot to fill once the edge has its number.
      edgeKeys.push_back({static_cast<std::uint64_t>(a) * np + static_cast<std::uint64_t>(b),
                          static_cast<std::uint32_t>(6 * t + at(e))});
    }
  }
  std::sort(edgeKeys.begin(), edgeKeys.end());
  // Slots of inactive tetrahedra keep the -1, so tetEdge must not be used as an index without
  // checking activeTet. The same holds for tetFace below.
  out.tetEdge.assign(6 * nt, -1);
  int edgeCount = 0;
  for (std::size_t i = 0; i < edgeKeys.size(); ++i) {
    if (i == 0 || edgeKeys[i].first != edgeKeys[i - 1].first) {
      out.edgeVertex.push_back(static_cast<int>(edgeKeys[i].first / np));
      out.edgeVertex.push_back(static_cast<int>(edgeKeys[i].first % np));
      ++edgeCount;
    }
    // Equal keys are adjacent after the sort, so every tetrahedron slot in a run receives the
    // number of the edge opened at the start of that run.
    out.tetEdge[edgeKeys[i].second] = edgeCount - 1;
  }
  edgeKeys = {};

  // Faces: unique sorted triples; at most two tetrahedra each.
  struct FaceKey {
    std::array<int, 3> v;
    int tet, local;
    // Comparing the vertices first brings the copies of a face together. The tetrahedron number
    // breaks ties, so the first entry of faceTet is the lower-numbered neighbour and the result
    // does not depend on how the sort treats equals.
    bool operator<(const FaceKey& o) const {
      return v != o.v ? v < o.v : (tet != o.tet ? tet < o.tet : local < o.local);
    }
  };
  std::vector<FaceKey> faceKeys;
  faceKeys.reserve(4 * at(activeCount));
  for (std::size_t t = 0; t < nt; ++t) {
    if (!out.activeTet[t])
      continue;
    for (int k = 0; k < 4; ++k) {
      std::array<int, 3> v;
      int n = 0;
      for (int i = 0; i < 4; ++i)
        if (i != k)
          v[at(n++)] = T[4 * t + at(i)];
      std::sort(v.begin(), v.end());
      faceKeys.push_back({v, static_cast<int>(t), k});
    }
  }
  std::sort(faceKeys.begin(), faceKeys.end());
  out.tetFace.assign(4 * nt, -1);
  // Each pass handles one run [i, j) of identical triples, which is one mesh face, and then jumps
  // to j.
  for (std::size_t i = 0; i < faceKeys.size();) {
    std::size_t j = i;
    while (j < faceKeys.size() && faceKeys[j].v == faceKeys[i].v)
      ++j;
    if (j - i > 2)
      return Status::error("T: the face of vertices " + vertexList(faceKeys[i].v.data(), 3) +
                           " belongs to " + std::to_string(j - i) +
                           " tetrahedra (at most two can share a face)");
    const int f = static_cast<int>(out.faceVertex.size() / 3);
    out.faceVertex.insert(out.faceVertex.end(), faceKeys[i].v.begin(), faceKeys[i].v.end());
    // The first slot is always filled, so a -1 in the second slot alone marks a boundary face. The
    // boundary search below relies on this.
    for (std::size_t s = 0; s < 2; ++s) {
      const bool has = i + s < j;
      out.faceTet.push_back(has ? faceKeys[i + s].tet : -1);
      out.faceLocal.push_back(has ? faceKeys[i + s].local : -1);
      if (has)
        out.tetFace[4 * at(faceKeys[i + s].tet) + at(faceKeys[i + s].local)] = f;
    }
    // Sides (a,b), (a,c), (b,c) of the sorted vertices, through the first tetrahedron's edges.
    const FaceKey& fk = faceKeys[i];
    const int* tv = T + 4 * at(fk.tet);
    // Finds the local position of a global vertex in the face's first tetrahedron. The face was
    // taken from that tetrahedron, so its three vertices are found there.
    auto local = [&](int global) {
      for (int q = 0; q < 4; ++q)
        if (tv[q] == global)
          return q;
      return -1;
    };
    const int la = local(fk.v[0]), lb = local(fk.v[1]), lc = local(fk.v[2]);
    for (const auto& [p, q] : {std::pair{la, lb}, std::pair{la, lc}, std::pair{lb, lc}})
      out.faceEdge.push_back(out.tetEdge[6 * at(fk.tet) + at(localEdgeIndex(p, q))]);
    i = j;
  }
  faceKeys = {};
  const int faceCount = static_cast<int>(out.faceVertex.size() / 3);

  // Spanning forest by breadth-first search from the lowest vertex of every component.
  std::vector<std::pair<int, int>> incidence;
  incidence.reserve(2 * at(edgeCount));
  for (int e = 0; e < edgeCount; ++e) {
    incidence.emplace_back(out.edgeVertex[2 * at(e)], e);
    incidence.emplace_back(out.edgeVertex[2 * at(e) + 1], e);
  }
  std::vector<int> vStart, vEdges;
  buildRows(vertexCount, incidence, vStart, vEdges);
  incidence = {};
  out.treeEdge.assign(at(edgeCount), 0);
  std::vector<std::uint8_t> seen(at(vertexCount), 0);
  std::vector<int> queue;
  queue.reserve(at(vertexCount));
  for (int root = 0; root < vertexCount; ++root) {
    // Skips vertices already reached and those without edges, such as vertices used only by
    // inactive tetrahedra. They count neither as components nor as used vertices.
    if (seen[at(root)] || vStart[at(root)] == vStart[at(root) + 1])
      continue;
    ++out.components;
    seen[at(root)] = 1;
    queue.clear();
    queue.push_back(root);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const int v = queue[head];
      ++out.usedVertices;
      for (int k = vStart[at(v)]; k < vStart[at(v) + 1]; ++k) {
        const int e = vEdges[at(k)];
        // XOR with v cancels v out of the pair and leaves the other end: for edge (3, 7) seen from
        // 3, 3 ^ 7 ^ 3 = 7.
        const int other = out.edgeVertex[2 * at(e)] ^ out.edgeVertex[2 * at(e) + 1] ^ v;
        if (seen[at(other)])
          continue;
        seen[at(other)] = 1;
        // Only the edge that first reaches a vertex joins the forest, so it has usedVertices -
        // components edges and no cycle.
        out.treeEdge[at(e)] = 1;
        queue.push_back(other);
      }
    }
  }

  // Faces around each edge.
  std::vector<std::pair<int, int>> edgeFaces;
  edgeFaces.reserve(3 * at(faceCount));
  for (int f = 0; f < faceCount; ++f)
    for (int s = 0; s < 3; ++s)
      edgeFaces.emplace_back(out.faceEdge[3 * at(f) + at(s)], f);
  std::vector<int> eStart, eFaces;
  buildRows(edgeCount, edgeFaces, eStart, eFaces);
  edgeFaces = {};

  // Boundary surfaces: boundary faces joined through their edges.
  std::vector<int> parent(at(faceCount));
  std::iota(parent.begin(), parent.end(), 0);
  // Two boundary faces belong to the same surface when they share an edge; meeting at a vertex
  // alone does not join them. Every boundary face around an edge is merged with the first one
  // found there.
  for (int e = 0; e < edgeCount; ++e) {
    int first = -1;
    for (int k = eStart[at(e)]; k < eStart[at(e) + 1]; ++k) {
      const int f = eFaces[at(k)];
      if (out.faceTet[2 * at(f) + 1] >= 0)
        continue;
      if (first < 0) {
        first = f;
      } else {
        parent[at(findRoot(parent, f))] = findRoot(parent, first);
      }
    }
  }
  // Each merged set has exactly one face that is its own root, so counting those roots counts the
  // surfaces.
  for (int f = 0; f < faceCount; ++f)
    if (out.faceTet[2 * at(f) + 1] < 0 && findRoot(parent, f) == f)
      ++out.boundaryComponents;

  // Betti numbers from the Euler characteristic: b0 - b1 + b2 = V - E + F - T, b2 = cavities.
  out.cavities = out.boundaryComponents - out.components;
  const long long euler =
      static_cast<long long>(out.usedVertices) - edgeCount + faceCount - activeCount;
  // A single tetrahedron has Euler characteristic 4 - 6 + 4 - 1 = 1, giving 1 + 0 - 1 = 0 handles.
  // A solid ring has characteristic 0 and gives 1.
  const long long b1 = out.components + out.cavities - euler;
  if (out.cavities < 0 || b1 < 0)
    return Status::error("T: the mesh is not a solid body (Euler characteristic " +
                         std::to_string(euler) + ", " + std::to_string(out.boundaryComponents) +
                         " boundary surfaces, " + std::to_string(out.components) +
                         " components); check for tetrahedra that touch only at a vertex or edge");
  out.handles = static_cast<int>(b1);

  // Peeling: on the cotree edges a curl-free cochain vanishes wherever a face has a single
  // undetermined side. When the peeling stops, the lowest undetermined edge is removed.
  std::vector<std::uint8_t> known(out.treeEdge);
  std::vector<int> open(at(faceCount), 0);
  std::vector<int> stack;
  for (int f = 0; f < faceCount; ++f) {
    for (int s = 0; s < 3; ++s)
      open[at(f)] += !known[at(out.faceEdge[3 * at(f) + at(s)])];
    if (open[at(f)] == 1)
      stack.push_back(f);
  }
  // Marks an edge as known and updates the faces around it. It must run once per edge, or the
  // counts in `open` would drop too far; both callers pick an edge that is not yet known.
  auto settle = [&](int e) {
    known[at(e)] = 1;
    for (int k = eStart[at(e)]; k < eStart[at(e) + 1]; ++k) {
      const int g = eFaces[at(k)];
      if (--open[at(g)] == 1)
        stack.push_back(g);
    }
  };
  int next = 0;
  for (;;) {
    while (!stack.empty()) {
      const int f = stack.back();
      stack.pop_back();
      // Another face may have settled the last open side while this one waited on the stack,
      // leaving its count at 0.
      if (open[at(f)] != 1)
        continue;
      for (int s = 0; s < 3; ++s) {
        const int e = out.faceEdge[3 * at(f) + at(s)];
        if (!known[at(e)]) {
          settle(e);
          break;
        }
      }
    }
    // Known edges never become unknown again, so the cursor only moves forward and the removed
    // edges come out in ascending order.
    while (next < edgeCount && known[at(next)])
      ++next;
    if (next == edgeCount)
      break;
    out.handleEdges.push_back(next);
    settle(next);
  }
  // The peeling finds its removals independently of the Euler count, so the two numbers check each
  // other. A mismatch would leave the wrong number of unknowns, and the mesh is refused.
  if (static_cast<int>(out.handleEdges.size()) != out.handles)
    return Status::error("T: the gauge needs " + std::to_string(out.handleEdges.size()) +
                         " removals beyond the spanning tree but the mesh has " +
                         std::to_string(out.handles) + " handles; the mesh cannot be gauged");

  out.edgeUnknown.assign(at(edgeCount), -1);
  // Starts again from the tree edges, because by now `known` marks every edge and no longer tells
  // removed edges from those that peeling settled.
  std::vector<std::uint8_t> removed(out.treeEdge);
  for (int e : out.handleEdges)
    removed[at(e)] = 1;
  // Unknowns are numbered without gaps in edge order. Their count is edges - (usedVertices -
  // components) - handles; a single tetrahedron keeps 6 - 3 - 0 = 3.
  int unknowns = 0;
  for (int e = 0; e < edgeCount; ++e)
    if (!removed[at(e)])
      out.edgeUnknown[at(e)] = unknowns++;
  return Status::ok();
}

} // namespace hyb
