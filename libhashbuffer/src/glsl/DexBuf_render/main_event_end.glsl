      }
      prev_data = data;
      prev_inside = inside;
      prev_depth = depth;
    }
    // Negative ids read as large unsigned numbers and are skipped.
    if (id < uint(N)) {
      Id[id] += (facing == 1u) ? 1 : -1;
    }
    cur = imageLoad(u_Records, int(cur)).x;
    numFragmentsSoFar += 1u;
