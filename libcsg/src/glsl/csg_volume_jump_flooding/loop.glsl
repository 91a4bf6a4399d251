  for (int z = lo.z; z <= hi.z; z += s) {
    for (int y = lo.y; y <= hi.y; y += s) {
      for (int x = lo.x; x <= hi.x; x += s) {
        int v = imageLoad(u_JfaGridIn, x + y * X + z * X * Y).x;
        if (v > -1) {
          vec3 d = imageLoad(u_SrfPts, v).xyz - current;
