// Declared for the shading conventions; not read.
uniform vec3 LightPos = vec3(0.0, 0.0, 1.0);
