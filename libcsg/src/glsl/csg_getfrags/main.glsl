
// ---- every fragment as a point of the view box -----------------------------
// x and y are those of the pixel's lower corner.
in vec4 u_Pos;
out vec4 o_PixColor;
layout(r32f) coherent uniform imageBuffer u_Destination;
uniform float u_XMin;
uniform float u_YMin;
uniform float u_ZMin;
uniform float u_XMax;
uniform float u_YMax;
uniform float u_ZMax;
uniform int u_ZRes;
uniform uint u_MaxNumFrags;
uniform mat4 u_Transform;
layout(binding = 1, offset = 0) uniform atomic_uint u_NumFrags;

void main()
{
  o_PixColor = vec4(1.0);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  uvec2 key = uvec2(u_Pos.xy * float(V));
  uint fdepth, facing, data;
  FORALL_FRAGMENTS(key, fdepth, facing, data)
    float t = 1.0 - float(fdepth) / float(MAX_DEPTH - 1u);
    uint k = atomicCounterIncrement(u_NumFrags);
    if (k < u_MaxNumFrags) {
      vec3 p = vec3(u_XMin + (u_XMax - u_XMin) * float(key.x) / float(V),
                    u_YMin + (u_YMax - u_YMin) * float(key.y) / float(V),
                    u_ZMin + (u_ZMax - u_ZMin) * t);
      p = (u_Transform * vec4(p, 1.0)).xyz;
      imageStore(u_Destination, int(3u * k), vec4(p.x));
      imageStore(u_Destination, int(3u * k + 1u), vec4(p.y));
      imageStore(u_Destination, int(3u * k + 2u), vec4(p.z));
    }
  FORALL_FRAGMENTS_END
}
