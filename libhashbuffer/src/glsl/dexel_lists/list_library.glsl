// Per-pixel dexel lists in one r32ui buffer of resX x resY pixels (R pixels):
// word p is the head of pixel p's fragment list, word R + p the head of its
// primitive-info list, and record k takes words 2R + 3k (next), 2R + 3k + 1
// (key) and 2R + 3k + 2 (data). 0 is the null reference. Fragment lists are
// sorted by decreasing key (depth * 2 + facing, depth on 24 bits, front to
// back); equal keys keep their order of arrival.

#define MAX_DEPTH (uint(1<<24))
#define MAX_ITER 1024

uniform uint u_ResX;
uniform uint u_ResY;
layout(r32ui) coherent uniform uimageBuffer u_Records;
// Counts every allocation attempt, the refused ones too.
layout(binding = 0, offset = 0) uniform atomic_uint u_NumInserted;
uniform uint u_MaxFragments;
// Word 0 becomes 1 when a record could not be stored: the pass is redone.
layout(r32ui) coherent uniform uimageBuffer u_Interrupted;

void interruptPass()
{
  imageStore(u_Interrupted, 0, uvec4(1u));
}

// Draws a record for pixel (x, y); 0 when refused (no room, or a pixel outside
// the grid), after raising the interrupt word.
uint allocateRecord(uvec2 pix)
{
  uint cnt = atomicCounterIncrement(u_NumInserted);
  if (cnt >= u_MaxFragments || pix.x >= u_ResX || pix.y >= u_ResY) {
    interruptPass();
    return 0u;
  }
  return 2u * u_ResX * u_ResY + cnt * 3u;
}

// key.xy: the pixel, key.z: the depth. 1 when linked; 0 when refused or when
// the list could not be walked within MAX_ITER steps (the pass is interrupted:
// a lost fragment would swap inside and outside along the pixel).
int insertFragment(uvec3 key, uint facing, uint data)
{
  uint k = key.z * 2u + facing;
  uint ptr = allocateRecord(key.xy);
  if (ptr == 0u) {
    return 0;
  }
  imageStore(u_Records, int(ptr + 1u), uvec4(k));
  imageStore(u_Records, int(ptr + 2u), uvec4(data));
  uint prev = key.x + key.y * u_ResX;
  uint cur = imageLoad(u_Records, int(prev)).x;
  for (int i = 0; i < MAX_ITER; ++i) {
    if (cur == 0u || k > imageLoad(u_Records, int(cur + 1u)).x) {
      imageStore(u_Records, int(ptr), uvec4(cur));
      memoryBarrier();
      uint found = imageAtomicCompSwap(u_Records, int(prev), cur, ptr);
      if (found == cur) {
        return 1;
      }
      cur = found;
    } else {
      prev = cur;
      cur = imageLoad(u_Records, int(cur)).x;
    }
  }
  interruptPass();
  return 0;
}

// Adds (id, data) to the front of the pixel's primitive-info list.
int insertPrimitiveNfo(uvec2 key, uint id, uint data)
{
  uint ptr = allocateRecord(key);
  if (ptr == 0u) {
    return 0;
  }
  imageStore(u_Records, int(ptr + 2u), uvec4(data));
  imageStore(u_Records, int(ptr + 1u), uvec4(id));
  uint head = u_ResX * u_ResY + key.x + key.y * u_ResX;
  uint previous = imageAtomicExchange(u_Records, int(head), ptr);
  imageStore(u_Records, int(ptr), uvec4(previous));
  return 1;
}

// (record, data) of the pixel's first primitive-info record of that id, or
// (0, 0).
uvec2 locatePrimitiveNfo(uvec2 key, uint id_search)
{
  uint cur = imageLoad(u_Records, int(u_ResX * u_ResY + key.x + key.y * u_ResX)).x;
  while (cur != 0u) {
    if (imageLoad(u_Records, int(cur + 1u)).x == id_search) {
      return uvec2(cur, imageLoad(u_Records, int(cur + 2u)).x);
    }
    cur = imageLoad(u_Records, int(cur)).x;
  }
  return uvec2(0u);
}

vec3 RGB(uint w)
{
  return vec3(float((w >> 24) & 255u), float((w >> 16) & 255u), float((w >> 8) & 255u)) / 255.0;
}

vec2 SHADE(uint w)
{
  return vec2(0.7 * float((w >> 16) & 255u) / 255.0, 0.2 * float((w >> 24) & 31u) / 32.0);
}

uint ID(uint w)
{
  return w & 0xFFFFu;
}
