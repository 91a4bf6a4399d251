// A pixel's ray: origin and unit direction, and the dexel it writes to.
struct RayD
{
  vec3 origin;
  vec3 direction;
  uvec2 dexel;
};

// The local ray of this pixel (the node's frame), set by startRays.
RayD g_Ray;
