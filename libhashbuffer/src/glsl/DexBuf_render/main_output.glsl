  gl_FragDepth = found ? 0.0 : 1.0;
  o_PixColor = clr;
}
