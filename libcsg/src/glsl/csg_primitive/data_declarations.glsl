// ---- data code declarations ----
uniform int Id = 0;
uniform int Brush = 0;
uniform vec3 LightPos = vec3(0.0, 0.0, 1.0);
