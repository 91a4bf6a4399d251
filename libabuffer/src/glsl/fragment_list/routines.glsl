
// ---- list routines ---------------------------------------------------------

// Appends a fragment after record (or head word) 'last' and returns the new
// record, 0 on failure. Only the invocation that owns the list may append;
// the caller keeps the list sorted.
uint insertFragment_non_concurrent_list_at_the_end(uvec3 key, uint facing, uint data, uint last)
{
  uint word1 = (min(key.z, MAX_DEPTH - 1u) << 1) + facing;
  uint ptr = allocateRecord(key.xy);
  if (ptr == 0u) {
    return 0u;
  }
  imageStore(u_Records, int(ptr + 2u), uvec4(data));
  imageStore(u_Records, int(ptr + 1u), uvec4(word1));
  imageStore(u_Records, int(ptr), uvec4(0u));
  imageStore(u_Records, int(last), uvec4(ptr));
  return ptr;
}

// Pushes (id, data) onto the front of the primitive-information list of
// pixel key; 1 on success, 0 on failure. Safe for concurrent pushes.
int insertPrimitiveNfo(uvec2 key, uint id, uint data)
{
  uint ptr = allocateRecord(key);
  if (ptr == 0u) {
    return 0;
  }
  imageStore(u_Records, int(ptr + 2u), uvec4(data));
  imageStore(u_Records, int(ptr + 1u), uvec4(id));
  memoryBarrier();
  uint old = imageAtomicExchange(u_Records, int(V * V + key.x + key.y * V), ptr);
  imageStore(u_Records, int(ptr), uvec4(old));
  return 1;
}

// (record, data) of the newest primitive-information record of pixel key
// with identifier id_search, or (0, 0).
uvec2 locatePrimitiveNfo(uvec2 key, uint id_search)
{
  uint cur = imageLoad(u_Records, int(V * V + key.x + key.y * V)).x;
  while (cur != 0u) {
    if (imageLoad(u_Records, int(cur + 1u)).x == id_search) {
      return uvec2(cur, imageLoad(u_Records, int(cur + 2u)).x);
    }
    cur = imageLoad(u_Records, int(cur)).x;
  }
  return uvec2(0u, 0u);
}

// Walks the list of pixel ij of table T, nearest first, assigning the
// caller's variables depth, facing and data for each fragment:
//   uint d, f, w;
//   FORALL_FRAGMENTS(ij, d, f, w)
//     ...
//   FORALL_FRAGMENTS_END
// The macros declare _head, _cur and _df: one pair per scope.
#define FORALL_FRAGMENTS_TABLE(T, ij, depth, facing, data)                     \
  uint _head = (ij).x + (ij).y * V;                                            \
  uint _df;                                                                    \
  for (uint _cur = imageLoad(T, int(_head)).x; _cur > 0u;                      \
       _cur = imageLoad(T, int(_cur)).x) {                                     \
    _df = imageLoad(T, int(_cur + 1u)).x;                                      \
    depth = _df >> 1;                                                          \
    facing = _df & 1u;                                                         \
    data = imageLoad(T, int(_cur + 2u)).x;
#define FORALL_FRAGMENTS_TABLE_END(T) }
#define FORALL_FRAGMENTS(ij, depth, facing, data) FORALL_FRAGMENTS_TABLE(u_Records, ij, depth, facing, data)
#define FORALL_FRAGMENTS_END FORALL_FRAGMENTS_TABLE_END(u_Records)

// The colour bytes (bits 24-31, 16-23, 8-15) of a data word.
vec3 RGB(uint rgba)
{
  return vec3(float((rgba >> 24) & 255u), float((rgba >> 16) & 255u), float((rgba >> 8) & 255u)) / 255.0;
}

// The primitive identifier of a fragment data word (bits 0-15).
uint ID(uint rgba)
{
  return rgba & 0xFFFFu;
}
