/*
 * Connects the field computations to the slicer service as three callbacks. Each one lets the
 * computation fill a local voxel grid and its box, then converts both into the service's own grid
 * type. The lambdas capture nothing, so they stay valid after the installing function returns.
 */
#include "DensityFieldComputations.h"

#include "DensityFields.h"
#include "FilamentSlicer.h"

namespace {

using DensityGrid = FilamentSlicer::DensityGrid;

// Copies the voxels, so the result does not depend on the grid's memory. The size_t cast comes
// first to make the whole product size_t: 2000 x 2000 x 2000 is 8,000,000,000, more than 32 bits
// hold.
DensityGrid toDensityGrid(const VoxelGrid &grid, const FilamentSlicer::Box &box)
{
  DensityGrid out;
  out.size[0] = grid.width;
  out.size[1] = grid.height;
  out.size[2] = grid.depth;
  out.bytes.assign(grid.data, grid.data + size_t(grid.width) * grid.height * grid.depth);
  out.box = box;
  return out;
}

} // namespace

void installDensityFieldComputations()
{
  FilamentSlicer::FieldComputations computations;
  computations.distance = [](const FilamentSlicer::TreePtr &scene, int brush, float crust, float base, float maximum,
                             bool xyOnly, bool outside) {
    VoxelGrid grid;
    FilamentSlicer::Box box;
    distanceDensityField(scene, brush, crust, base, maximum, xyOnly, outside, grid, box);
    return toDensityGrid(grid, box);
  };
  computations.cover = [](const FilamentSlicer::TreePtr &scene, int brush, float cover, float crust, float base,
                          float maximum) {
    VoxelGrid grid;
    FilamentSlicer::Box box;
    coverDensityField(scene, brush, cover, crust, base, maximum, grid, box);
    return toDensityGrid(grid, box);
  };
  computations.overhang = [](const FilamentSlicer::TreePtr &scene, float minimum, float maximum, float angle) {
    VoxelGrid grid;
    FilamentSlicer::Box box;
    overhangField(scene, minimum, maximum, angle, grid, box);
    return toDensityGrid(grid, box);
  };
  FilamentSlicer::setFieldComputations(std::move(computations));
}

// Hands over a default-constructed set, in which none of the three callbacks has been assigned.
void removeDensityFieldComputations() { FilamentSlicer::setFieldComputations(FilamentSlicer::FieldComputations()); }
