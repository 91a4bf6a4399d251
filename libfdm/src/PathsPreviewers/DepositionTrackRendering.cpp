/*
 * Stores extruded tracks as instances of two unit meshes, a sphere for each track end and a
 * cylinder between them, and draws ranges of layers with instanced calls. The current layer,
 * extruder, type and colour are state that addSegment stamps on every instance it adds. Building
 * goes layer by layer, with startLayer before the layer's segments; bindInstanceAttributes then
 * uploads the arrays, and draw turns layer numbers into instance ranges. Data added after an
 * upload reaches the GPU with the next bindInstanceAttributes call.
 */
#include "PathsPreviewers/DepositionTrackRendering.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

GLIMT_LOAD(GL_ARB_vertex_buffer_object);
GLIMT_LOAD(GL_ARB_vertex_array_object);
GLIMT_LOAD(GL_ARB_base_instance);

using Cadmo::Math::Matrix4x4;
using Cadmo::Math::v2f;
using Cadmo::Math::v3f;
using Cadmo::Math::v4f;

namespace {

typedef Matrix4x4<double> m4d;

// The arguments run row by row with the shift in the last column, so points are column vectors and
// the rightmost factor of a product acts first.
m4d translation(double x, double y, double z)
{
  return m4d(1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1);
}

m4d scale(double x, double y, double z)
{
  return m4d(x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1);
}

// Right-handed rotations about x and z.
m4d rotationX(double a)
{
  const double c = std::cos(a), s = std::sin(a);
  return m4d(1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1);
}

m4d rotationZ(double a)
{
  const double c = std::cos(a), s = std::sin(a);
  return m4d(c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

// Transforms are multiplied in double precision and narrowed once at the end, so rounding does not
// build up over the factors.
Matrix4x4<float> toFloat(const m4d &m)
{
  Matrix4x4<float> r;
  for (int k = 0; k < 16; ++k)
    r[k] = float(m[k]);
  return r;
}

} // namespace

// ---- unit meshes ---------------------------------------------------------------

DepositionTrackRendering::t_Mesh *DepositionTrackRendering::makeCubeGrid(int nx, int ny)
{
  CADMO_ASSERT(nx >= 3);
  CADMO_ASSERT(ny >= 3);
  // Each face: origin, u and v axes chosen so that u x v points outwards.
  struct Face
  {
    v3f origin, u, v;
  };
  const v3f X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1), O(0, 0, 0);
  const Face faces[6] = {{X, Y, Z}, {O, Z, Y}, {Y, Z, X}, {O, X, Z}, {Z, X, Y}, {O, Y, X}};
  // Points are keyed by their position on a fine integer lattice, so that the
  // points of shared edges and corners are emitted once.
  const double keyScale = double(nx - 1) * double(ny - 1);
  std::map<std::tuple<long, long, long>, uint> index;
  std::vector<v3f> pts;
  std::vector<uint> tris;
  for (const Face &f : faces) {
    std::vector<uint> grid(size_t(nx) * size_t(ny));
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const v3f p = f.origin + f.u * (float(i) / float(nx - 1)) + f.v * (float(j) / float(ny - 1));
        const auto key = std::make_tuple(std::lround(p[0] * keyScale), std::lround(p[1] * keyScale),
                                         std::lround(p[2] * keyScale));
        auto found = index.find(key);
        if (found == index.end()) {
          found = index.emplace(key, uint(pts.size())).first;
          pts.push_back(p);
        }
        grid[size_t(j) * nx + i] = found->second;
      }
    }
    for (int j = 0; j + 1 < ny; ++j) {
      for (int i = 0; i + 1 < nx; ++i) {
        const uint a = grid[size_t(j) * nx + i], b = grid[size_t(j) * nx + i + 1];
        const uint c = grid[size_t(j + 1) * nx + i + 1], d = grid[size_t(j + 1) * nx + i];
        // Both triangles keep the turn from u to v, so they appear counter-clockwise from outside
        // the cube.
        tris.insert(tris.end(), {a, b, c, a, c, d});
      }
    }
  }
  std::unique_ptr<t_Mesh> mesh(new t_Mesh(uint(pts.size()), uint(tris.size() / 3), 0, t_Mesh::MVFPtr()));
  if (nx == ny) {
    CADMO_ASSERT(pts.size() == mesh->numVertices());
  }
  for (uint k = 0; k < pts.size(); ++k) {
    float *p = mesh->posAt(k);
    p[0] = pts[k][0];
    p[1] = pts[k][1];
    p[2] = pts[k][2];
  }
  uint t = 0;
  for (; t * 3 < tris.size(); ++t) {
    uint *tri = mesh->triangleAt(t);
    tri[0] = tris[t * 3];
    tri[1] = tris[t * 3 + 1];
    tri[2] = tris[t * 3 + 2];
  }
  CADMO_ASSERT(t == mesh->numTriangles());
  return mesh.release();
}

