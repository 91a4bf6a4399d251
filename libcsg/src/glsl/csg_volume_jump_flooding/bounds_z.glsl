  lo.z = vox.z - s >= 0 ? vox.z - s : vox.z;
  hi.z = min(vox.z + s, Z - 1);
