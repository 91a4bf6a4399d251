// Records shared with the host, in 32-bit cells of texture buffers.
// A centroid: position (3 floats, unit frame), unit normal (3), distance (1).
const int CentroidsNumEntries = 7;
// An accumulator: position sums (3, fixed point), point count (1), sums of
// squares (3) and of cross products (3) of the offsets from the previous
// position (fixed point), largest offset length (1, fixed point).
const int AccumCenterNumEntries = 11;
// Fixed point: a value v is stored as int(v * 2^BinaryShift), truncated.
const int BinaryShift = 16;
const float FixedPointOne = float(1 << BinaryShift);
// Points a centroid sums in one iteration: their position sums (each below
// 1.0 in fixed point) stay below 2^31.
const int MaxSummedPoints = 32767;