DepositionTrackRendering::t_Mesh *DepositionTrackRendering::makeUnitSphere(float radius, int samples)
{
  // An odd count puts a grid point at the middle of each face, so the sphere reaches its full
  // radius on all three axes. Equal counts in both directions also make neighbouring faces share
  // the points on their common edges.
  const int n = (samples % 2 == 0) ? samples + 1 : samples;
  t_Mesh *mesh = makeCubeGrid(n, n);
  for (uint k = 0; k < mesh->numVertices(); ++k) {
    float *p = mesh->posAt(k);
    v3f d(p[0] - 0.5f, p[1] - 0.5f, p[2] - 0.5f);
    // Grid points lie on the cube's surface, at least 0.5 from its centre, so the length is never
    // zero.
    d = d * (radius / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    p[0] = d[0];
    p[1] = d[1];
    p[2] = d[2];
  }
  return mesh;
}

DepositionTrackRendering::t_Mesh *DepositionTrackRendering::makeUnitCylinder(float radiusBottom, float radiusTop,
                                                                             float height, int segments)
{
  const int n = segments;
  CADMO_ASSERT(n >= 3);
  // Two rings of n vertices, bottom ones at even and top ones at odd indices. The sides take 2n
  // triangles and each cap n - 2, together 4n - 4: for n = 8, 16 + 12 = 28.
  std::unique_ptr<t_Mesh> mesh(new t_Mesh(uint(2 * n), uint(4 * n - 4), 0, t_Mesh::MVFPtr()));
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * pi * i / n;
    float *b = mesh->posAt(uint(2 * i));
    b[0] = float(std::cos(a)) * radiusBottom;
    b[1] = float(std::sin(a)) * radiusBottom;
    b[2] = 0.0f;
    float *t = mesh->posAt(uint(2 * i + 1));
    t[0] = float(std::cos(a)) * radiusTop;
    t[1] = float(std::sin(a)) * radiusTop;
    t[2] = height;
  }
  uint t = 0;
  auto add = [&](int a, int b, int c) {
    uint *tri = mesh->triangleAt(t++);
    // The modulo closes the ring: for n = 8 the last side asks for vertices 16 and 17 and gets 0
    // and 1.
    tri[0] = uint(a % (2 * n));
    tri[1] = uint(b % (2 * n));
    tri[2] = uint(c % (2 * n));
  };
  for (int i = 0; i < n; ++i) {
    add(2 * i, 2 * i + 2, 2 * i + 3);
    add(2 * i, 2 * i + 3, 2 * i + 1);
  }
  for (int k = 1; k + 1 < n; ++k) {
    // The bottom fan runs against the ring's direction so that it faces down; the top fan below
    // runs with it and faces up.
    add(2 * (k + 1), 2 * k, 0);
  }
  for (int k = 1; k + 1 < n; ++k) {
    add(1, 2 * k + 1, 2 * k + 3);
  }
  CADMO_ASSERT(t == mesh->numTriangles());
  return mesh.release();
}

// ---- instance holders ------------------------------------------------------------

DepositionTrackRendering::MeshInstance::MeshInstance(const Cadmo::Memory::Pointer::AutoPtr<t_Renderer> &r)
    : renderer(r)
{
  // Generating the buffers, like deleting them in the destructor, needs a current OpenGL context.
  glGenBuffersARB(7, buffers);
}

DepositionTrackRendering::MeshInstance::~MeshInstance()
{
  glDeleteBuffersARB(7, buffers);
}

