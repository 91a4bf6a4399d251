
// ---- render: the CSG evaluation along a pixel's raw list -------------------
in vec4 u_Pos;
out vec4 o_PixColor;
// Primitive identifier -> CSG identifier (-1: none).
layout(r32i) coherent uniform iimageBuffer u_PrimIds2CSGIds;
uniform float InnerDensity = 1.0;
uniform float InnerOpacity = 1.0;
uniform float InnerExponent = 1.5;
uniform vec3 InnerColor = vec3(0.5, 0.5, 0.5);
uniform vec3 BkgColor = vec3(1.0, 1.0, 1.0);
uniform vec3 u_Brush2Color[256];
uniform float Opacity = 0.4;
uniform float ZNear;
uniform float ZFar;
// Nonzero: every primitive counts as brush 0, whatever the expression.
uniform int u_ViewAll;
uniform mat4 u_InvViewProj;

uint CSGID(uint data)
{
  return uint(imageLoad(u_PrimIds2CSGIds, int(ID(data))).x);
}

uint PrimitiveID(uint data)
{
  return ID(data);
}

