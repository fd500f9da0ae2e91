// A binary tree of clusters of basis functions, split by their supports' geometry, for the
// hierarchical (block low-rank) form of the moment matrix.
#pragma once

#include <cstddef>
#include <vector>

namespace hyb::hmat {

// Axis-aligned box in metres.
struct Box {
  double lo[3] = {0, 0, 0};
  double hi[3] = {0, 0, 0};
  double diameter() const;
  // Euclidean distance between the boxes (0 when they overlap or touch).
  double distanceTo(const Box& other) const;
  void include(const Box& other);
};

struct Cluster {
  std::size_t begin = 0; // first position in the tree's order
  std::size_t end = 0;   // one past the last
  Box box;               // union of the supports of its basis functions
  int first = -1;        // children (-1 for a leaf); first holds the lower positions
  int second = -1;
  std::size_t size() const { return end - begin; }
  bool isLeaf() const { return first < 0; }
};

class ClusterTree {
public:
  // Splits by the median of the support centres along the longest side of the cluster's box,
  // down to clusters of at most leafSize functions. Ties are broken by index, so the tree depends
  // only on the supports.
  static ClusterTree build(const std::vector<Box>& supports, std::size_t leafSize);

  // order()[p] is the basis function at position p.
  const std::vector<std::size_t>& order() const { return order_; }
  const std::vector<Cluster>& clusters() const { return clusters_; }
  const Cluster& root() const { return clusters_.front(); }
  const Cluster& operator[](int i) const { return clusters_[static_cast<std::size_t>(i)]; }

private:
  int split(const std::vector<Box>& supports, const std::vector<double>& centres, std::size_t begin,
            std::size_t end, std::size_t leafSize);
  std::vector<std::size_t> order_;
  std::vector<Cluster> clusters_;
};

} // namespace hyb::hmat