// Appends one instance to seven parallel arrays, which hold 1, 1, 1, 16, 4, 2 and 2 numbers per
// instance. They must grow together, since the GPU reads them with one common instance index.
void DepositionTrackRendering::MeshInstance::addInstance(uint32_t layer, uint32_t extruder, uint32_t type,
                                                          const Matrix4x4<float> &model, const v4f &color,
                                                          const v2f &thickness, const v2f &height)
{
  layers.push_back(layer);
  extruders.push_back(extruder);
  types.push_back(type);
  // The matrix is stored by rows, while a matrix attribute is fed column by column, hence the
  // transpose.
  const Matrix4x4<float> columns = model.transpose();
  modelMatrices.insert(modelMatrices.end(), columns.data(), columns.data() + 16);
  colors.insert(colors.end(), color.data(), color.data() + 4);
  thicknesses.insert(thicknesses.end(), thickness.data(), thickness.data() + 2);
  heights.insert(heights.end(), height.data(), height.data() + 2);
  ++numInstances;
}

void DepositionTrackRendering::MeshInstance::reserve(size_t instances)
{
  const size_t n = size_t(numInstances) + instances;
  layers.reserve(n);
  extruders.reserve(n);
  types.reserve(n);
  modelMatrices.reserve(16 * n);
  colors.reserve(4 * n);
  thicknesses.reserve(2 * n);
  heights.reserve(2 * n);
}

void DepositionTrackRendering::MeshInstance::clear()
{
  numInstances = 0;
  numSupportTracks = 0;
  layerStarts.clear();
  layers.clear();
  extruders.clear();
  types.clear();
  modelMatrices.clear();
  colors.clear();
  thicknesses.clear();
  heights.clear();
}

// ---- the store -------------------------------------------------------------------

DepositionTrackRendering::DepositionTrackRendering()
{
  std::unique_ptr<t_Mesh> sphere(makeUnitSphere(1.0f, m_Resolution / 2));
  std::unique_ptr<t_Mesh> cylinder(makeUnitCylinder(1.0f, 1.0f, 1.0f, m_Resolution));
  Cadmo::Memory::Pointer::AutoPtr<t_Renderer> sphereRenderer(new t_Renderer(*sphere));
  Cadmo::Memory::Pointer::AutoPtr<t_Renderer> cylinderRenderer(new t_Renderer(*cylinder));
  // Both holders stay in smart pointers until the second one exists, so an exception while
  // building it does not leak the first.
  std::unique_ptr<MeshInstance> s(new MeshInstance(sphereRenderer));
  std::unique_ptr<MeshInstance> c(new MeshInstance(cylinderRenderer));
  m_Sphere = s.release();
  m_Cylinder = c.release();
  m_MeshInstances = {m_Sphere, m_Cylinder};
  reset();
}

DepositionTrackRendering::~DepositionTrackRendering()
{
  // The list merely repeats the two pointers deleted below, so clearing it frees no holder.
  m_MeshInstances.clear();
  delete m_Cylinder;
  delete m_Sphere;
}

// Returns the store to its empty state for a new build. The vectors keep their capacity and the GL
// buffers are kept as well, so refilling can reuse the memory.
void DepositionTrackRendering::reset()
{
  m_CurrentLayerNumber = 0;
  m_Extruder = 0;
  m_Type = 0;
  m_Color = v4f(0.0f, 0.0f, 0.0f, 1.0f);
  for (MeshInstance *mi : m_MeshInstances) {
    CADMO_ASSERT(mi != nullptr);
    mi->clear();
  }
}

void DepositionTrackRendering::reserve(size_t segments)
{
  // Two spheres and one cylinder per segment.
  m_Sphere->reserve(2 * segments);
  m_Cylinder->reserve(segments);
}

void DepositionTrackRendering::startLayer(int layer)
{
  // Layers must arrive without gaps, and 0 is accepted at any time. After a reset the counter is
  // 0, so both 0 and 1 are valid first layers; draw, however, counts layers by their position in
  // layerStarts.
  CADMO_ASSERT(layer == m_CurrentLayerNumber + 1 || layer == 0);
  m_CurrentLayerNumber = layer;
  for (MeshInstance *mi : m_MeshInstances) {
    // Records where the layer begins in each mesh's arrays. If layer 0 gets 3 segments, layer 1
    // starts at sphere 6 and at cylinder 3.
    mi->layerStarts.push_back(int(mi->numInstances));
  }
}

void DepositionTrackRendering::setColor(float red, float green, float blue)
{
  m_Color[0] = red;
  m_Color[1] = green;
  m_Color[2] = blue;
}

