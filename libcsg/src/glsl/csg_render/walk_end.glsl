      }
      prev_inside = inside;
      depth = fdepth;
    }
    if (id < uint(N)) {
      Id[id] += facing == 1u ? 1 : -1;
    }
    inside = csg();
    id_prev = id;
    prim_id_prev = prim_id;
    data = fdata;
  FORALL_FRAGMENTS_END
  if (prev_inside != inside) {
    brush = min(inside, prev_inside);
    // ---- event
