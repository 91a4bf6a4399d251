// Inserts the point, then flips the caller's facing: records alternate
// entering and leaving along the ray.
void addSurfacePoint(vec3 point, inout uint facing, RayD ray)
{
  insertSurfacePoint(point, facing, ray);
  facing = 1u - facing;
}

#define INFINITY 1e6

// Walks the grid cell by cell (3D DDA) from max(zmin, restart) to the far side
// of the domain; returns INFINITY when the walk is done, else the distance
// along the ray of its last sample, where a later progressive pass resumes.
float voxelTracing(RayD ray, float restart, vec2 zrange)
{
  uint facing = u_FlipOrient;
  float threshold = u_SolidThreshold;
  vec3 dmin = u_Domain[0];
  vec3 extent = u_Domain[1] - u_Domain[0];
  float t = max(zrange.x, restart);
  vec3 p = ray.origin + t * ray.direction;

  // The direction in cell units.
  vec3 c = extent / u_VoxelRes;
  vec3 ratios = c / max(c.x, max(c.y, c.z));
  vec3 dir = normalize(ray.direction / ratios);

  vec3 start = (p - dmin) * u_VoxelRes / extent;
  ivec3 cell = ivec3(floor(start));
  vec3 delta = 1.0 / abs(dir);
  ivec3 stp = ivec3(sign(dir));
  vec3 side = (sign(dir) * (vec3(cell) - start) + sign(dir) * 0.5 + 0.5) * delta;
  for (int a = 0; a < 3; ++a) {
    if (dir[a] == 0.0) {
      side[a] = INFINITY;
      delta[a] = 0.0;
      stp[a] = 0;
    }
  }

  vec3 pin = start;
  float vin = volume((pin + 0.5) / u_VoxelRes);
  bool inside = false;
  if (vin < threshold) {
    if (restart == 0.0) {
      addSurfacePoint(dmin + extent * pin / u_VoxelRes, facing, ray);
    } else {
      // An earlier pass inserted the entry.
      facing = 1u - facing;
    }
    inside = true;
  }

  // A whole walk crosses at most the sum of the counts plus 3 cells.
  int budget = u_Progressive ? 8 : int(u_VoxelRes.x + u_VoxelRes.y + u_VoxelRes.z) + 3;
  bool done = false;
  int steps = 0;
  while (!done && steps++ < budget) {
    int axis;
    if (side.x < side.y && side.x <= side.z) {
      axis = 0;
    } else if (side.y < side.z && side.y <= side.x) {
      axis = 1;
    } else if (side.z < side.x && side.z <= side.y) {
      axis = 2;
    } else {
      // A tie of all three (the ray through a cell corner): the first axis
      // that moves, so that the walk goes on.
      axis = stp.x != 0 ? 0 : (stp.y != 0 ? 1 : 2);
    }
    vec3 pout = start + side[axis] * dir;
    float vout = volume((pout + 0.5) / u_VoxelRes);
    bool leaving = vin < threshold && vout >= threshold;
    bool entering = vin >= threshold && vout < threshold;
    if (leaving || entering) {
      vec3 outer = leaving ? pout : pin;
      vec3 inner = leaving ? pin : pout;
      for (int b = 0; b < 10; ++b) {
        vec3 m = (outer + inner) * 0.5;
        if (volume((m + 0.5) / u_VoxelRes) >= threshold) {
          outer = m;
        } else {
          inner = m;
        }
      }
      addSurfacePoint(dmin + extent * outer / u_VoxelRes, facing, ray);
      inside = !inside;
    }
    pin = pout;
    vin = vout;
    side[axis] += delta[axis];
    cell[axis] += stp[axis];
    for (int a = 0; a < 3; ++a) {
      if ((stp[a] < 0 && cell[a] < 0) || (stp[a] > 0 && float(cell[a]) >= u_VoxelRes[a])) {
        done = true;
      }
    }
  }
  if (done) {
    if (inside) {
      // The domain's exit closes the open interval.
      addSurfacePoint(ray.origin + zrange.y * ray.direction, facing, ray);
    }
    return INFINITY;
  }
  return dot(dmin + extent * pin / u_VoxelRes - ray.origin, ray.direction);
}

void main()
{
  o_PixColor = vec4(1.0);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  RayD world;
  vec2 worldT, domainT;
  if (!startRays(world, worldT, domainT)) {
    discard;
  }
  float restart = 0.0;
  uvec2 nfo = uvec2(0u);
  if (u_Progressive) {
    nfo = locatePrimitiveNfo(g_Ray.dexel, uint(u_PrimId));
    if (nfo.x != 0u) {
      restart = uintBitsToFloat(nfo.y);
    }
  }
  if (restart < domainT.y) {
    float reached = voxelTracing(g_Ray, restart, domainT);
    if (u_Progressive) {
      if (nfo.x != 0u) {
        imageStore(u_Records, int(nfo.x + 2u), uvec4(floatBitsToUint(reached)));
      } else {
        insertPrimitiveNfo(g_Ray.dexel, uint(u_PrimId), floatBitsToUint(reached));
      }
    }
  }
}