void DepositionTrackRendering::setExtruder(unsigned extruder)
{
  // The check comes before the assignment, so a rejected number leaves the current extruder in
  // place.
  if (extruder >= 256) {
    throw Cadmo::Errors::Fatal("DepositionTrackRendering::setExtruder - extruder %u is not below 256", extruder);
  }
  m_Extruder = extruder;
}

void DepositionTrackRendering::setType(unsigned type)
{
  if (type >= 256) {
    throw Cadmo::Errors::Fatal("DepositionTrackRendering::setType - type %u is not below 256", type);
  }
  m_Type = type;
}

// Finds the radius of a disc which, after cutting off the two caps beyond distance m from its
// centre, has the area of a full disc of radius r. Bisection starts on [0, 10 r], so the result
// never exceeds 10 r; for r = 1 it takes 24 halvings. With r = 0 the interval is empty and the
// result 0.
double DepositionTrackRendering::beadRadius(double r, double m)
{
  const double pi = 3.14159265358979323846;
  const double target = pi * r * r;
  double low = 0.0, high = 10.0 * r;
  while (std::fabs(high - low) > 1e-6) {
    const double mid = 0.5 * (low + high);
    // The bracket is the area of one cap. For mid below m, acos gives not-a-number, the comparison
    // that follows is false and low moves up, so the search leaves that range by itself.
    const double area = pi * mid * mid - 2.0 * (mid * mid * std::acos(m / mid) - m * std::sqrt(mid * mid - m * m));
    if (target < area) {
      high = mid;
    } else {
      low = mid;
    }
  }
  return high;
}

namespace {

// The cylinder frame in double precision.
m4d cylinderFrameD(const v3f &a, const v3f &b)
{
  const double dx = double(b[0]) - a[0], dy = double(b[1]) - a[1], dz = double(b[2]) - a[2];
  const double l = std::sqrt(dx * dx + dy * dy + dz * dz);
  double nx = 0, ny = 0, nz = 0;
  if (l > 1e-9) {
    nx = dx / l;
    ny = dy / l;
    nz = dz / l;
  }
  const double rho = std::sqrt(dx * dx + dy * dy);
  // For a vertical track the horizontal part vanishes and the yaw is set to 0; the pitch of plus
  // or minus pi/2 then gives the whole direction.
  const double yaw = rho > 1e-9 ? std::atan2(dx / rho, dy / rho) : std::atan2(0.0, 0.0);
  const double pitch = std::atan2(nz, std::sqrt(nx * nx + ny * ny));
  const double pi = 3.14159265358979323846;
  // Read from the right: stretch the unit cylinder to length l, centre it on the origin, lay it
  // down, tilt it, turn it and move it to the midpoint. Its z = 1 end lands on a and its z = 0 end
  // on b: for a = (0, 0, 0) and b = (10, 0, 0), the point (0, 0, 1) goes to (0, 0, 5), (0, -5, 0),
  // (-5, 0, 0) and finally (0, 0, 0).
  const m4d frame = translation(0.5 * (double(a[0]) + b[0]), 0.5 * (double(a[1]) + b[1]), 0.5 * (double(a[2]) + b[2])) *
                    rotationZ(-yaw) * rotationX(pi / 2) * rotationX(pitch) * translation(0, 0, -l / 2) *
                    scale(1, 1, l);
  return frame;
}

} // namespace

// Holds a single entry, compared exactly, because equal thickness and width produce identical r
// and m. A segment with different sections at its ends replaces the entry for each end.
double DepositionTrackRendering::cachedBeadRadius(double r, double m)
{
  // Most beads of a print share their section: the bisection runs once for it.
  if (!(r == m_BeadCache[0] && m == m_BeadCache[1])) {
    m_BeadCache[0] = r;
    m_BeadCache[1] = m;
    m_BeadCache[2] = beadRadius(r, m);
  }
  return m_BeadCache[2];
}

Matrix4x4<float> DepositionTrackRendering::cylinderFrame(const v3f &a, const v3f &b)
{
  return toFloat(cylinderFrameD(a, b));
}

