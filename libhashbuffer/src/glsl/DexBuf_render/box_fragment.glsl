        mins = min(mins, uvec3(key.x, key.y, prev_depth));
        maxs = max(maxs, uvec3(key.x, key.y, prev_depth));
