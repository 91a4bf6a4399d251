  lo.xy = ivec2(vox.x - s >= 0 ? vox.x - s : vox.x, vox.y - s >= 0 ? vox.y - s : vox.y);
  hi.xy = min(vox.xy + ivec2(s), u_GridSize.xy - ivec2(1));