void DepositionTrackRendering::addSegment(const v3f &startIn, const v3f &endIn, const v2f &thickness,
                                          const v2f &width)
{
  const double pi = 3.14159265358979323846;
  const double t0 = thickness[0], t1 = thickness[1];
  v3f start = startIn, end = endIn;
  start[2] += float(t0 / 2);
  end[2] += float(t1 / 2);
  // Radius of the circle whose area is width times thickness. Width 0.4 and thickness 0.2 give
  // 0.160.
  const double r0 = std::sqrt(double(width[0]) * t0 / pi), r1 = std::sqrt(double(width[1]) * t1 / pi);
  // Half the thickness, limited to that circle's radius so that beadRadius has a solution. Width
  // 0.4 and thickness 0.2 give m = 0.1 and a bead radius of about 0.208; at width 0.1 the limit
  // applies, and the bead is a plain circle of radius 0.080.
  const double m0 = std::min(t0 / 2, r0), m1 = std::min(t1 / 2, r1);
  const double R0 = cachedBeadRadius(r0, m0), R1 = cachedBeadRadius(r1, m1);
  const double c = std::cos(pi / 8);

  // Lowering by m0 undoes the raise above unless m0 was limited: input z 0.2 with thickness 0.2
  // puts the centre back at 0.2, while the height attribute keeps 0.3.
  const m4d startModel = translation(start[0], start[1], double(start[2]) - m0) * scale(c * R0, c * R0, c * R0);
  // The start sphere fills the first component of thickness and height and the end sphere the
  // second, leaving 0 in the other; the cylinder carries both.
  m_Sphere->addInstance(uint32_t(m_CurrentLayerNumber), m_Extruder, m_Type, toFloat(startModel), m_Color,
                        v2f(float(t0), 0.0f), v2f(start[2], 0.0f));

  // One scale serves the cylinder's whole length, so the larger radius and the larger drop are
  // used. Scaling comes rightmost, where x and y are still the mesh's own cross-section.
  const double rho = std::max(R0, R1);
  const m4d cylinderModel = translation(0, 0, -std::max(m0, m1)) * cylinderFrameD(start, end) * scale(rho, rho, 1);
  m_Cylinder->addInstance(uint32_t(m_CurrentLayerNumber), m_Extruder, m_Type, toFloat(cylinderModel), m_Color,
                          v2f(float(t0), float(t1)), v2f(start[2], end[2]));

  const m4d endModel = translation(end[0], end[1], double(end[2]) - m1) * scale(c * R1, c * R1, c * R1);
  m_Sphere->addInstance(uint32_t(m_CurrentLayerNumber), m_Extruder, m_Type, toFloat(endModel), m_Color,
                        v2f(0.0f, float(t1)), v2f(0.0f, end[2]));
}

void DepositionTrackRendering::markSupportTracks()
{
  for (MeshInstance *mi : m_MeshInstances) {
    // Counts from the start of the arrays, so the support tracks have to be added before all
    // others. instanceRange uses the number when the last drawn layer is 0.
    mi->numSupportTracks = mi->numInstances;
  }
}

