#include "moment_entries.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace hyb::hmat {

struct MomentEntries::Scratch {
  std::unique_ptr<DielectricTileScratch> dielectric;
  std::unique_ptr<CouplingTileScratch> coupling;
  std::vector<int> rows, cols;           // dielectric unknowns of the block
  std::vector<std::size_t> rowAt, colAt; // their places in the block
  std::unique_ptr<MetalListScratch> metal;
  std::vector<std::size_t> metalRows, metalCols;   // metal rows and columns of the block
  std::vector<std::size_t> metalRowAt, metalColAt; // their places in the block
  std::vector<Scalar> metalValues;
  std::vector<double> values;
};

namespace {

// About the additions the corrections of the body make: the Gram term of every tetrahedron's
// slot pairs and the slot products of every listed pair (each metal triangle has three edges).
std::size_t expectedCorrections(const MetalGeom* metal, const DielectricGeom& d) {
  double sum = 0;
  for (int t = 0; t < d.tetrahedronCount; ++t) {
    const double used = d.tetUnknownCount[static_cast<std::size_t>(t)];
    sum += used * (used + 1) / 2;
  }
  const auto pairs = [&sum](const PairTable& table, const std::vector<int>* first,
                            const std::vector<int>& second) {
    for (int s = 0; s < table.length; ++s) {
      const std::size_t is = static_cast<std::size_t>(s);
      const double a = first ? (*first)[static_cast<std::size_t>(table.first[is])] : 3;
      sum += a * second[static_cast<std::size_t>(table.second[is])];
    }
  };
  pairs(d.facePairs, &d.faceUnknownCount, d.faceUnknownCount);
  pairs(d.tetPairs, &d.tetUnknownCount, d.tetUnknownCount);
  if (metal) {
    pairs(d.triTetPairs, nullptr, d.tetUnknownCount);
    pairs(d.triFacePairs, nullptr, d.faceUnknownCount);
  }
  return static_cast<std::size_t>(sum) + 1;
}

} // namespace

MomentEntries::MomentEntries() = default;
MomentEntries::~MomentEntries() = default;

Status MomentEntries::prepare(const MetalGeom* metal, const DielectricGeom* dielectric,
                              const MediumConstants& medium, const FrequencyConstants& freq,
                              double omegaRe, double omegaIm, bool scaled,
                              const std::function<void(std::size_t, std::size_t)>& progress) {
  metal_ = metal && metal->edgeCount > 0 ? metal : nullptr;
  dielectric_ = dielectric && dielectric->unknownCount > 0 ? dielectric : nullptr;
  nm_ = metal_ ? static_cast<std::size_t>(metal_->edgeCount) : 0;
  nd_ = dielectric_ ? static_cast<std::size_t>(dielectric_->unknownCount) : 0;
  scratchPool_.clear();
  corrections_.clear();
  incidence_.reset();
  dielectricFill_.reset();
  couplingFill_.reset();
  metalFill_.reset();
  if (metal_)
    metalFill_ = std::make_unique<MetalListBlock>(*metal_, freq, omegaRe, omegaIm);
  if (dielectric_) {
    incidence_ = std::make_unique<UnknownIncidence>(*dielectric_);
    dielectricFill_ = std::make_unique<DielectricCentroidFill>(*dielectric_, *incidence_, freq);
    // The additions summed by unknown pair as they are made, in the fill's order (tens of them
    // per pair on a body: no list of them is kept).
    const std::uint64_t n = order();
    const std::size_t expected = progress ? expectedCorrections(metal_, *dielectric_) : 1;
    std::size_t added = 0;
    auto add = [&](std::size_t r, std::size_t c, double re, double im) {
      corrections_[r * n + c] += Scalar(re, im);
      if (progress && (++added & ((std::size_t(1) << 20) - 1)) == 0)
        progress(std::min(added, expected - 1), expected);
    };
    EntrySink sink(add);
    addDielectricCorrections(*dielectric_, medium, freq, nm_, dielectric_->facePairs,
                             dielectric_->tetPairs, sink);
    if (metal_) {
      couplingFill_ =
          std::make_unique<CouplingCentroidFill>(*metal_, *dielectric_, *incidence_, freq);
      addCouplingCorrections(*metal_, *dielectric_, freq, nm_, dielectric_->triTetPairs,
                             dielectric_->triFacePairs, sink);
    }
    if (progress)
      progress(expected, expected);
  }
  const std::size_t n = order();
  scale_.assign(n, 1.0);
  if (!scaled)
    return Status::ok();
  for (std::size_t i = 0; i < n; ++i) {
    Scalar z;
    unscaledBlock(&i, 1, &i, 1, &z);
    // The rule of the dense scaling: d = (re^2 + im^2)^(-1/4).
    const double d = std::pow(1.0 / std::norm(z), 0.25);
    if (!std::isfinite(z.real()) || !std::isfinite(z.imag()) || !(d > 0) || !std::isfinite(d)) {
      return Status::error("the diagonal entry of " + describeUnknown(i, nm_) +
                           " cannot be scaled (|Z_ii| = " + std::to_string(std::abs(z)) + ")");
    }
    scale_[i] = d;
  }
  return Status::ok();
}

