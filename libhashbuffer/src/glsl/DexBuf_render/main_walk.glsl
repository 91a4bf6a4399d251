  bool found = false;
  uint cur = imageLoad(u_Records, _head).x;
  uint numFragmentsSoFar = 1u;
  while (cur > 0u) {
    uint k = imageLoad(u_Records, int(cur + 1u)).x;
    uint depth = k >> 1;
    uint facing = k & 1u;
    uint data = imageLoad(u_Records, int(cur + 2u)).x;
    uint id = CSGID(data);
    // Unsigned depths: strictly more than the window behind the last event.
    if (depth + filterWindow < prev_depth) {
      inside = evaluateCSG();
      if (inside != prev_inside) {
        found = true;
        brush = min(inside, prev_inside);
