
// ---- tracer ----
#define INFINITY 1e6

// Walks the grid from max(tmin, restart) to the domain's far side; returns
// 1e6 when done, else the distance along the ray where a later draw resumes.
float trace(float restart, float tmin, float tmax)
{
  uint facing = u_FlipOrient;
  float t0 = max(tmin, restart);
  vec3 p = g_Origin + t0 * g_Direction;
  bool inside = false;
  bool done = false;

  vec3 extent = u_MaxDomain - u_MinDomain;
  vec3 vs = extent / u_VoxelRes;
  vec3 dir = normalize(g_Direction / (vs / max(vs.x, max(vs.y, vs.z))));
  vec3 pos = (p - u_MinDomain) * u_VoxelRes / extent;
  vec3 cell = floor(pos);
  vec3 delta = 1.0 / abs(dir);
  vec3 stp = sign(dir);
  vec3 side = (sign(dir) * (cell - pos) + (sign(dir) * 0.5 + 0.5)) * delta;
  for (int a = 0; a < 3; ++a) {
    if (dir[a] == 0.0) {
      side[a] = INFINITY;
      delta[a] = 0.0;
      stp[a] = 0.0;
    }
  }

  vec3 pin = pos;
  float vin = value(pin);
  if (vin < u_SolidThreshold) {
    if (restart == 0.0) {
      insertSurfacePoint(voxelToDomain(pin), facing);
    }
    facing = 1u - facing;
    inside = true;
  }

  // A whole walk crosses at most the sum of the resolutions plus 3 cells.
  int limit = u_Progressive ? 8 : int(u_VoxelRes.x + u_VoxelRes.y + u_VoxelRes.z) + 3;
  for (int it = 0; it < limit && !done; ++it) {
    int c;
    if (side.x < side.y && side.x <= side.z) {
      c = 0;
    } else if (side.y < side.z && side.y <= side.x) {
      c = 1;
    } else if (side.z < side.x && side.z <= side.y) {
      c = 2;
    } else {
      // Ties all round: the first axis that moves.
      c = stp.x != 0.0 ? 0 : (stp.y != 0.0 ? 1 : 2);
    }
    vec3 pout = pos + side[c] * dir;
    float vout = value(pout);
    bool leaving = vin < u_SolidThreshold && u_SolidThreshold <= vout;
    bool entering = vin >= u_SolidThreshold && u_SolidThreshold > vout;
    if (leaving || entering) {
      vec3 l = leaving ? pout : pin;
      vec3 r = leaving ? pin : pout;
      for (int b = 0; b < 10; ++b) {
        vec3 m = (l + r) * 0.5;
        if (value(m) >= u_SolidThreshold) {
          l = m;
        } else {
          r = m;
        }
      }
      insertSurfacePoint(voxelToDomain(l), facing);
      facing = 1u - facing;
      inside = !inside;
    }
    pin = pout;
    vin = vout;
    side[c] += delta[c];
    cell[c] += stp[c];
    for (int a = 0; a < 3; ++a) {
      if ((cell[a] < 0.0 && stp[a] < 0.0) || (cell[a] >= u_VoxelRes[a] && stp[a] > 0.0)) {
        done = true;
      }
    }
  }
  if (done) {
    if (inside) {
      // The solid reaches the domain's far side: close it there.
      insertSurfacePoint(g_Origin + tmax * g_Direction, facing);
    }
    return INFINITY;
  }
  return dot(voxelToDomain(pin) - g_Origin, g_Direction);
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
  g_Origin = nearPoint;
  g_Direction = normalize(farPoint - nearPoint);

  // Slab test against the domain box.
  vec3 inv = 1.0 / g_Direction;
  float tmin = ((inv.x < 0.0 ? u_MaxDomain.x : u_MinDomain.x) - g_Origin.x) * inv.x;
  float tmax = ((inv.x < 0.0 ? u_MinDomain.x : u_MaxDomain.x) - g_Origin.x) * inv.x;
  for (int a = 1; a < 3; ++a) {
    float lo = ((inv[a] < 0.0 ? u_MaxDomain[a] : u_MinDomain[a]) - g_Origin[a]) * inv[a];
    float hi = ((inv[a] < 0.0 ? u_MinDomain[a] : u_MaxDomain[a]) - g_Origin[a]) * inv[a];
    if (tmin > hi || lo > tmax) {
      tmin = 1.0;
      tmax = 0.0;
      break;
    }
    tmin = max(tmin, lo);
    tmax = min(tmax, hi);
  }
  if (tmin > tmax + 0.5) {
    discard;
  }

  float restart = 0.0;
  uvec2 nfo = uvec2(0u);
  if (u_Progressive) {
    nfo = locatePrimitiveNfo(g_Pixel, u_DrawId);
    if (nfo.x != 0u) {
      restart = uintBitsToFloat(nfo.y);
    }
  }
  if (restart < tmax) {
    float reached = trace(restart, tmin, tmax);
    if (u_Progressive) {
      if (nfo.x != 0u) {
        imageStore(u_Records, int(nfo.x + 2u), uvec4(floatBitsToUint(reached)));
      } else {
        insertPrimitiveNfo(g_Pixel, u_DrawId, floatBitsToUint(reached));
      }
    }
  }
}
