// DexelBuffer: the GPU evaluator of a CSG scene. On the A-buffer of its
// Staxelizer base (a V x V grid of depth-sorted fragment lists) it draws every
// primitive of a CSGProcessingContext, keeps the record table large enough,
// compiles the scene's boolean structure into the GLSL function csg() of its
// evaluation programs and resolves the lists into solid intervals per brush.
// Scene lengths are millimetres; matrices are row-major. Needs a current
// OpenGL 4.3 context; everything runs on its thread.
//
// Order for a scene: construct; init; set the matrices; set the context's
// root; prepareScene; staxelizeScene; then resolveInPlace and the CPU mapping
// of the Staxelizer, or the measuring queries (DexelBufferQueries.cpp,
// DexelBufferReadBacks.cpp), or the display (DexelBufferDisplay.cpp). After
// the scene changed: set the root and prepareScene again. The free functions
// at the end make buffers fitted to a scene, a voxel size or a tile.
#pragma once

#include "CSGDisplayPrograms.h"
#include "CSGEvaluationPrograms.h"
#include "CSGPrimitivePrograms.h"
#include "CSGQueryPrograms.h"
#include "DexelBufferPrimitives.h"
#include "Staxelizer.h"

#include "CSGProcessingContext.h"
#include "PrimitiveFactoryTable.h"

