// FilamentSlicer: the actions of the service's buttons (support points, the
// density and fan-speed fields, the layer-height optimiser) and the rules
// that show the buttons. Fields in mm; densities and speeds in percent.
#include "FilamentSlicer.h"

#include <string>

#include "CSGTree.h"
#include "CSGTreeVisitor.h"
#include "Cadmo/Errors/Fatal.h"
#include "Localization.h"

namespace {

// The table is a function-local static, built on the first call, so computations can be installed
// even during another library's static initialisation. It belongs to the process, not to one
// slicer: every FilamentSlicer uses the same three functions.
FilamentSlicer::FieldComputations &fieldComputations()
{
  static FilamentSlicer::FieldComputations computations;
  return computations;
}

// The null-pointer error of an empty counted holder.
[[noreturn]] void invalidPointer()
{
  Cadmo::Memory::Pointer::checkValid(nullptr);
  // Keeps the [[noreturn]] promise even if the check above were to return.
  throw Cadmo::Errors::Fatal("Invalid pointer !");
}

// A template because the three computations have different signatures; only their test for
// emptiness is needed. The reference handed back lets the caller invoke the computation in the
// same expression.
template <class F>
const F &requireComputation(const F &computation, const char *what)
{
  if (!computation) {
    throw Cadmo::Errors::Fatal("The %s field computation is not available in this version", what);
  }
  return computation;
}

// The comparisons are strict, so a box that is flat on one axis (z from 0 to 0) or inverted counts
// as having no volume.
bool boxHasVolume(const Cadmo::Geometry::AAB<3, float> &box)
{
  return box.mins[0] < box.maxs[0] && box.mins[1] < box.maxs[1] && box.mins[2] < box.maxs[2];
}

} // namespace

FilamentSlicer::FieldComputations FilamentSlicer::setFieldComputations(FieldComputations computations)
{
  // Moving out leaves the shared functions in an unspecified state, so the assignment that follows
  // must come before any other use. Passing the returned value back in restores the earlier set.
  FieldComputations previous = std::move(fieldComputations());
  fieldComputations() = std::move(computations);
  return previous;
}

namespace {

// The application's scene root; empty without an application or a scene.
FilamentSlicer::TreePtr sceneOf(const ApplicationServiceHost *application)
{
  return application == nullptr ? FilamentSlicer::TreePtr() : application->sceneRoot();
}

// The application's view as an interactive view; null when it is none.
std::unique_ptr<InteractiveView> interactiveView(const ApplicationServiceHost *application)
{
  return application == nullptr ? nullptr : application->interactiveView();
}

// The same, the null-pointer error when it is none.
std::unique_ptr<InteractiveView> requireInteractiveView(const ApplicationServiceHost *application)
{
  std::unique_ptr<InteractiveView> view = interactiveView(application);
  if (!view) {
    invalidPointer();
  }
  return view;
}

} // namespace

std::unique_ptr<InteractiveView> FilamentSlicer::interactiveViewOf(const ApplicationServiceHost *application)
{
  return interactiveView(application);
}

// Both checks come before the first write, so an unknown name or a grid of the wrong size leaves
// the setting as it was.
void FilamentSlicer::storeDensityGrid(const std::string &name, const DensityGrid &grid)
{
  const NfoPtr nfo = findSettingData(name);
  if (nfo.isNull()) {
    invalidPointer();
  }
  // Each factor is widened before multiplying: 2048 x 2048 x 2048 is 2^33, which in 32 bits would
  // wrap to 0 and let an empty byte list pass the size check.
  const size_t cells = size_t(grid.size[0]) * size_t(grid.size[1]) * size_t(grid.size[2]);
  if (grid.bytes.size() != cells) {
    throw Cadmo::Errors::Fatal("A field of %u x %u x %u cells came with %zu values", grid.size[0], grid.size[1],
                               grid.size[2], grid.bytes.size());
  }
  ParameterNfo &record = *nfo;
  record.field.allocate(grid.size[0], grid.size[1], grid.size[2]);
  // A flat copy: it relies on the texels lying in the grid's own order, x running fastest.
  for (size_t i = 0; i < cells; ++i) {
    const uint8_t b = grid.bytes[i];
    record.field.voxels[i] = Cadmo::Math::v4b(b, b, b, b);
  }
  record.field_box = grid.box;
  // A field replaces the per-layer values (a setting may not hold both).
  record.key_values.clear();
  record.key_ratios.clear();
}

void FilamentSlicer::selectOverhangPoints(const NfoPtr &points)
{
  if (points.isNull()) {
    invalidPointer();
  }
  std::unique_ptr<InteractiveView> view = requireInteractiveView(application());
  // Tested after the view is obtained, because the message needs a view to appear in; without an
  // interactive view this is an error, not a message.
  if (points->overhang_points.empty()) {
    view->setMessage(translate("Slice at least once before doing this"));
    return;
  }
  if (!view->keepsEditingContext()) {
    view->editSupportPoints(points);
  }
}

