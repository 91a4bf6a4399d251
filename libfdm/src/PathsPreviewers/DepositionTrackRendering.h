// DepositionTrackRendering: the deposited beads of a print as GPU instances of
// two unit meshes, a sphere at each end of a segment and a cylinder between
// them, grouped by layer so that any range of layers draws with one instanced
// call per mesh. Positions, heights, thicknesses and widths in millimetres.
// Everything runs on the thread that owns the OpenGL context.
#pragma once

#include <cstdint>
#include <vector>

#include "Cadmo/GPUMesh/MeshRenderer.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

class DepositionTrackRendering
{
public:
  // The vertex record of the unit meshes: a position.
  struct t_VertexData
  {
    float pos[3];
  };
  typedef Cadmo::Mesh::TriangleMesh_generic<t_VertexData> t_Mesh;
  typedef Cadmo::Mesh::MeshRenderer<Cadmo::GPUMesh::MVF_pos3> t_Renderer;

  // The instances of one unit mesh with their seven per-instance arrays, each
  // uploaded into a GL buffer of its own.
  struct MeshInstance
  {
    explicit MeshInstance(const Cadmo::Memory::Pointer::AutoPtr<t_Renderer> &renderer);
    ~MeshInstance();
    MeshInstance(const MeshInstance &) = delete;
    MeshInstance &operator=(const MeshInstance &) = delete;

    void addInstance(uint32_t layer, uint32_t extruder, uint32_t type, const Cadmo::Math::Matrix4x4<float> &model,
                     const Cadmo::Math::v4f &color, const Cadmo::Math::v2f &thickness,
                     const Cadmo::Math::v2f &height);
    void clear();
    // Room for 'instances' more instances in each of the seven arrays.
    void reserve(size_t instances);

    Cadmo::Memory::Pointer::AutoPtr<t_Renderer> renderer;
    uint32_t numInstances = 0;
    // Instances added before the first layer's paths (support tracks).
    uint32_t numSupportTracks = 0;
    // Entry k: the instance count when layer k was started.
    std::vector<int> layerStarts;
    std::vector<uint32_t> layers;
    std::vector<uint32_t> extruders;
    std::vector<uint32_t> types;
    std::vector<float> modelMatrices; // 16 floats each, column after column
    std::vector<float> colors;        // RGBA
    std::vector<float> thicknesses;   // start, end
    std::vector<float> heights;       // start, end
    // Buffers of layer, extruder, type, model matrix, colour, thickness, height.
    unsigned buffers[7] = {0, 0, 0, 0, 0, 0, 0};
  };

  // Builds the unit meshes (resolution 12), their renderers and instance
  // holders; the store is empty. Needs a current context.
  DepositionTrackRendering();
  ~DepositionTrackRendering();
  DepositionTrackRendering(const DepositionTrackRendering &) = delete;
  DepositionTrackRendering &operator=(const DepositionTrackRendering &) = delete;

  // ---- unit meshes ----
  // The surface of the unit cube [0,1]^3 with nx x ny points per face (both at
  // least 3), shared edge and corner points emitted once.
  static t_Mesh *makeCubeGrid(int nx, int ny);
  // A sphere of the given radius around the origin from a cube grid of
  // 'samples' points per edge (made odd).
  static t_Mesh *makeUnitSphere(float radius, int samples);
  // 'segments' sides, radii at the bottom (z = 0) and the top (z = height).
  static t_Mesh *makeUnitCylinder(float radiusBottom, float radiusTop, float height, int segments);

  // ---- building ----
  // Empties the store.
  void reset();
  // Room for 'segments' more segments (three instances each), so that adding
  // them allocates nothing.
  void reserve(size_t segments);
  // 'layer' must be the next one or 0.
  void startLayer(int layer);
  void setColor(float red, float green, float blue);
  // Both below 256 (the G-buffer keeps one byte of each); Fatal otherwise.
  void setExtruder(unsigned extruder);
  void setType(unsigned type);
  // One bead from start to end (its centre line, mm): a sphere, a cylinder and
  // a sphere. thickness and width: at the start and at the end.
  void addSegment(const Cadmo::Math::v3f &start, const Cadmo::Math::v3f &end, const Cadmo::Math::v2f &thickness,
                  const Cadmo::Math::v2f &width);
  // The instances added so far become the support tracks of layer 0.
  void markSupportTracks();
  // Uploads the arrays and binds them to the first-pass program's attribute
  // locations (a negative location is skipped).
  void bindInstanceAttributes(int layer, int extruder, int type, int color, int height, int thickness,
                              int mmatrix);

  // ---- drawing ----
  // The layers first ... last, the last one cut to 'percentage' (0 to 100) of
  // its instances; the program in use takes the unit mesh at location 0. A
  // layer that was never started, or first above last, throws Fatal.
  void draw(int first, int last, float percentage);

  // The instances that draw takes of one mesh: from 'first', 'count' of them.
  struct InstanceRange
  {
    uint32_t first = 0;
    uint32_t count = 0;
  };
  // Layers first ... last of a mesh whose layer k starts at instance
  // layerStarts[k]: the layers below the last whole, the last one's instances
  // up to 'percentage' (clamped to 0 ... 100, NaN as 0; truncated in single
  // precision), and on layer 0 the support tracks always whole. The count
  // never goes below 0 nor past numInstances. Fatal unless 0 <= first <= last < the
  // number of started layers.
  static InstanceRange instanceRange(const std::vector<int> &layerStarts, uint32_t numInstances,
                                     uint32_t numSupportTracks, int first, int last, float percentage);

  // The radius of a circle that, cut by the horizontal lines at +-m from its
  // centre, keeps the area pi r^2.
  static double beadRadius(double r, double m);
  // Maps the unit cylinder's bottom onto b and its top onto a.
  static Cadmo::Math::Matrix4x4<float> cylinderFrame(const Cadmo::Math::v3f &a, const Cadmo::Math::v3f &b);

  int resolution() const { return m_Resolution; }
  int currentLayer() const { return m_CurrentLayerNumber; }
  MeshInstance &sphere() { return *m_Sphere; }
  MeshInstance &cylinder() { return *m_Cylinder; }
  const std::vector<MeshInstance *> &meshInstances() const { return m_MeshInstances; }

private:
  // beadRadius of the last section asked for.
  double cachedBeadRadius(double r, double m);

  int m_Resolution = 12;
  int m_CurrentLayerNumber = 0;
  unsigned m_Extruder = 0;
  unsigned m_Type = 0;
  Cadmo::Math::v4f m_Color = Cadmo::Math::v4f(0.0f, 0.0f, 0.0f, 1.0f);
  MeshInstance *m_Sphere = nullptr;
  MeshInstance *m_Cylinder = nullptr;
  std::vector<MeshInstance *> m_MeshInstances;
  // r, m and the bead radius of the last section (r = -1: none yet).
  double m_BeadCache[3] = {-1.0, -1.0, 0.0};
};