#include "Cadmo/GLHelpers/GLBuffer.h"
#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array.h"
#include "Cadmo/Memory/Pointer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class DexelBuffer : public Staxelizer
{
public:
  typedef Cadmo::Math::Matrix4x4<float> t_Matrix;
  typedef Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::v4f> t_ImageTarget;
  // Volume (mm^3), then the centre of mass x, y, z.
  struct VolumeAndCenter
  {
    double volume = 0.0, x = 0.0, y = 0.0, z = 0.0;
  };

  // Brush numbers are 0 to MAX_NUMBER_OF_BRUSHES - 1; csg() answers 256
  // ("empty") where no brush holds.
  static constexpr int MAX_NUMBER_OF_BRUSHES = 256;
  static constexpr int e_Empty = 256;
  // N of freshly initialised programs.
  static constexpr int e_InitialNumCSGIds = 32;

  // Shares the caller's context.
  explicit DexelBuffer(const Cadmo::Memory::Pointer::AutoPtr<CSGProcessingContext> &context);
  // With a context of its own.
  DexelBuffer();

  // ---- virtual operations, in slot order (the first eleven are the
  // Staxelizer's; overrides marked) ----

  // (setModel, setClipPlanes: the Staxelizer's.)
  // Builds the tables (0 records means 4 V^2) and the programs; a program that
  // does not compile is printed to the error stream and its exception
  // rethrown.
  void init(unsigned res, unsigned numRecords) override;
  ~DexelBuffer() override;
  // (setFragmentCode: the Staxelizer's.)
  // Empties the lists, clears the dirty flag and every primitive's done flag.
  void clear() override;
  // (begin, setFlipOrient, toggleFlipOrient, staxelize, setNumRecords: the
  // Staxelizer's.)

  // Brings the tables, N and the brush expressions up to date with the
  // context's root; recompiles when N or an expression changed. A failed
  // compilation empties the expression map (so that the next call retries)
  // and throws.
  virtual void prepareScene();
  // Stores the projection (dirty when any element differs, NaN included) and
  // the flip flag (m(3,2) >= 0, in effect from the next pass); returns it.
  virtual bool setProjectionMatrix(const t_Matrix &m);
  virtual void setViewMatrix(const t_Matrix &m);
  // Light i (0 to 2): position in scene coordinates, colour, specular exponent.
  virtual void setLight(int i, const Cadmo::Math::v3f &pos, const Cadmo::Math::v3f &color, float specExp);
  virtual void setModelMatrix(const t_Matrix &m);
  // The "#define N" line of the evaluation programs (1 for 0), used at the
  // next compilation.
  virtual void setNumCSGIds(int n);
  virtual int getNumCSGIds() const;
  virtual void setBrushExpression(const std::string &expression, int brush);
  virtual void clearBrushExpressions();
  // Builds csg() from the expressions, highest brush first (so the lowest
  // brush wins), and recompiles the evaluation programs.
  virtual void compileBrushExpressions();
  // The uniform Id of the insertion program (inside a pass).
  virtual void setPrimitiveId(int id);
  // Called after each primitive is drawn; nothing here.
  virtual void afterPrimitive();
  // Volume (mm^3) and centre of mass of the solid in the lists, under an
  // orthographic view: the lists are resolved into a copy with a filter of
  // 0.001 and the solid intervals summed in 64 bits. (0, 0, 0, 0) without
  // solid.
  virtual VolumeAndCenter computeVolumeAndCenterOfMass();
  virtual void setBrushColor(int brush, const Cadmo::Math::v3f &color);
  virtual Cadmo::Math::v3f getBrushColor(int brush) const;
  // Makes the pass target V x V.
  virtual void ensurePassTarget();
  // Resolves into 'out', created here with the size of the fragment table.
  virtual void resolveInto(float filterSize, Cadmo::GLHelpers::GLTexBuffer &out);
  // Resolves the lists into 'out' (made by the caller with room for the
  // heads, zero filled): per pixel, nearest first, an entry (facing 1) and an
  // exit (facing 0, one depth unit nearer than the next entry) record per
  // solid interval, the brush in bits 0-15. filterSize: grouping window in
  // scene units along z. 'out' is re-created once when it is too small;
  // Fatal "[resolve] reallocation failed!" when the second try overflows.
  virtual void resolve(float filterSize, Cadmo::GLHelpers::GLTexBuffer &out);
  // Resolves into a new table that then becomes the fragment table.
  virtual void resolveInPlace(float filterSize);
  // Draws the scene into the lists (from empty lists when dirty); false when
  // the lists could not be completed after one retry with a grown table
  // (failureCause then says why).
  virtual bool staxelizeScene(bool progressive);
  // The last staxelizeScene cleared the lists or drew a primitive.
  virtual bool hasRendered() const;
  // The first region change of every pixel seen from the viewer:
  // (primitive, 0, normalised distance, brush), w = -1 without solid.
  virtual void renderFirstHit(t_ImageTarget &target);
  virtual void setViewportOrigin(int x, int y);
  // (Re)creates the first-hit and normal targets at V x V and renders them.
  virtual void renderImageTargets();
  // shade into the viewport (origin, V x V) of the bound framebuffer; the
  // viewport is restored.
  virtual void drawShaded();
  // Opacity below 1: every surface composited front to back over the
  // framebuffer (blend 1, source alpha: the framebuffer shows through by
  // what the spans leave of it). Otherwise the first-hit surface
  // lit by the three lights with the brush colours (targets needed).
  virtual void shade();
  virtual void setOpacity(float opacity);
  // The Staxelizer's resolution change (which clears).
  virtual void setStaxelRes(unsigned v);
  virtual unsigned getStaxelRes() const;
  // Releases the image targets and the programs (usable again after init).
  virtual void releaseGL();
  virtual void setViewAll(int on);
  virtual int getViewAll() const;
  // The drawing step of staxelizeScene, inside an open pass.
  virtual void drawPrimitives(bool progressive);

  // Inside a pass: reads the insertion program's table, matrices, clip
  // planes, facing and identifiers, unbinds it and binds 'program' with the
  // same values (the implicit primitives' draws).
  void handOverPassState(AutoBindShader::Shader<AutoBindShader::csg_primitive_renderRayMarchIntoDexels> &program);
  void handOverPassState(AutoBindShader::Shader<AutoBindShader::csg_primitive_renderSphereTraceIntoDexels> &program);

  // ---- plain members ----

  const t_Matrix &getProjectionMatrix() const { return m_Projection; }
  const t_Matrix &getViewMatrix() const { return m_View; }
  t_Matrix getModelMatrix() const { return m_Model; }
  t_Matrix getPrimitiveMatrix() const { return m_PrimitiveMatrix; }
  // The box the orthographic projection maps onto [-1,1]^3.
  Cadmo::Geometry::AAB<3, float> viewBox() const;
  // The box an orthographic projection maps onto [-1,1]^3, as viewBox reads
  // it back.
  static Cadmo::Geometry::AAB<3, float> viewBoxOf(const t_Matrix &projection);
  // The projection a fit leaves: a square in x and y about 'tight', the z
  // range of 'primitives' (the box of the scene's primitives) with one unit
  // of margin each way.
  static t_Matrix squareViewAbout(const Cadmo::Geometry::AAB<3, float> &tight,
                                  const Cadmo::Geometry::AAB<3, float> &primitives);

  // ---- measuring (orthographic views) ----

  // Draws the scene at the largest resolution up to maxResolution that holds
  // it (halving down to 256), writes the tight box to *tightBox (when not
  // null) and sets a square view around it in x and y, one unit of margin
  // in z. False, with nothing written, when no resolution held the scene.
  // A fit that finds no solid prints "scene is empty", unless the caller
  // tells the cause itself (sayEmpty false).
  bool fitViewToScene(Cadmo::Geometry::AAB<3, float> *tightBox, int maxResolution, bool sayEmpty = true);
  // The box of the solid in the current lists: in x and y the outer edges of
  // the outermost pixels whose centres hold solid (within half a pixel of
  // the solid's edges), in z one depth unit wider; empty without solid.
  Cadmo::Geometry::AAB<3, float> computeTightBox();
  // Every fragment of the current table as a point (x, y of its pixel's lower
  // corner, z of its depth, through the inverse model matrix) into 'out'
  // (R32F, three floats each, any order). Returns the fragments counted,
  // which may exceed the room of 'out' (size / 12).
  int getFragments(Cadmo::GLHelpers::GLTexBuffer &out);

  // ---- display ----

  // The normals of the first-hit target, into 'target'.
  void renderNormals(t_ImageTarget &target);
  // The CSG leaf under window pixel (x, y), y from the top, of the last
  // rendered targets, with its world point and normal; a null holder (and
  // point and normal untouched) on background or outside the targets.
  CSGTree::Holder pick(int x, int y, Cadmo::Math::v3f &point, Cadmo::Math::v3f &normal);
  // Replaces the function shade_light of the opaque shading; a text that
  // does not compile throws the GL exception and the previous code stays.
  void setShadingCode(const std::string &code);
  void resetShadingCode();
  const std::string &shadingCode() const { return m_ShadeProgram.slot("SHADING CODE"); }
  // The shading text of init and resetShadingCode.
  static std::string defaultShadingCode();
  const Cadmo::Memory::Pointer::AutoPtr<t_ImageTarget> &firstHitTarget() const { return m_FirstHitTarget; }
  const Cadmo::Memory::Pointer::AutoPtr<t_ImageTarget> &normalTarget() const { return m_NormalTarget; }

  CSGProcessingContext &context() { return *m_Context; }
  const Cadmo::Memory::Pointer::AutoPtr<CSGProcessingContext> &contextRef() const { return m_Context; }
  PrimitiveFactoryTable &factories() { return *m_Factories; }
  const std::map<int, std::string> &brushExpressions() const { return m_BrushExpressions; }
  const Cadmo::GLHelpers::GLTexBuffer &csgIdTable() const { return m_PrimIds2CSGIds; }
  // The csg() code text of the last compileBrushExpressions.
  const std::string &csgCode() const { return m_ResolveProgram.slot("CSG CODE"); }
  bool isDirty() const { return m_Dirty; }
  // Near and far of the projection (both 1 unless perspective).
  void zNearFar(float &zNear, float &zFar) const;
  // Why the last staxelizeScene failed: "too many overlapping surfaces at
  // one pixel: more than 1,024" or "not enough GPU memory for the scene's
  // fragments: N records"; empty after a success.
  const std::string &failureCause() const { return m_FailureCause; }
  // 'text', followed by the failure's cause in parentheses when one is known.
  std::string failureText(const char *text) const;

  Cadmo::Math::v3f m_BackgroundColor = Cadmo::Math::v3f(0.5f, 0.5f, 0.5f);

protected:
  // Grows the table for the need of the last pass (the budget rule); false
  // when it cannot hold it.
  bool ensureRecordCapacity();
  // The cause of a pass that failed with these interrupt bits.
  std::string passFailureCause(uint32_t interrupt) const;
  // The evaluation programs' defines and CSG code, then init of those built.
  void buildEvaluationPrograms(bool all);

  uint8_t m_ViewAll = 0;
  bool m_Dirty = true;
  bool m_Rendered = false;
  std::string m_FailureCause;
  // Records the last pass asked for (also those refused).
  unsigned m_RequiredRecords = 0;
  Cadmo::Memory::Pointer::AutoPtr<t_ImageTarget> m_FirstHitTarget;
  Cadmo::Memory::Pointer::AutoPtr<t_ImageTarget> m_NormalTarget;
  // The view, box and first-hit instances of csg_render, and csg_resolve
  // (the programs of the queries and display follow them).
  AutoBindShader::Shader<AutoBindShader::csg_render> m_ViewProgram;
  AutoBindShader::Shader<AutoBindShader::csg_render> m_BoxProgram;
  AutoBindShader::Shader<AutoBindShader::csg_render> m_FirstHitProgram;
  AutoBindShader::Shader<AutoBindShader::csg_resolve> m_ResolveProgram;
  AutoBindShader::Shader<AutoBindShader::csg_normals> m_NormalsProgram;
  AutoBindShader::Shader<AutoBindShader::csg_shade_opaque> m_ShadeProgram;
  AutoBindShader::Shader<AutoBindShader::csg_volume_compute> m_VolumeProgram;
  AutoBindShader::Shader<AutoBindShader::csg_boxreduce> m_BoxReduceProgram;
  AutoBindShader::Shader<AutoBindShader::csg_getfrags> m_GetFragsProgram;
  Cadmo::Memory::Array::Array<Cadmo::Math::v3f> m_BrushColors;
  Cadmo::GLHelpers::GLParameter m_IdParam;
  Cadmo::Memory::Pointer::AutoPtr<CSGProcessingContext> m_Context;
  std::unique_ptr<PrimitiveFactoryTable> m_Factories;
  t_Matrix m_PrimitiveMatrix = t_Matrix::identity();
  int m_ViewportX = 0;
  int m_ViewportY = 0;
  t_Matrix m_Model = t_Matrix::identity();
  float m_Opacity = 1.0f;
  t_Matrix m_Projection = t_Matrix::identity();
  t_Matrix m_View = t_Matrix::identity();
  Cadmo::Math::v3f m_LightPos[3];
  Cadmo::Math::v3f m_LightColor[3];
  float m_LightSpecExp[3] = {0.0f, 0.0f, 0.0f};
  // Primitive identifier -> CSG identifier (R32I, -1 for none).
  Cadmo::GLHelpers::GLTexBuffer m_PrimIds2CSGIds;
  std::map<int, std::string> m_BrushExpressions;
  // Per record of the context, whether its mesh is drawn turned round: it is
  // closed and faces in, and no other mesh united with it (unitedGroups) of
  // a larger placed box holds its placed box (a mesh facing in inside
  // another is that one's cavity).
  std::vector<char> m_Turned;

private:
  void construct();
  void findTurnedMeshes();
};

