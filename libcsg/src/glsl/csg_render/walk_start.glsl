  uint fdepth, facing, fdata;
  FORALL_FRAGMENTS(key, fdepth, facing, fdata)
    uint id = CSGID(fdata);
    uint prim_id = PrimitiveID(fdata);
    if (fdepth + 128u < depth) {
      if (prev_inside != inside) {
        brush = min(inside, prev_inside);
        // ---- event
