
// ---- resolve: solid intervals per brush ------------------------------------
in vec4 u_Pos;
out vec4 o_PixColor;
// The raw lists (read only); u_Records is the resolved output table.
layout(r32ui) coherent uniform uimageBuffer u_InputRecords;
// Primitive identifier -> CSG identifier (-1: none).
layout(r32i) coherent uniform iimageBuffer u_PrimIds2CSGIds;
// The grouping window as a fraction of the depth range.
uniform float FilterSize;

uint CSGID(uint data)
{
  return uint(imageLoad(u_PrimIds2CSGIds, int(ID(data))).x);
}

