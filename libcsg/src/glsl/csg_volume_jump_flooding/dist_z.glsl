          float sqd = d.z * d.z;