double MomentEntries::correctionBytes() const {
  // A node holds the key, the sum and the next link; the allocator rounds it to 48 bytes.
  return 48.0 * static_cast<double>(corrections_.size()) +
         static_cast<double>(sizeof(void*)) * static_cast<double>(corrections_.bucket_count());
}

std::unique_ptr<MomentEntries::Scratch> MomentEntries::takeScratch() const {
  {
    std::lock_guard<std::mutex> hold(scratchLock_);
    if (!scratchPool_.empty()) {
      std::unique_ptr<Scratch> s = std::move(scratchPool_.back());
      scratchPool_.pop_back();
      return s;
    }
  }
  auto s = std::make_unique<Scratch>();
  if (metal_)
    s->metal = std::make_unique<MetalListScratch>(metal_->triangleCount);
  if (dielectric_)
    s->dielectric = std::make_unique<DielectricTileScratch>(*dielectric_);
  if (dielectric_ && metal_)
    s->coupling = std::make_unique<CouplingTileScratch>(*metal_, *dielectric_);
  return s;
}

void MomentEntries::giveScratch(std::unique_ptr<Scratch> s) const {
  std::lock_guard<std::mutex> hold(scratchLock_);
  scratchPool_.push_back(std::move(s));
}

void MomentEntries::unscaledBlock(const std::size_t* rows, std::size_t nRows,
                                  const std::size_t* cols, std::size_t nCols, Scalar* out) const {
  std::unique_ptr<Scratch> s = takeScratch();
  s->rows.clear();
  s->cols.clear();
  s->rowAt.clear();
  s->colAt.clear();
  s->metalRowAt.clear();
  s->metalColAt.clear();
  s->metalRows.clear();
  s->metalCols.clear();
  for (std::size_t i = 0; i < nRows; ++i) {
    if (rows[i] < nm_) {
      s->metalRowAt.push_back(i);
      s->metalRows.push_back(rows[i]);
    } else {
      s->rows.push_back(static_cast<int>(rows[i] - nm_));
      s->rowAt.push_back(i);
    }
  }
  for (std::size_t j = 0; j < nCols; ++j) {
    if (cols[j] < nm_) {
      s->metalColAt.push_back(j);
      s->metalCols.push_back(cols[j]);
    } else {
      s->cols.push_back(static_cast<int>(cols[j] - nm_));
      s->colAt.push_back(j);
    }
  }
  // Metal with metal: one tile call on the block's edges.
  const std::size_t nmr = s->metalRows.size();
  const std::size_t nmc = s->metalCols.size();
  if (nmr > 0 && nmc > 0) {
    s->metalValues.resize(nmr * nmc);
    metalFill_->block(s->metalRows.data(), nmr, s->metalCols.data(), nmc, s->metalValues.data(),
                      nmr, *s->metal);
    for (std::size_t j = 0; j < nmc; ++j) {
      for (std::size_t i = 0; i < nmr; ++i)
        out[s->metalRowAt[i] + s->metalColAt[j] * nRows] = s->metalValues[i + j * nmr];
    }
  }
  const int ndr = static_cast<int>(s->rows.size());
  const int ndc = static_cast<int>(s->cols.size());
  // Dielectric with dielectric: one tile call.
  if (ndr > 0 && ndc > 0) {
    const std::size_t ld = static_cast<std::size_t>(ndr);
    s->values.resize(2 * ld * static_cast<std::size_t>(ndc));
    dielectricFill_->block(s->rows.data(), ndr, s->cols.data(), ndc, false, s->values.data(), ld,
                           *s->dielectric);
    for (int j = 0; j < ndc; ++j) {
      for (int i = 0; i < ndr; ++i) {
        const double* v =
            s->values.data() + 2 * (static_cast<std::size_t>(i) + ld * static_cast<std::size_t>(j));
        out[s->rowAt[static_cast<std::size_t>(i)] + s->colAt[static_cast<std::size_t>(j)] * nRows] =
            Scalar(v[0], v[1]);
      }
    }
  }
  // Coupling, the dielectric unknowns of one side against each run of consecutive metal edges
  // of the other; `transposed` when the dielectric unknowns are the block's columns.
  const auto coupling = [&](const std::vector<int>& dUnknowns, const std::vector<std::size_t>& dAt,
                            const std::vector<std::size_t>& metalAt, const std::size_t* metalIndex,
                            bool transposed) {
    const int nr = static_cast<int>(dUnknowns.size());
    if (nr == 0 || metalAt.empty())
      return;
    const std::size_t ld = static_cast<std::size_t>(nr);
    for (std::size_t a = 0; a < metalAt.size();) {
      std::size_t b = a + 1;
      while (b < metalAt.size() && metalIndex[metalAt[b]] == metalIndex[metalAt[b - 1]] + 1)
        ++b;
      const int e0 = static_cast<int>(metalIndex[metalAt[a]]);
      const int e1 = e0 + static_cast<int>(b - a);
      s->values.resize(2 * ld * (b - a));
      couplingFill_->block(dUnknowns.data(), nr, e0, e1, s->values.data(), ld, *s->coupling);
      for (std::size_t e = a; e < b; ++e) {
        for (int i = 0; i < nr; ++i) {
          const double* v = s->values.data() + 2 * (static_cast<std::size_t>(i) + ld * (e - a));
          const std::size_t d = dAt[static_cast<std::size_t>(i)];
          const std::size_t m = metalAt[e];
          out[transposed ? m + d * nRows : d + m * nRows] = Scalar(v[0], v[1]);
        }
      }
      a = b;
    }
  };
  coupling(s->rows, s->rowAt, s->metalColAt, cols, false);
  coupling(s->cols, s->colAt, s->metalRowAt, rows, true);
  giveScratch(std::move(s));
  // The listed pairs' corrections, found by unknown pair.
  if (corrections_.empty())
    return;
  const std::uint64_t n = order();
  for (std::size_t j = 0; j < nCols; ++j) {
    for (std::size_t i = 0; i < nRows; ++i) {
      const std::size_t r = std::max(rows[i], cols[j]);
      const std::size_t c = std::min(rows[i], cols[j]);
      if (r < nm_)
        continue;
      const auto found = corrections_.find(r * n + c);
      if (found != corrections_.end())
        out[i + j * nRows] += found->second;
    }
  }
}

void MomentEntries::block(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                          std::size_t nCols, Scalar* out) const {
  unscaledBlock(rows, nRows, cols, nCols, out);
  for (std::size_t j = 0; j < nCols; ++j) {
    for (std::size_t i = 0; i < nRows; ++i)
      out[i + j * nRows] *= scale_[rows[i]] * scale_[cols[j]];
  }
}

Scalar MomentEntries::entry(std::size_t r, std::size_t c) const {
  Scalar z;
  block(&r, 1, &c, 1, &z);
  return z;
}

EntryFunction MomentEntries::function() const {
  return [this](const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                std::size_t nCols, Scalar* out) { block(rows, nRows, cols, nCols, out); };
}

} // namespace hyb::hmat