void DepositionTrackRendering::bindInstanceAttributes(int layer, int extruder, int type, int color, int height,
                                                      int thickness, int mmatrix)
{
  for (MeshInstance *mi : m_MeshInstances) {
    CADMO_ASSERT(mi != nullptr);
    if (mi->numInstances == 0) {
      continue;
    }
    // The vertex array object must be bound first, because it records the enabled attributes,
    // their divisors and the buffer each pointer call reads from.
    glBindVertexArray(mi->renderer->gpuMesh()->vao());
    auto upload = [](unsigned buffer, const void *data, size_t bytes) {
      glBindBufferARB(GL_ARRAY_BUFFER, buffer);
      glBufferDataARB(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
    };
    auto integer = [&](int location, unsigned buffer, const std::vector<uint32_t> &values) {
      // A negative location, as OpenGL reports for an attribute the shader does not use, skips
      // both the upload and the setup.
      if (location < 0)
        return;
      upload(buffer, values.data(), values.size() * sizeof(uint32_t));
      glEnableVertexAttribArray(GLuint(location));
      // The integer variant hands the values to the shader as integers instead of converting them
      // to floats.
      glVertexAttribIPointer(GLuint(location), 1, GL_UNSIGNED_INT, 4, nullptr);
      glVertexAttribDivisor(GLuint(location), 1);
    };
    auto floats = [&](int location, unsigned buffer, const std::vector<float> &values, int n) {
      if (location < 0)
        return;
      upload(buffer, values.data(), values.size() * sizeof(float));
      glEnableVertexAttribArray(GLuint(location));
      glVertexAttribPointer(GLuint(location), n, GL_FLOAT, GL_FALSE, GLsizei(n * 4), nullptr);
      glVertexAttribDivisor(GLuint(location), 1);
    };
    integer(layer, mi->buffers[0], mi->layers);
    integer(extruder, mi->buffers[1], mi->extruders);
    integer(type, mi->buffers[2], mi->types);
    if (mmatrix >= 0) {
      upload(mi->buffers[3], mi->modelMatrices.data(), mi->modelMatrices.size() * sizeof(float));
      for (int k = 0; k < 4; ++k) {
        const GLuint location = GLuint(mmatrix + k);
        glEnableVertexAttribArray(location);
        // A 4x4 matrix takes four consecutive locations, one per column: 64 bytes from instance to
        // instance, and column k starting at byte 16 k.
        glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, 64, reinterpret_cast<const void *>(size_t(16 * k)));
        glVertexAttribDivisor(location, 1);
      }
    }
    floats(color, mi->buffers[4], mi->colors, 4);
    floats(thickness, mi->buffers[5], mi->thicknesses, 2);
    floats(height, mi->buffers[6], mi->heights, 2);
    glBindBufferARB(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
  }
}

// Converts layers first to last into a run of instances in which the percentage cuts the last
// layer alone. With starts 0, 6, 10 and 16 instances, layers 1 to 2 at 50 give first = 6 and 3 - 6
// + 10 = 7 instances: the 4 of layer 1 and half of the 6 in layer 2.
DepositionTrackRendering::InstanceRange DepositionTrackRendering::instanceRange(const std::vector<int> &s,
                                                                               uint32_t numInstances,
                                                                               uint32_t numSupportTracks, int first,
                                                                               int last, float percentage)
{
  const int started = int(s.size());
  if (first < 0 || last < first || last >= started) {
    throw Cadmo::Errors::Fatal("DepositionTrackRendering::draw - layers %d to %d outside the %d built layers", first,
                               last, started);
  }
  // Above 100 the count would run into the instances of the next layer, and
  // past the last one out of the buffers; not a number draws none of it.
  const float p = std::isnan(percentage) ? 0.0f : std::clamp(percentage, 0.0f, 100.0f);
  const int64_t end = last < started - 1 ? s[size_t(last) + 1] : int64_t(numInstances);
  const int64_t count = end - s[size_t(last)];
  // In layer 0 the support tracks are exempt from the percentage: with 10 instances, 4 of them
  // support, 50 percent draws 4 + 3 = 7.
  const int64_t support = last == 0 ? int64_t(numSupportTracks) : 0;
  const int64_t n = int64_t(float(count - support) * p / 100.0f) - s[size_t(first)] + support + s[size_t(last)];
  InstanceRange range;
  range.first = uint32_t(std::max(s[size_t(first)], 0));
  const int64_t room = int64_t(numInstances) - int64_t(range.first);
  // Limits the run to the instances that exist after range.first, whatever rounding the float
  // product brought.
  range.count = uint32_t(std::clamp<int64_t>(n, 0, std::max<int64_t>(room, 0)));
  return range;
}

void DepositionTrackRendering::draw(int first, int last, float percentage)
{
  for (MeshInstance *mi : m_MeshInstances) {
    CADMO_ASSERT(mi != nullptr);
    // An empty mesh is passed over before the layer numbers are checked, so drawing an empty store
    // does nothing instead of throwing.
    if (mi->numInstances == 0) {
      continue;
    }
    const InstanceRange range =
      instanceRange(mi->layerStarts, mi->numInstances, mi->numSupportTracks, first, last, percentage);
    if (range.count == 0) {
      continue;
    }
    const auto &mesh = mi->renderer->gpuMesh();
    glBindVertexArray(mesh->vao());
    glBindBufferARB(GL_ARRAY_BUFFER, mesh->vbo());
    // Location 0 is taken by the mesh positions on each draw, so instance attributes need other
    // locations.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, mesh->ibo());
    // The base instance shifts the per-instance attributes to range.first, so a layer range can be
    // drawn without new pointers or uploads.
    glDrawElementsInstancedBaseInstance(GL_TRIANGLES, mesh->indexCount(), GL_UNSIGNED_INT, nullptr,
                                        GLsizei(range.count), range.first);
    glDisableVertexAttribArray(0);
    glBindBufferARB(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
  }
}
