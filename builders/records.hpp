// The built meshes as the inputs of the cores' validated records: the same views a gateway reads
// out of the geom and GEOM structs, so that a program that builds the meshes itself runs the same
// checks and gets the same messages.
#pragma once

#include "body_geom.hpp"
#include "dielectric_excitation.hpp"
#include "dielectric_geom.hpp"
#include "metal_excitation.hpp"
#include "metal_fields.hpp"
#include "metal_geom.hpp"
#include "surface_mesh.hpp"

namespace hyb {

// What hybmat reads of geom.
MetalGeomInput metalGeomInput(const SurfaceMesh& mesh);

// What radprobe reads of geom.
FieldGeomInput fieldGeomInput(const SurfaceMesh& mesh);

// What sheetdrive reads of geom, with the field at the centroids (3 x NT).
MetalExcitationInput metalExcitationInput(const SurfaceMesh& mesh, const double* fieldRe,
                                          const double* fieldIm);

// What hybmat reads of GEOM; the coupling tables only when `metalPresent`.
DielectricGeomInput dielectricGeomInput(const BodyGeom& body, bool metalPresent);

// What bulkdrive reads of GEOM, with the field per tetrahedron (3 x Nt).
DielectricExcitationInput dielectricExcitationInput(const BodyGeom& body, const double* fieldRe,
                                                    const double* fieldIm);

} // namespace hyb
