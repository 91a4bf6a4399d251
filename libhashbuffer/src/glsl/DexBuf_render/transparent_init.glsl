  uint lastd = MAX_DEPTH + 256u;
  clr = vec4(0.0, 0.0, 0.0, 1.0);
