#include "moment_matrix.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <sstream>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace hyb {

Status MomentMatrix::allocate(std::size_t n) {
  release();
  const std::size_t maxN = std::numeric_limits<std::size_t>::max() / 16;
  const bool overflows = n != 0 && n > maxN / n;
  double* p = nullptr;
  if (!overflows) {
    // calloc hands back zeroed pages lazily, so a large matrix costs no separate zeroing pass.
    p = static_cast<double*>(std::calloc(n == 0 ? 1 : 2 * n * n, sizeof(double)));
  }
  if (p == nullptr) {
    std::ostringstream s;
    s.precision(4);
    s << "cannot allocate the moment matrix for N = " << n << " unknowns ("
      << 16.0 * static_cast<double>(n) * static_cast<double>(n) / 1073741824.0
      << " GiB of complex doubles)";
    return Status::error(s.str());
  }
  data_.reset(p);
  n_ = n;
  return Status::ok();
}

void MomentMatrix::prepareLower(std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1) {
#if defined(__linux__)
  // MADV_POPULATE_WRITE (Linux 5.14): later kernels than the headers may know it.
  constexpr int kPopulateWrite = 23;
  static std::atomic<bool> unsupported{false};
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (unsupported.load(std::memory_order_relaxed) || page == 0)
    return;
  r1 = std::min(r1, n_);
  for (std::size_t c = c0; c < c1 && c < n_; ++c) {
    const std::size_t from = std::max(r0, c);
    if (from >= r1)
      continue;
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(data_.get() + offset(from, c));
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(data_.get() + offset(r1, c));
    const std::uintptr_t begin = first & ~(page - 1);
    const std::uintptr_t end = (last + page - 1) & ~(page - 1);
    if (madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite) != 0) {
      unsupported.store(true, std::memory_order_relaxed);
      return;
    }
  }
#else
  (void)r0;
  (void)r1;
  (void)c0;
  (void)c1;
#endif
}

namespace {

std::size_t entryHash(std::size_t r, std::size_t c) {
  // splitmix64 of the pair
  std::uint64_t x =
      static_cast<std::uint64_t>(r) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(c);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<std::size_t>(x);
}

} // namespace

std::size_t EntryList::find(std::size_t r, std::size_t c) {
  const std::size_t count = row.size();
  // Past 2^32 - 2 entries (some 100 GB of list) the new ones are appended unmerged.
  if (count >= std::numeric_limits<std::uint32_t>::max() - 1)
    return count;
  if (2 * (count + 1) > slot_.size()) {
    // At most half full: grow by two and place every entry again.
    slot_.assign(std::max<std::size_t>(64, 2 * slot_.size()), 0);
    const std::size_t mask = slot_.size() - 1;
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t h = entryHash(row[k], col[k]) & mask;
      while (slot_[h] != 0)
        h = (h + 1) & mask;
      slot_[h] = static_cast<std::uint32_t>(k + 1);
    }
  }
  const std::size_t mask = slot_.size() - 1;
  std::size_t h = entryHash(r, c) & mask;
  while (slot_[h] != 0) {
    const std::size_t k = slot_[h] - 1;
    if (row[k] == r && col[k] == c)
      return k;
    h = (h + 1) & mask;
  }
  slot_[h] = static_cast<std::uint32_t>(count + 1);
  return count;
}

} // namespace hyb
