          float sqd = dot(d.xy, d.xy);
