  imageStore(u_Box, 6 * _head + 0, uvec4(mins.x));
  imageStore(u_Box, 6 * _head + 1, uvec4(mins.y));
  imageStore(u_Box, 6 * _head + 2, uvec4(mins.z));
  imageStore(u_Box, 6 * _head + 3, uvec4(maxs.x));
  imageStore(u_Box, 6 * _head + 4, uvec4(maxs.y));
  imageStore(u_Box, 6 * _head + 5, uvec4(maxs.z));
  memoryBarrier();
