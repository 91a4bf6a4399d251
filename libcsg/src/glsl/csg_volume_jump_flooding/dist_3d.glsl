          float sqd = dot(d, d);