// The brush number is the suffix of each setting read and of the one written: brush 2 reads
// "distance_density_crust_mm_2" and fills "infill_percentage_2". The grid is complete before it is
// stored, so a failing computation leaves the infill unchanged.
void FilamentSlicer::computeDistanceDensityField(int brush)
{
  const TreePtr scene = sceneOf(application());
  if (scene.isNull()) {
    return;
  }
  const std::string i = std::to_string(brush);
  const float crust = getFloat("distance_density_crust_mm_" + i);
  const float maximum = getFloat("distance_density_max_density_" + i);
  const bool xyOnly = getBool("distance_xy_only_" + i);
  const bool outside = getBool("distance_outside_" + i);
  // The same setting gives the base density and receives the field, so it must be read before
  // storing.
  const float base = getFloat("infill_percentage_" + i);
  const DensityGrid grid =
      requireComputation(fieldComputations().distance, "distance density")(scene, brush, crust, base, maximum, xyOnly,
                                                                           outside);
  storeDensityGrid("infill_percentage_" + i, grid);
}

void FilamentSlicer::computeCoverDensityField(int brush)
{
  const TreePtr scene = sceneOf(application());
  if (scene.isNull()) {
    return;
  }
  const std::string i = std::to_string(brush);
  const float crust = getFloat("cover_density_crust_mm_" + i);
  const float maximum = getFloat("cover_density_max_density_" + i);
  const float base = getFloat("infill_percentage_" + i);
  const float cover = getFloat("cover_thickness_mm_" + i);
  // Cover thickness goes before crust here; both are plain floats, so the compiler would not
  // notice a swap.
  const DensityGrid grid =
      requireComputation(fieldComputations().cover, "cover density")(scene, brush, cover, crust, base, maximum);
  storeDensityGrid("infill_percentage_" + i, grid);
}

void FilamentSlicer::optimizeFanSpeed()
{
  const TreePtr scene = sceneOf(application());
  if (scene.isNull()) {
    return;
  }
  const float minimum = getFloat("fan_speed_percent_opt_min");
  const float maximum = getFloat("fan_speed_percent_opt_max");
  const float angle = getFloat("fan_speed_percent_opt_overhang_angle");
  // The view itself is not used; the call only makes the action fail before the computation starts
  // when there is no interactive view.
  requireInteractiveView(application());
  const DensityGrid grid = requireComputation(fieldComputations().overhang, "overhang")(scene, minimum, maximum, angle);
  storeDensityGrid("fan_speed_percent", grid);
}

void FilamentSlicer::optimizeLayerHeights(const NfoPtr &layerHeight)
{
  std::unique_ptr<InteractiveView> view = requireInteractiveView(application());
  if (layerHeight.isNull()) {
    invalidPointer();
  }
  if (!view->keepsEditingContext()) {
    view->editPerLayer(layerHeight);
  }
  // Checked after the editor call, so this error can arise with the per-layer editor already open.
  if (layerHeight->optimizer.isNull()) {
    invalidPointer();
  }
  layerHeight->optimizer->setParameter(sceneOf(application()), layerHeight);
}

bool FilamentSlicer::canComputeDensityField(int brush) const
{
  // Returning first means that a brush without a registered infill setting raises the null-pointer
  // error only when there is a scene.
  if (sceneOf(application()).isNull()) {
    return false;
  }
  const NfoPtr density = findSettingData("infill_percentage_" + std::to_string(brush));
  if (density.isNull()) {
    invalidPointer();
  }
  // A setting without a visibility rule counts as shown.
  const bool shown = !density->visibility || density->visibility();
  return shown && !density->isField();
}

bool FilamentSlicer::canOptimizeFanSpeed() const
{
  // Without a scene the button is hidden (asking for its box would fail and
  // take the whole list of visible settings with it).
  const TreePtr scene = sceneOf(application());
  // The null test must stay on the left: it keeps computeBBox from being called without a scene.
  return !scene.isNull() && boxHasVolume(computeBBox(scene));
}

bool FilamentSlicer::canOptimizeLayerHeights(const NfoPtr &layerHeight) const
{
  // A null setting merely hides the button here, whereas optimizeLayerHeights treats it as an
  // error. Existing per-layer values hide it too.
  if (layerHeight.isNull() || !layerHeight->key_values.empty()) {
    return false;
  }
  // A view that is not interactive hides the button instead of failing.
  const std::unique_ptr<InteractiveView> view = interactiveView(application());
  return view != nullptr && boxHasVolume(view->sceneBox());
}
