// Common declarations of the cellular infill program. Every infill kind adds a
// function 'vec4 cellular(vec3 world)' giving the colour of the cell that the
// world point (mm) belongs to; pixels of different colours lie in different
// cells.
out vec4 o_PixColor;

vec4 tex2D(sampler2D t, vec2 uv)
{
  return textureLod(t, uv, 0.0);
}

uniform vec2 u_GridSize;  // pixels of the picture
uniform vec3 u_WorldTrl;  // world point (mm) of the picture's corner, z of the layer
uniform vec3 u_WorldScl;  // world size (mm) of the picture
uniform vec2 u_Dir;
uniform float u_Phase;

// A setting handed to the program: its texture, its encoding
// (0 constant, 1 per-layer, 2 field), the range its bytes decode to, and the
// map from world millimetres to texture coordinates.
uniform sampler2D u_Density;
uniform int u_Density_type;
uniform vec2 u_Density_min_max;
uniform vec3 u_Density_trl;
uniform vec3 u_Density_scl;

uniform float u_Nozzle_diameter;
uniform float u_Layer_height;

// A 64^3 field is stored as a 512 x 512 mosaic of 8 x 8 slices.
vec2 tex3d_to_tex2d(vec3 uvw)
{
  float fz = uvw.z * 64.0;
  float iz = floor(fz);
  float column = mod(iz, 8.0);
  float row = floor(iz / 8.0);
  return vec2((uvw.x + column) * 64.0 / 512.0, (uvw.y + row) * 64.0 / 512.0);
}

vec4 tex3d_tex2d_lookup(sampler2D t, vec3 uvw)
{
  uvw = clamp(uvw, vec3(0.5 / 64.0), vec3(1.0 - 0.5 / 64.0));
  float fz = uvw.z * 64.0 - 0.5;
  float i0 = floor(fz);
  float i1 = min(i0 + 1.0, 63.0);
  float f = fz - i0;
  vec4 lower = tex2D(t, tex3d_to_tex2d(vec3(uvw.xy, (i0 + 0.5) / 64.0)));
  vec4 upper = tex2D(t, tex3d_to_tex2d(vec3(uvw.xy, (i1 + 0.5) / 64.0)));
  return lower * (1.0 - f) + upper * f;
}

vec3 world2field(vec3 w, vec3 trl, vec3 scl)
{
  return (w - trl) * scl;
}

vec4 parameter_lookup(sampler2D t, int type, vec2 min_max, vec3 trl, vec3 scl, vec3 world)
{
  if (type == 2) {
    return vec4(min_max.x) + tex3d_tex2d_lookup(t, world2field(world, trl, scl)) * (min_max.y - min_max.x);
  } else if (type == 1) {
    vec3 uvw = world2field(world, trl, scl);
    float u = clamp(uvw.z, 0.5 / 1024.0, 1.0 - 0.5 / 1024.0);
    return vec4(min_max.x) + tex2D(t, vec2(u, 0.5)) * (min_max.y - min_max.x);
  }
  return vec4(min_max.x);
}

float density(vec3 p)
{
  return parameter_lookup(u_Density, u_Density_type, u_Density_min_max, u_Density_trl, u_Density_scl, p).x;
}

float nozzle_diameter()
{
  return u_Nozzle_diameter;
}

float layer_height()
{
  return u_Layer_height;
}

// ============================================================================
// The infill kind's cell function follows.
// ============================================================================
