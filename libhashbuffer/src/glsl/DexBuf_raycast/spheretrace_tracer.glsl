const int maxIterationsSphereTracing = 2000000;

// The user's distance cut by the domain box; the user's function is not
// called farther than 1 unit outside the domain.
float distanceEstimatorClampedWithDomain(vec3 p)
{
  vec3 centre = (u_Domain[0] + u_Domain[1]) * 0.5;
  vec3 halfExtent = (u_Domain[1] - u_Domain[0]) * 0.5;
  float b = box(p, centre, halfExtent);
  return b < 1.0 ? max(b, distance(p)) : b;
}

void addSurfacePoint(vec3 point, uint facing, RayD ray)
{
  insertSurfacePoint(point, facing, ray);
}

// Traces the ray from ini to end; returns the distance reached. Outside
// progressive mode the trace runs backwards (from the far point), so its
// first surface point leaves the solid in view order; in progressive mode it
// stops after two surface points.
float sphereTracing(RayD ray, float ini, float end)
{
  uint facing = u_Progressive ? u_FlipOrient : 1u - u_FlipOrient;
  float total = ini;
  int count = 0;
  vec3 lastEntry = ray.origin + ini * ray.direction;
  bool inside = distanceEstimatorClampedWithDomain(lastEntry) <= 0.001;
  if (inside) {
    if (!u_Progressive) {
      addSurfacePoint(lastEntry, facing, ray);
      count += 1;
    }
    // In progressive mode an earlier pass inserted it.
    facing = 1u - facing;
  }
  for (int i = 0; i < maxIterationsSphereTracing; ++i) {
    float m = minDistanceSphereTracing;
    vec3 point = ray.origin + total * ray.direction;
    float d = distanceEstimatorClampedWithDomain(point);
    if (!inside && d < minDistanceSphereTracing) {
      addSurfacePoint(point, facing, ray);
      count += 1;
      facing = 1u - facing;
      inside = true;
      lastEntry = point;
      m = minIntersectionExitStep;
      if (u_Progressive && count > 1) {
        break;
      }
    } else if (inside && d >= minDistanceSphereTracing) {
      addSurfacePoint(point, facing, ray);
      count += 1;
      facing = 1u - facing;
      inside = false;
      if (u_Progressive && count > 1) {
        break;
      }
    }
    total += max(m, abs(d));
    if (total > end) {
      break;
    }
  }
  if (!u_Progressive && (count & 1) == 1) {
    // The end of the trace cut the solid open: close it at the last entry.
    addSurfacePoint(lastEntry, facing, ray);
    facing = 1u - facing;
  }
  return total;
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
  // The world box's entry and exit in the node's frame decide whether the
  // pixel is traced.
  mat4 toLocal = inverse(u_Model);
  vec3 entry = (toLocal * vec4(world.origin + worldT.x * world.direction, 1.0)).xyz;
  vec3 leave = (toLocal * vec4(world.origin + worldT.y * world.direction, 1.0)).xyz;
  float zmin = max(length(entry - g_Ray.origin), domainT.x);
  float zmax = min(length(leave - g_Ray.origin), domainT.y);
  if (zmin > zmax) {
    discard;
  }
  const float offset = minDistanceSphereTracing * 100.0;
  vec3 farPoint = (u_InvViewProjTransform * vec4(v_Pos.xy * u_ZFar, u_ZFar, u_ZFar)).xyz;
  float farLength = length(farPoint - g_Ray.origin);
  if (u_Progressive) {
    float start = -offset;
    float end = farLength + 2.0 * offset;
    uvec2 nfo = locatePrimitiveNfo(g_Ray.dexel, uint(u_PrimId));
    if (nfo.x != 0u) {
      start = uintBitsToFloat(nfo.y);
      // Finished by an earlier pass: the far end was reached.
      if (!(start < end)) {
        return;
      }
    }
    float reached = sphereTracing(g_Ray, start, end);
    // The distance reached is kept whatever it is, so that a trace that ended
    // at the far end is not run again.
    if (nfo.x != 0u) {
      imageStore(u_Records, int(nfo.x + 2u), uvec4(floatBitsToUint(reached)));
    } else {
      insertPrimitiveNfo(g_Ray.dexel, uint(u_PrimId), floatBitsToUint(reached));
    }
  } else {
    RayD back;
    back.origin = farPoint;
    back.direction = -normalize(farPoint - g_Ray.origin);
    back.dexel = g_Ray.dexel;
    sphereTracing(back, -offset, farLength + 2.0 * offset);
  }
}
