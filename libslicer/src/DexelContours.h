// Contours of the dexel slicer: the edges of one slice chained into closed
// contours per brush (counter-clockwise around material, holes clockwise, the
// first point repeated as the last, one point per unit edge), with a short
// search that bridges broken chains. Points are pixel-corner indices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Cadmo/Memory/Array.h"

#include "DexelEdge.h"
#include "Slicer.h"

// What contouring one slice had to give up or mend.
struct ContourStats
{
  int32_t num_dropped = 0;        // contours that could not be closed
  int32_t max_dropped_length = 0; // the largest point count among them
  int32_t num_recovered = 0;      // broken chains bridged
};

// Chains the edges of slice 'slice' (emptying its set) into contours appended
// to contours[slice]. Contours start at the smallest edge left (DexelEdge
// order) and turn back, left, straight, right in that order at every corner.
// A chain that ends open is bridged by findBridgeChain (counted in
// num_recovered) or dropped. Slices may be built on several threads at once.
void buildSliceContours(int slice, DexelSliceEdges &sliceEdges,
                        Cadmo::Memory::Array::Array<std::vector<SliceContour>> &contours, ContourStats &stats);

// The shortest path over grid corners (unit cost per step, in any direction)
// from the end of 'last' to the nearest corner where an edge of 'brush' in
// 'edges' continues. On success 'chain' runs from 'last' itself to the step
// that reaches that corner. False once a corner costing more than 'maxCost'
// has been examined.
bool findBridgeChain(int maxCost, const DexelEdge &last, const DexelEdgeSet &edges, int brush,
                     std::vector<DexelEdge> &chain);

// Announces on the error stream each chain of the slice that was bridged,
// and appends the slice's warning lines (dropped contours, recovered chains)
// to 'warnings'.
void reportDexelSlice(int slice, const ContourStats &stats, std::string &warnings);

// Contours slice 'slice' and reports it (reportDexelSlice).
void contourDexelSlice(int slice, DexelSliceEdges &sliceEdges,
                       Cadmo::Memory::Array::Array<std::vector<SliceContour>> &contours, std::string &warnings);