// ---- the scene queries (free functions) ----

// A buffer fitted to the scene (identity model, view at 1024, 512 or 256
// pixels) and the scene's tight box; null for an empty scene. Fatal "Out of
// GPU memory" when even 256 pixels cannot hold the scene, and the implicit
// report ("[implicit] GLSL error from implicit referenced in line ...") when
// the program of an implicit shape failed.
Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> createForScene(CSGTree::Holder scene,
                                                            Cadmo::Geometry::AAB<3, float> &tightBox);
// createForScene, then the scene drawn with pixels at most voxelSize (mm)
// wide and its tight box at that resolution; null for an empty scene.
// Fatal "[DexelBuffer] invalid voxel size" for a size not above 0 (NaN
// included), "Out of GPU memory" when the lists cannot hold the scene.
Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> rasterizeSceneAtVoxelSize(CSGTree::Holder scene, float voxelSize,
                                                                       Cadmo::Geometry::AAB<3, float> &tightBox);
// Draws the buffer's scene for the tile (orthographic over it, no margin) at
// 'resolution'. Fatal "Out of GPU memory, please reduce tile size." when the
// lists cannot hold it.
void staxelizeTile(Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer, const Cadmo::Geometry::AAB<3, float> &tile,
                   unsigned resolution);
// The resolution whose pixels are at most pixelSize wide over the larger of
// the box's x and y extents (even when makeEven), kept below the viewport
// limit. Fatal "[DexelBuffer] invalid voxel size" for a size not above 0 or
// a box without extent.
unsigned computeStaxelResolution(float pixelSize, const Cadmo::Geometry::AAB<3, float> &box, bool makeEven);
