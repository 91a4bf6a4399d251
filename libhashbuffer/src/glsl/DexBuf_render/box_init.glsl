  uvec3 mins = uvec3(1u << 24);
  uvec3 maxs = uvec3(0u);
