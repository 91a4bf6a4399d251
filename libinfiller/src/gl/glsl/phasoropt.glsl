#extension GL_ARB_shader_image_load_store : enable
// Aligns the phases of a phasor kernel set: one work group per cell, one
// invocation per kernel of the cell. A dispatch covers the cells of one parity
// class (twice the work group's coordinates plus u_Parity), no two of which
// are neighbours: no group reads a phase that another group of the same
// dispatch writes, so the phases do not depend on the order groups run in.
// Each invocation gathers its kernel's entry in the 27 neighbour cells into
// shared memory; then every kernel takes the phase of the sum of the
// neighbours' oscillations at its own position, weighted by how far their
// directions agree with its own. Positions are in cell units.
#define K 8
#define NFLOATS 8

layout(local_size_x = K, local_size_y = 1, local_size_z = 1) in;

layout(r32f) coherent uniform imageBuffer u_Kernels;
uniform int u_GridX;
uniform int u_GridY;
uniform int u_GridZ;
uniform ivec3 u_Parity; // 0 or 1 per axis

const float M_PI = 3.14159265358979323846;

shared float s_Table[27 * K * NFLOATS];

void main()
{
  ivec3 cell = 2 * ivec3(gl_WorkGroupID) + u_Parity;
  int kernel = int(gl_LocalInvocationID.x);
  ivec3 grid = ivec3(u_GridX, u_GridY, u_GridZ);
  for (int k = -1; k <= 1; ++k) {
    for (int j = -1; j <= 1; ++j) {
      for (int i = -1; i <= 1; ++i) {
        int slot = (i + 1) + 3 * (j + 1) + 9 * (k + 1);
        int entry = slot * K * NFLOATS + kernel * NFLOATS;
        ivec3 n = cell + ivec3(i, j, k);
        if (all(greaterThanEqual(n, ivec3(0))) && all(lessThan(n, grid))) {
          int at = ((n.x + grid.x * (n.y + grid.y * n.z)) * K + kernel) * NFLOATS;
          for (int f = 0; f < 3; ++f) {
            s_Table[entry + f] = imageLoad(u_Kernels, at + f).x + float(n[f]);
          }
          for (int f = 3; f < NFLOATS; ++f) {
            s_Table[entry + f] = imageLoad(u_Kernels, at + f).x;
          }
        } else {
          // Absent: no neighbour contributes from here.
          for (int f = 0; f < 3; ++f) {
            s_Table[entry + f] = -10.0;
          }
          for (int f = 3; f < NFLOATS; ++f) {
            s_Table[entry + f] = 0.0;
          }
        }
      }
    }
  }
  memoryBarrierShared();
  barrier();

  int own = 13 * K * NFLOATS + kernel * NFLOATS;
  vec3 kpos = vec3(s_Table[own], s_Table[own + 1], s_Table[own + 2]);
  vec3 kdir = vec3(s_Table[own + 5], s_Table[own + 6], s_Table[own + 7]);
  vec2 sum = vec2(0.0);
  for (int e = 0; e < 27 * K; ++e) {
    int b = e * NFLOATS;
    if (s_Table[b] > -10.0) {
      vec3 pos = vec3(s_Table[b], s_Table[b + 1], s_Table[b + 2]);
      vec3 dir = vec3(s_Table[b + 5], s_Table[b + 6], s_Table[b + 7]);
      float w = max(dot(kdir, dir), 0.0);
      float osc = s_Table[b + 3] * dot(kpos - pos, dir) * 2.0 * M_PI + s_Table[b + 4];
      sum += w * vec2(cos(osc), sin(osc));
    }
  }
  int at = ((cell.x + grid.x * (cell.y + grid.y * cell.z)) * K + kernel) * NFLOATS;
  imageStore(u_Kernels, at + 4, vec4(atan(sum.y, sum.x)));
}
