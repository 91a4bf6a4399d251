  return empty;
}

// Appends the exit of the old region and the entry of the new one at the
// group of depth 'depth' (the exit one unit nearer). Every append is asked
// for, failed or not, so that the counter tells the room the pass needs.
void emitChange(uvec2 key, uint depth, int prev_inside, int inside, uint prev_data, inout uint last)
{
  if (prev_inside == inside) {
    return;
  }
  uint upper = prev_data & ~0xFFFFu;
  if (prev_inside != empty) {
    uint ptr = insertFragment_non_concurrent_list_at_the_end(uvec3(key, depth + 1u), 0u,
                                                             uint(prev_inside) | upper, last);
    if (ptr != 0u) {
      last = ptr;
    }
  }
  if (inside != empty) {
    uint ptr = insertFragment_non_concurrent_list_at_the_end(uvec3(key, depth), 1u, uint(inside) | upper, last);
    if (ptr != 0u) {
      last = ptr;
    }
  }
}

void main()
{
  if (gl_SampleMaskIn[0] == 0) {
    o_PixColor = vec4(1.0);
    return;
  }
  uvec2 key = uvec2((u_Pos.xy * 0.5 + 0.5) * float(V));
  for (int i = 0; i < N; ++i) {
    Id[i] = 0;
  }
  uint filter_sz = uint(FilterSize * float(MAX_DEPTH));
  uint depth = MAX_DEPTH + filter_sz + 1u;
  uint last = key.x + key.y * V;
  uint prev_data = 0u;
  int prev_inside = empty;
  int inside = empty;
  uint fdepth, facing, data;
  FORALL_FRAGMENTS_TABLE(u_InputRecords, key, fdepth, facing, data)
    if (fdepth + filter_sz < depth) {
      emitChange(key, depth, prev_inside, inside, prev_data, last);
      prev_inside = inside;
      prev_data = data;
      depth = fdepth;
    }
    uint id = CSGID(data);
    if (id < uint(N)) {
      Id[id] += facing == 1u ? 1 : -1;
    }
    inside = csg();
  FORALL_FRAGMENTS_TABLE_END(u_InputRecords)
  emitChange(key, depth, prev_inside, inside, prev_data, last);
  o_PixColor = vec4(0.0, 0.0, 0.0, 1.0);
}
