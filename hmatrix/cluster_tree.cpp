#include "cluster_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hyb::hmat {

double Box::diameter() const {
  double s = 0;
  for (int d = 0; d < 3; ++d)
    s += (hi[d] - lo[d]) * (hi[d] - lo[d]);
  return std::sqrt(s);
}

double Box::distanceTo(const Box& other) const {
  double s = 0;
  for (int d = 0; d < 3; ++d) {
    const double gap = std::max({0.0, other.lo[d] - hi[d], lo[d] - other.hi[d]});
    s += gap * gap;
  }
  return std::sqrt(s);
}

void Box::include(const Box& other) {
  for (int d = 0; d < 3; ++d) {
    lo[d] = std::min(lo[d], other.lo[d]);
    hi[d] = std::max(hi[d], other.hi[d]);
  }
}

ClusterTree ClusterTree::build(const std::vector<Box>& supports, std::size_t leafSize) {
  ClusterTree tree;
  const std::size_t n = supports.size();
  tree.order_.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    tree.order_[i] = i;
  std::vector<double> centres(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int d = 0; d < 3; ++d)
      centres[3 * i + d] = 0.5 * (supports[i].lo[d] + supports[i].hi[d]);
  }
  tree.clusters_.reserve(n > 0 ? 4 * (n / std::max<std::size_t>(leafSize, 1) + 1) : 1);
  tree.split(supports, centres, 0, n, std::max<std::size_t>(leafSize, 1));
  return tree;
}

int ClusterTree::split(const std::vector<Box>& supports, const std::vector<double>& centres,
                       std::size_t begin, std::size_t end, std::size_t leafSize) {
  const int index = static_cast<int>(clusters_.size());
  clusters_.emplace_back();
  Cluster node;
  node.begin = begin;
  node.end = end;
  if (begin < end) {
    node.box = supports[order_[begin]];
    for (std::size_t p = begin + 1; p < end; ++p)
      node.box.include(supports[order_[p]]);
  }
  if (end - begin > leafSize) {
    // The longest side of the box of the centres, not of the supports: a few large supports
    // must not decide the direction.
    double lo[3], hi[3];
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::numeric_limits<double>::infinity();
      hi[d] = -lo[d];
    }
    for (std::size_t p = begin; p < end; ++p) {
      for (int d = 0; d < 3; ++d) {
        lo[d] = std::min(lo[d], centres[3 * order_[p] + d]);
        hi[d] = std::max(hi[d], centres[3 * order_[p] + d]);
      }
    }
    int axis = 0;
    for (int d = 1; d < 3; ++d) {
      if (hi[d] - lo[d] > hi[axis] - lo[axis])
        axis = d;
    }
    const std::size_t middle = begin + (end - begin) / 2;
    auto before = [&](std::size_t a, std::size_t b) {
      const double ca = centres[3 * a + axis];
      const double cb = centres[3 * b + axis];
      return ca < cb || (ca == cb && a < b);
    };
    std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(begin),
                     order_.begin() + static_cast<std::ptrdiff_t>(middle),
                     order_.begin() + static_cast<std::ptrdiff_t>(end), before);
    node.first = split(supports, centres, begin, middle, leafSize);
    node.second = split(supports, centres, middle, end, leafSize);
  }
  clusters_[static_cast<std::size_t>(index)] = node;
  return index;
}

} // namespace hyb::hmat
