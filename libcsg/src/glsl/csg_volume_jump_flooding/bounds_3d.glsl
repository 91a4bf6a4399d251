  lo = ivec3(vox.x - s >= 0 ? vox.x - s : vox.x, vox.y - s >= 0 ? vox.y - s : vox.y,
             vox.z - s >= 0 ? vox.z - s : vox.z);
  hi = min(vox + ivec3(s), u_GridSize - ivec3(1));
