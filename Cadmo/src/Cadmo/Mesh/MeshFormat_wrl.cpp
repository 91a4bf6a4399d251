/*
 * Writes a mesh as a VRML 2.0 text scene holding a single IndexedFaceSet; loading always throws.
 * save() checks the mesh's format first, then prints the points, the triangles and, if the format
 * has a three-float Color0, one colour per vertex. Points and colours are printed in vertex order,
 * which the indices depend on.
 */
#include "Cadmo/Mesh/MeshFormat_wrl.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/MeshFileHelpers.h"
#include "Cadmo/Mesh/TriangleMesh.h"

#include <cstdio>
#include <cstring>

using Cadmo::Errors::Fatal;
using Cadmo::Mesh::FileHelpers::FilePtr;

namespace Cadmo {
namespace Mesh {

// The one plugin object: registers "wrl" when the library is loaded.
static MeshFormat_wrl s_MeshFormat_wrl;

MeshFormat_wrl::MeshFormat_wrl()
{
  registerSelf();
}

TriangleMesh *MeshFormat_wrl::load(const char *path)
{
  throw Fatal("[MeshFormat_wrl::load] - not implemented: %s", path);
}

void MeshFormat_wrl::save(const char *path, const TriangleMesh &mesh)
{
  // Refused before the file is touched.
  const TriangleMesh::MVFPtr mvf = mesh.mvf();
  if (mvf.isNull()) {
    throw Fatal("[MeshFormat_wrl::save] - mesh has no MVF definition: %s", path);
  }
  const bool colours = mvf->hasAttribute(MVF::Float, MVF::Color0, 3);
  if (colours) {
    mvf->checkFits(mesh.sizeOfVertexData(), "[MeshFormat_wrl::save]");
  }
  FilePtr f(fopen(path, "w"));
  if (!f) {
    failToWrite(path);
  }
  FILE *out = f.get();
  fputs("#VRML V2.0 utf8\n  \n#Written by Cadmo\n  \nShape {\n  geometry IndexedFaceSet {\n    solid TRUE\n"
        "    coord Coordinate {\n    point [\n",
        out);
  const uint nv = mesh.numVertices();
  for (uint i = 0; i < nv; ++i) {
    const float *p = mesh.posAt(i);
    // Six decimals, whatever the scale: a coordinate of 0.0000004 is written as 0.000000.
    fprintf(out, "%f %f %f,\n", p[0], p[1], p[2]);
  }
  fputs("      ]  # end point\n    } # end coord\n    coordIndex [\n", out);
  const uint nt = mesh.numTriangles();
  for (uint i = 0; i < nt; ++i) {
    const uint *tri = mesh.triangleAt(i);
    // The -1 ends each face, so the triangle 0, 1, 2 is written as "0 1 2 -1,".
    fprintf(out, "%d %d %d -1,\n", (int)tri[0], (int)tri[1], (int)tri[2]);
  }
  fputs("    ] # end coordIndex\n", out);
  if (colours) {
    fputs("\n              colorPerVertex TRUE\n              color Color {\n              color [\n", out);
    // No colorIndex is written, so VRML applies coordIndex to the colours too; there must be one
    // colour for each point, in the same order.
    for (uint i = 0; i < nv; ++i) {
      float c[3];
      memcpy(c, mvf->attr(mesh.vertexAt(i), MVF::Float, MVF::Color0, 3), sizeof(c));
      fprintf(out, "%f %f %f,\n", c[0], c[1], c[2]);
    }
    fputs("              ] # end inner color group\n              } # end color node\n", out);
  }
  fputs("  } # end geometry\n} # end shape\n", out);
  FileHelpers::closeWritten(f, "[MeshFormat_wrl::save]", path);
}

} // namespace Mesh
} // namespace Cadmo
