
uint g_Out = 0u;
void put(uint v)
{
  imageStore(u_Out, int(g_Out), uvec4(v));
  ++g_Out;
}

// One invocation runs the case u_Case and writes its results in order.
void main()
{
  o_PixColor = vec4(0.0);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  uvec2 ij = uvec2((u_Pos.xy * 0.5 + 0.5) * float(V));
  if (u_Case == 0) {
    // The wrapper: N, the code slot, the option, a default, the key.
    put(uint(Id.length()));
    put(slotValue());
#ifdef WITH_OPTION
    put(1u);
#else
    put(0u);
#endif
    put(uint(u_Scale * 10.0));
    put(ij.x);
    put(ij.y);
  } else if (u_Case == 1) {
    // Sorted insertion into the list of pixel (1, 2), then its walk.
    uvec2 p = uvec2(1u, 2u);
    put(uint(insertFragment(uvec3(p, 500u), 0u, 7u)));
    put(uint(insertFragment(uvec3(p, 500u), 1u, 8u)));
    put(uint(insertFragment(uvec3(p, 500u), 0u, 9u)));
    put(uint(insertFragment(uvec3(p, 900u), 0u, 10u)));
    put(uint(insertFragment(uvec3(p, 100u), 1u, 11u)));
    put(uint(insertFragment(uvec3(p, MAX_DEPTH + 5u), 1u, 12u)));
    uint d, f, w;
    uint n = 0u;
    FORALL_FRAGMENTS(p, d, f, w)
      put(d);
      put(f);
      put(w);
      ++n;
    FORALL_FRAGMENTS_END
    put(n);
    // A key on the grid's right edge.
    put(uint(insertFragment(uvec3(V, 0u, 1u), 1u, 0u)));
  } else if (u_Case == 2) {
    // Appends at the end of pixel (3, 0)'s list at the capacity.
    uint a = insertFragment_non_concurrent_list_at_the_end(uvec3(3u, 0u, 40u), 1u, 5u, 3u);
    put(a);
    put(insertFragment_non_concurrent_list_at_the_end(uvec3(3u, 0u, 30u), 0u, 6u, a));
    put(uint(insertPrimitiveNfo(uvec2(3u, 0u), 9u, 9u)));
  } else if (u_Case == 3) {
    // Primitive information of pixel (2, 3).
    uvec2 p = uvec2(2u, 3u);
    put(uint(insertPrimitiveNfo(p, 3u, 30u)));
    put(uint(insertPrimitiveNfo(p, 5u, 50u)));
    uvec2 r = locatePrimitiveNfo(p, 3u);
    put(r.x);
    put(r.y);
    r = locatePrimitiveNfo(p, 5u);
    put(r.x);
    put(r.y);
    r = locatePrimitiveNfo(p, 4u);
    put(r.x);
    put(r.y);
    r = locatePrimitiveNfo(uvec2(0u, 0u), 3u);
    put(r.x);
    put(r.y);
    put(imageLoad(u_Records, int(p.x + p.y * V)).x);
  } else if (u_Case == 4) {
    // The data-word readers and the walk of a named table.
    vec3 c = RGB(0xFF804000u);
    put(uint(round(c.r * 255.0)));
    put(uint(round(c.g * 255.0)));
    put(uint(round(c.b * 255.0)));
    put(ID(0x12345678u));
    uint d, f, w;
    uint n = 0u;
    FORALL_FRAGMENTS_TABLE(u_Records, uvec2(1u, 2u), d, f, w)
      n += w;
    FORALL_FRAGMENTS_TABLE_END(u_Records)
    put(n);
  } else if (u_Case == 5) {
    // A list that never ends (its record points to itself): the insertion
    // gives up after MAX_ITER steps and reports the loss.
    uvec2 p = uvec2(0u, 1u);
    put(uint(insertFragment(uvec3(p, 1000u), 1u, 1u)));
    uint head = imageLoad(u_Records, int(p.x + p.y * V)).x;
    imageStore(u_Records, int(head), uvec4(head));
    memoryBarrier();
    put(imageLoad(u_Interrupted, 0).x);
    put(uint(insertFragment(uvec3(p, 10u), 0u, 2u)));
  }
}
