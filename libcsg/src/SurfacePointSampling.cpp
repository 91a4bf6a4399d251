/*
 * Draws a shape from three directions into one dexel buffer and collects the surface fragments of
 * each view as points. The views share one cube, centred on the view box, so a single projection
 * and resolution serve them.
 */
#include "SurfacePointSampling.h"

#include "CSGTreeDexelDistanceField.h"
#include "CSGTree_brush.h"
#include "DexelBuffer.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Time.h"

#include <algorithm>
#include <cmath>

using Cadmo::Math::v3f;
typedef Cadmo::Math::Matrix4x4<float> t_Matrix;

float surfaceSamplingSide(float W)
{
  // The extra pixel leaves a margin around the shape: W = 2.55 rounds up to 26 pixels, plus one
  // makes 27, a side of 2.7.
  return (std::ceil(W / e_SurfaceSamplingPixel) + 1.0f) * e_SurfaceSamplingPixel;
}

bool sampleSurfacePoints(const CSGTree::Holder &shape, CSGTree::Box &sceneBox,
                         std::vector<LibCellTex::InputFragmentBuffer> &points)
{
  CSGTree::Holder scene(new CSGTree_brush(shape, 0));
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer;
  CSGTree::Box box;
  {
    Cadmo::System::Timer dxb("[distribute] gather::dxb");
    buffer = createForScene(scene, box);
  }
  if (buffer.isNull()) {
    return false;
  }
  const CSGTree::Box view = buffer->viewBox();
  float W = 0.0f;
  v3f c;
  for (int a = 0; a < 3; ++a) {
    W = std::max(W, view.maxs[a] - view.mins[a]);
    c[a] = (view.mins[a] + view.maxs[a]) * 0.5f;
  }
  const float E = surfaceSamplingSide(W);
  // Maps 0..E on each axis to -1..1; T below moves the box centre to E / 2, hence to 0.
  buffer->setProjectionMatrix(t_Matrix(2 / E, 0, 0, -1, 0, 2 / E, 0, -1, 0, 0, 2 / E, -1, 0, 0, 0, 1));
  buffer->setStaxelRes(unsigned(std::lround(E / e_SurfaceSamplingPixel)));
  const t_Matrix T = Cadmo::Math::translationMatrix(v3f(E / 2 - c[0], E / 2 - c[1], E / 2 - c[2]));
  std::vector<LibCellTex::InputFragmentBuffer> views;
  for (int k = 0; k < 3; ++k) {
    // T applies first, so the axes are permuted with the shape already centred in the cube.
    buffer->setModelMatrix(distanceFieldPasses::viewPermutation(k) * T);
    if (!buffer->staxelizeScene(false)) {
      throw Cadmo::Errors::Fatal(buffer->failureText("[distribute] Out of GPU memory"));
    }
    buffer->resolveInPlace(0.001f);
    LibCellTex::InputFragmentBuffer view;
    view.buffer = Cadmo::Memory::Pointer::AutoPtr<Cadmo::GLHelpers::GLTexBuffer>(new Cadmo::GLHelpers::GLTexBuffer());
    const int count = buffer->getFragments(*view.buffer);
    // Fragments beyond the buffer's room were not written.
    view.count = int(std::min<int64_t>(count, int64_t(view.buffer->size() / 12)));
    views.push_back(view);
  }
  // The outputs are assigned only once the three views have succeeded, so a failure leaves the
  // caller's values untouched.
  sceneBox = box;
  points = views;
  return true;
}
