
// ---- fragment table --------------------------------------------------------
// Words 0 .. V*V-1: list heads, word x + y*V for pixel (x, y).
// Words V*V .. 2*V*V-1: heads of the primitive-information lists.
// Then records of three words: next, (depth << 1) | facing, data.
// Pointer 0 is the end of a list. A larger depth is nearer to the viewer.

#define MAX_DEPTH (uint(1<<24))
#define MAX_ITER 1024

uniform uint V;
layout(r32ui) coherent uniform uimageBuffer u_Records;
layout(binding = 0, offset = 0) uniform atomic_uint u_NumInserted;
uniform uint u_MaxFragments;
layout(r32ui) coherent uniform uimageBuffer u_Interrupted;

// Bits of the interrupt word: the pool ran out (or a key fell outside the
// grid); a list was too long (or too busy) to link a fragment in MAX_ITER
// steps.
#define INTERRUPT_RECORDS 1u
#define INTERRUPT_LIST 2u

// Takes a record from the pool; 0 (and the interrupt word set) when the pool
// is exhausted or the key lies outside the grid. Every request is counted.
uint allocateRecord(uvec2 key)
{
  uint cnt = atomicCounterIncrement(u_NumInserted);
  if (cnt >= u_MaxFragments || key.x >= V || key.y >= V) {
    imageAtomicOr(u_Interrupted, 0, INTERRUPT_RECORDS);
    return 0u;
  }
  return 2u * V * V + 3u * cnt;
}

// Links a fragment into the list of pixel key.xy, nearest first; at equal
// depth front-facing first, and after the records of the same word. Safe
// for concurrent insertions. Returns 1 when linked, 0 when it was dropped
// (the interrupt word is then set, so the pass reports the loss).
int insertFragment(uvec3 key, uint facing, uint data)
{
  uint word1 = (min(key.z, MAX_DEPTH - 1u) << 1) + facing;
  uint head = key.x + key.y * V;
  uint ptr = allocateRecord(key.xy);
  if (ptr == 0u) {
    return 0;
  }
  imageStore(u_Records, int(ptr + 1u), uvec4(word1));
  imageStore(u_Records, int(ptr + 2u), uvec4(data));
  memoryBarrier();
  // 'prev' names the next-slot to swap: the head word or a record's word 0.
  uint prev = head;
  uint cur = imageLoad(u_Records, int(head)).x;
  for (int iter = 0; iter < MAX_ITER; ++iter) {
    if (cur == 0u || word1 > imageLoad(u_Records, int(cur + 1u)).x) {
      imageStore(u_Records, int(ptr), uvec4(cur));
      memoryBarrier();
      uint res = imageAtomicCompSwap(u_Records, int(prev), cur, ptr);
      if (res == cur) {
        memoryBarrier();
        return 1;
      }
      // Another invocation changed the slot: try again from the same one.
      cur = res;
    } else {
      prev = cur;
      cur = imageLoad(u_Records, int(prev)).x;
    }
  }
  memoryBarrier();
  // Out of attempts: the fragment is lost, which the pass must report.
  imageAtomicOr(u_Interrupted, 0, INTERRUPT_LIST);
  return 0;
}
