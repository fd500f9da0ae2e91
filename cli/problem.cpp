#include "problem.hpp"

#include "dielectric_excitation.hpp"
#include "mesh_file.hpp"
#include "metal_excitation.hpp"
#include "plane_wave.hpp"
#include "records.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>

namespace hyb::cli {

namespace {

constexpr double kPi = 3.141592653589793;

std::string at(const Job& job, int line) {
  return job.source + ":" + std::to_string(line) + ": ";
}

const PhysicalGroup* findGroup(const MeshFile& mesh, const Region& r) {
  const int dim = r.metal ? 2 : 3;
  for (const PhysicalGroup& g : mesh.groups) {
    if (g.dim != dim)
      continue;
    if (r.name.empty() ? g.tag == r.number : g.name == r.name)
      return &g;
  }
  return nullptr;
}

// Appends the elements of `corners` vertices, renumbering the vertices they use (in ascending
// order of their mesh number) after those already in `P`. Returns the first new element.
void appendElements(const MeshFile& mesh, const std::vector<const std::vector<int>*>& lists,
                    std::size_t corners, double scale, std::vector<double>& P,
                    std::vector<int>& elements, std::map<int, int>* numbers = nullptr) {
  std::vector<int> used;
  for (const std::vector<int>* l : lists)
    used.insert(used.end(), l->begin(), l->end());
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::map<int, int> renumber;
  const int first = static_cast<int>(P.size() / 3);
  for (std::size_t i = 0; i < used.size(); ++i) {
    renumber[used[i]] = first + static_cast<int>(i);
    for (int c = 0; c < 3; ++c)
      P.push_back(mesh.P[3 * static_cast<std::size_t>(used[i]) + c] * scale);
  }
  for (const std::vector<int>* l : lists)
    for (std::size_t i = 0; i < l->size(); i += corners)
      for (std::size_t c = 0; c < corners; ++c)
        elements.push_back(renumber[(*l)[i + c]]);
  if (numbers)
    *numbers = std::move(renumber);
}

// The line (else point) group of a port as vertices of the metal mesh; vertices of the file that
// no metal triangle uses are dropped (no edge can hold them).
Status portGroupVertices(const Job& job, const MeshFile& mesh, const std::map<int, int>& metal,
                         PortJob& port) {
  for (int dim : {1, 0}) {
    for (const PhysicalGroup& g : mesh.groups) {
      if (g.dim != dim ||
          !(port.groupName.empty() ? g.tag == port.groupNumber : g.name == port.groupName))
        continue;
      if (g.otherElements > 0)
        return Status::error(at(job, port.line) + port.key + ".group: " + port.describeGroup() +
                             " of " + mesh.path + " holds elements that are not " +
                             (dim == 1 ? "2-node lines" : "points"));
      std::vector<int>& to = dim == 1 ? port.request.lineVertices : port.request.pointVertices;
      for (std::size_t i = 0; i < g.vertices.size(); i += static_cast<std::size_t>(dim) + 1) {
        bool inside = true;
        std::vector<int> element;
        for (int c = 0; c <= dim; ++c) {
          const auto it = metal.find(g.vertices[i + static_cast<std::size_t>(c)]);
          inside = inside && it != metal.end();
          element.push_back(inside ? it->second : -1);
        }
        if (inside)
          to.insert(to.end(), element.begin(), element.end());
      }
      port.request.where = "in " + port.describeGroup();
      return Status::ok();
    }
  }
  return Status::error(at(job, port.line) + port.key + ".group: " + port.describeGroup() +
                       " matches no line or point group of " + mesh.path + " (line groups: " +
                       mesh.describeGroups(1) + "; point groups: " + mesh.describeGroups(0) + ")");
}

} // namespace

FreeSpace::FreeSpace() : mu0(4 * kPi * 1e-7), c0(299792458), eps0(1 / (mu0 * (c0 * c0))) {}

Status readBodies(const Job& job, const std::string& folder, Problem& p,
                  const std::function<void(const std::string&)>& note) {
  p.medium.epsilon = p.space.eps0;
  p.medium.mu = p.space.mu0;
  p.medium.c = p.space.c0;
  p.medium.attenuation = job.exactAttenuation ? Attenuation::Exact : Attenuation::CubicSeries;
  p.medium.accurateFill = job.accurateFill;
  std::vector<int> metalElements;
  p.source = job.source;
  p.portJobs = job.ports;
  for (const Body& body : job.bodies) {
    std::string path = body.file;
    if (!path.empty() && path[0] != '/')
      path = folder + "/" + path;
    MeshFile mesh;
    const Status s = readMeshFile(path, mesh);
    if (!s)
      return Status::error(at(job, body.line) + body.key + ".file: " + s.message());
    note("read " + path + ": " + std::to_string(mesh.P.size() / 3) + " nodes, surface groups " +
         mesh.describeGroups(2) + "; volume groups " + mesh.describeGroups(3));
    std::vector<const std::vector<int>*> tris, tets;
    std::vector<const Region*> tetRegions;
    std::vector<const PhysicalGroup*> seen;
    for (const Region& r : body.regions) {
      const PhysicalGroup* g = findGroup(mesh, r);
      const std::string kind = r.metal ? "surface" : "volume";
      if (!g)
        return Status::error(at(job, r.line) + r.key + ".group: " + r.describe() + " matches no " +
                             kind + " group of " + path + " (" + kind +
                             " groups: " + mesh.describeGroups(r.metal ? 2 : 3) + ")");
      if (std::find(seen.begin(), seen.end(), g) != seen.end())
        return Status::error(at(job, r.line) + r.key + ".group: " + r.describe() +
                             " is mapped twice in " + body.key);
      seen.push_back(g);
      if (g->otherElements > 0)
        return Status::error(at(job, r.line) + r.key + ".group: " + r.describe() + " of " + path +
                             " holds " + std::to_string(g->otherElements) +
                             " elements that are not " +
                             (r.metal ? "3-node triangles" : "4-node tetrahedra") +
                             " (quadrangles, second-order elements, ...)");
      if (g->vertices.empty())
        return Status::error(at(job, r.line) + r.key + ".group: " + r.describe() + " of " + path +
                             " holds no " + (r.metal ? "triangles" : "tetrahedra"));
      if (r.metal) {
        tris.push_back(&g->vertices);
      } else {
        tets.push_back(&g->vertices);
        tetRegions.push_back(&r);
      }
    }
    std::map<int, int> metalNumbers;
    if (!tris.empty())
      appendElements(mesh, tris, 3, job.lengthScale, p.metalP, metalElements, &metalNumbers);
    for (PortJob& port : p.portJobs)
      if (port.request.placement == PortPlacement::Group && &job.bodies[port.body] == &body)
        HYB_RETURN_IF_ERROR(portGroupVertices(job, mesh, metalNumbers, port));
    if (!tets.empty()) {
      appendElements(mesh, tets, 4, job.lengthScale, p.bodyP, p.bodyT);
      for (std::size_t k = 0; k < tets.size(); ++k) {
        const std::size_t n = tets[k]->size() / 4;
        const Region& r = *tetRegions[k];
        p.epsilonR.insert(p.epsilonR.end(), n, r.epsilonR);
        p.tanDelta.insert(p.tanDelta.end(), n, r.conductivity >= 0 ? 0.0 : r.tanDelta);
        p.conductivity.insert(p.conductivity.end(), n, r.conductivity);
        if (r.conductivity >= 0)
          p.conductive = true;
      }
    }
  }
  p.metalT.assign(metalElements.begin(), metalElements.end());
  for (double& v : p.metalT)
    v += 1;
  return Status::ok();
}

double Problem::metalEdgesPerWavelength(double f) const {
  if (surface.edgeCount == 0)
    return std::numeric_limits<double>::infinity();
  double sum = 0;
  for (double l : surface.edgeLength)
    sum += l;
  return space.c0 / f / (sum / static_cast<double>(surface.edgeLength.size()));
}

double Problem::bodyEdgesPerWavelength(double f) const {
  const std::size_t nt = body.volumeT.size();
  if (nt == 0)
    return std::numeric_limits<double>::infinity();
  double h = 0, epsc = 0;
  for (std::size_t t = 0; t < nt; ++t) {
    h += std::cbrt(6 * std::sqrt(2.0) * body.volumeT[t]);
    epsc = std::max(epsc, std::abs(epsilonR[t] * std::complex<double>(1, -tanDelta[t])));
  }
  return space.c0 / f / std::sqrt(epsc) / (h / static_cast<double>(nt));
}

Status buildMetalRecords(const Job& job, Problem& p) {
  if (p.metalT.empty())
    return Status::ok();
  SurfaceMeshOptions options;
  options.orderM = job.orderM;
  options.nearFactor = job.nearFactor;
  const RealArray P{p.metalP.data(), 3, p.metalP.size() / 3};
  const RealArray t{p.metalT.data(), 3, p.metalT.size() / 3};
  HYB_RETURN_IF_ERROR(buildSurfaceMesh(P, t, options, p.surface));
  HYB_RETURN_IF_ERROR(buildMetalGeom(metalGeomInput(p.surface), p.metal));
  HYB_RETURN_IF_ERROR(buildFieldGeom(fieldGeomInput(p.surface), p.field));
  return Status::ok();
}

Status buildBodyRecords(const Job& job, Problem& p, double frequency,
                        const std::function<void(const char*)>& step) {
  if (p.bodyT.empty())
    return Status::ok();
  if (p.builtFrequency != 0 && !p.conductive)
    return Status::ok();
  if (p.conductive) {
    // eps_c = eps_r - j sigma / (omega eps0): tan_delta = sigma / (omega eps0 eps_r).
    const double omega = 2 * kPi * frequency;
    for (std::size_t t = 0; t < p.conductivity.size(); ++t)
      if (p.conductivity[t] >= 0)
        p.tanDelta[t] = p.conductivity[t] / (omega * p.space.eps0 * p.epsilonR[t]);
  }
  BodyMeshInput in;
  in.vertexCount = static_cast<int>(p.bodyP.size() / 3);
  in.P = p.bodyP.data();
  in.tetCount = static_cast<int>(p.bodyT.size() / 4);
  in.T = p.bodyT.data();
  in.epsilonR = p.epsilonR.data();
  in.tanDelta = p.tanDelta.data();
  in.epsilon = p.space.eps0;
  in.radius = job.bodyRadius;
  std::vector<int> metalT;
  if (p.hasMetal()) {
    metalT.reserve(p.metalT.size());
    for (std::size_t i = 0; i < p.surface.t.size(); i += 4)
      for (std::size_t c = 0; c < 3; ++c)
        metalT.push_back(static_cast<int>(p.surface.t[i + c]) - 1);
    in.metalVertexCount = static_cast<int>(p.surface.vertexCount);
    in.metalP = p.surface.P.data();
    in.triangleCount = p.surface.triangleCount;
    in.metalT = metalT.data();
  }
  const auto tell = [&step](const char* what) {
    if (step)
      step(what);
  };
  tell("body elements");
  HYB_RETURN_IF_ERROR(buildBodyElements(in, p.body));
  tell("body tables");
  buildBodyTables(in, p.body);
  tell("dielectric record");
  HYB_RETURN_IF_ERROR(buildDielectricGeom(dielectricGeomInput(p.body, p.hasMetal()), p.hasMetal(),
                                          p.metal.triangleCount, p.dielectric));
  // The record holds the pair tables' indices as integers of its own and reads the values where
  // they are: the body's indices (as doubles, the gateways' layout) would be a second copy, the
  // largest part of a large body's memory.
  for (BodyPairTable* t : {&p.body.tt, &p.body.ff, &p.body.tF, &p.body.Tt}) {
    std::vector<double>().swap(t->is);
    std::vector<double>().swap(t->js);
  }
  p.medium.epsilonR = p.epsilonR.data();
  p.medium.tanDelta = p.tanDelta.data();
  p.builtFrequency = frequency;
  return Status::ok();
}

Status buildPorts(Problem& p) {
  p.ports.clear();
  if (p.portJobs.empty())
    return Status::ok();
  PortMesh mesh;
  mesh.edgeCount = p.surface.triP.size();
  mesh.triangleCount = static_cast<std::size_t>(p.surface.triangleCount);
  mesh.p = p.surface.P.data();
  mesh.t = p.surface.t.data();
  mesh.triP = p.surface.triP.data();
  mesh.triM = p.surface.triM.data();
  mesh.verP = p.surface.verP.data();
  mesh.edgeLength = p.surface.edgeLength.data();
  mesh.pointsFC = p.surface.pointsFC.data();
  for (const PortJob& j : p.portJobs) {
    const std::string where = p.source + ":" + std::to_string(j.line) + ": " + j.key + ": ";
    if (!p.hasMetal() || mesh.edgeCount == 0)
      return Status::error(where + "a voltage port needs a metal surface with interior edges");
    VoltagePort port;
    const Status s = selectPortEdges(mesh, j.request, port);
    if (!s)
      return Status::error(where + s.message());
    p.ports.push_back(std::move(port));
  }
  return Status::ok();
}

Status portExcitation(const Problem& p, std::vector<double>& vRe, std::vector<double>& vIm,
                      std::size_t firstColumn) {
  const std::size_t n = p.unknowns();
  const std::size_t np = p.ports.size();
  vRe.resize(n * (firstColumn + np + 1), 0.0);
  vIm.resize(n * (firstColumn + np + 1), 0.0);
  for (std::size_t q = 0; q < np; ++q) {
    addPortExcitation(p.ports[q], &vRe[n * firstColumn], &vIm[n * firstColumn]);
    addPortExcitation(p.ports[q], &vRe[n * (firstColumn + 1 + q)], &vIm[n * (firstColumn + 1 + q)]);
  }
  return Status::ok();
}

Status planeWaveExcitation(Problem& p, const std::vector<PlaneWave>& waves, double frequency,
                           std::vector<double>& vRe, std::vector<double>& vIm) {
  const std::size_t n = p.unknowns();
  const std::size_t nm = p.metalUnknowns();
  vRe.assign(n * waves.size(), 0.0);
  vIm.assign(n * waves.size(), 0.0);
  const double k = 2 * kPi * frequency / p.space.c0;
  const std::size_t ntri = static_cast<std::size_t>(p.metal.triangleCount);
  const std::size_t ntet = static_cast<std::size_t>(p.dielectric.tetrahedronCount);
  std::vector<double> eRe, eIm;
  EdgeIndices edges;
  ExcitationSlots slots;
  for (std::size_t w = 0; w < waves.size(); ++w) {
    if (p.hasMetal()) {
      // With the accurate fill the field is tested at the rule points, as the toolkit does.
      const bool rule = p.medium.accurateFill && p.surface.orderM > 1;
      const std::size_t samples = rule ? ntri * static_cast<std::size_t>(p.surface.orderM) : ntri;
      eRe.assign(3 * samples, 0.0);
      eIm.assign(3 * samples, 0.0);
      planeWaveField(waves[w], k, rule ? p.surface.pointsM.data() : p.surface.pointsFC.data(),
                     samples, eRe.data(), eIm.data());
      if (w == 0) {
        MetalExcitationInput in = metalExcitationInput(p.surface, eRe.data(), eIm.data());
        if (rule) {
          in.rulePoints = p.surface.orderM;
          in.field.cols = samples;
          in.pointsMRho = {p.surface.pointsMRho.data(), 1, p.surface.pointsMRho.size()};
          in.wM = {p.surface.wM.data(), 1, p.surface.wM.size()};
        }
        HYB_RETURN_IF_ERROR(prepareMetalExcitation(in, edges));
      }
      if (rule)
        metalExcitationRule(edges.edgeCount, edges.plusTriangle.data(), edges.minusTriangle.data(),
                            edges.plusVertex.data(), edges.minusVertex.data(),
                            p.surface.edgeLength.data(), p.surface.orderM, p.surface.wM.data(),
                            p.surface.pointsMRho.data(), eRe.data(), eIm.data(), &vRe[n * w],
                            &vIm[n * w]);
      else
        metalExcitation(edges.edgeCount, edges.plusTriangle.data(), edges.minusTriangle.data(),
                        edges.plusVertex.data(), edges.minusVertex.data(),
                        p.surface.edgeLength.data(), p.surface.pointsFCRho.data(), eRe.data(),
                        eIm.data(), &vRe[n * w], &vIm[n * w]);
    }
    if (p.hasBody()) {
      eRe.assign(3 * ntet, 0.0);
      eIm.assign(3 * ntet, 0.0);
      planeWaveField(waves[w], k, p.body.centerT.data(), ntet, eRe.data(), eIm.data());
      HYB_RETURN_IF_ERROR(scaleFieldByContrast(static_cast<int>(ntet), p.body.contrastReal.data(),
                                               p.body.contrastImag.data(), eRe.data(), eIm.data()));
      if (w == 0)
        HYB_RETURN_IF_ERROR(prepareDielectricExcitation(
            dielectricExcitationInput(p.body, eRe.data(), eIm.data()), slots));
      dielectricExcitation(slots.tetrahedronCount, slots.unknownCount, slots.count.data(),
                           slots.unknown.data(), p.body.basisTC.data(), p.body.volumeT.data(),
                           p.body.contrastReal.data(), eRe.data(), eIm.data(), &vRe[n * w + nm],
                           &vIm[n * w + nm]);
    }
  }
  return Status::ok();
}

} // namespace hyb::cli
