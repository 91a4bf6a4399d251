
// Sphere-traced distance: one ray per pixel of the clipped quad, traced with
// the user's distance estimate clamped to the domain box; every crossing of
// the surface goes into the pixel's fragment list.
// ---- tracer ----
// Nothing after the distance code calls the built-in distance(a, b), which
// the user's distance(vec3) hides.
const float minDistanceSphereTracing = 0.001;
const float minIntersectionExitStep = 0.1;
const int maxIterationsSphereTracing = 2000000;

vec3 g_Origin;
vec3 g_Direction;

// The distance clamped to the domain box.
float DE(vec3 p)
{
  vec3 ctr = (u_MinDomain + u_MaxDomain) * 0.5;
  vec3 ext = (u_MaxDomain - u_MinDomain) * 0.5;
  float db = box(p, ctr, ext);
  return db < 1.0 ? max(db, distance(p)) : db;
}

float sphereTrace(float ini, float end)
{
  uint facing = u_Progressive ? u_FlipOrient : 1u - u_FlipOrient;
  float t = ini;
  int counter = 0;
  vec3 lastEntry = g_Origin + ini * g_Direction;
  bool inside = DE(lastEntry) <= minDistanceSphereTracing;
  if (inside) {
    facing = 1u - facing;
    if (!u_Progressive) {
      insertSurfacePoint(lastEntry, facing);
      counter += 1;
      facing = 1u - facing;
    }
  }
  for (int i = 0; i < maxIterationsSphereTracing; ++i) {
    float stp = minDistanceSphereTracing;
    vec3 point = g_Origin + t * g_Direction;
    float d = DE(point);
    if (!inside && d < minDistanceSphereTracing) {
      insertSurfacePoint(point, facing);
      counter += 1;
      facing = 1u - facing;
      inside = true;
      lastEntry = point;
      stp = minIntersectionExitStep;
      if (u_Progressive && counter > 1) {
        break;
      }
    } else if (inside && d >= minDistanceSphereTracing) {
      insertSurfacePoint(point, facing);
      counter += 1;
      facing = 1u - facing;
      inside = false;
      if (u_Progressive && counter > 1) {
        break;
      }
    }
    t += max(stp, abs(d));
    if (t > end) {
      break;
    }
  }
  if (!u_Progressive && (counter & 1) == 1) {
    // The end of the trace cut the shape open: keep the list paired.
    insertSurfacePoint(lastEntry, facing);
    facing = 1u - facing;
  }
  return t;
}

void main()
{
  o_PixColor = vec4(1.0);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  g_Pixel = uvec2(gl_FragCoord.xy);
  vec3 nearPoint, farPoint;
  pixelRay(nearPoint, farPoint);
  const float offset = 100.0 * minDistanceSphereTracing;
  if (u_Progressive) {
    g_Origin = nearPoint;
    g_Direction = normalize(farPoint - nearPoint);
    float end = length(g_Origin - farPoint) + 2.0 * offset;
    float start = -offset;
    uvec2 nfo = locatePrimitiveNfo(g_Pixel, u_DrawId);
    if (nfo.x != 0u) {
      start = uintBitsToFloat(nfo.y);
      // Finished on an earlier draw.
      if (!(start < end)) {
        return;
      }
    }
    float t = sphereTrace(start, end);
    if (nfo.x != 0u) {
      imageStore(u_Records, int(nfo.x + 2u), uvec4(floatBitsToUint(t)));
    } else {
      insertPrimitiveNfo(g_Pixel, u_DrawId, floatBitsToUint(t));
    }
  } else {
    g_Origin = farPoint;
    g_Direction = -normalize(farPoint - nearPoint);
    sphereTrace(-offset, length(farPoint - nearPoint) + 2.0 * offset);
  }
}
