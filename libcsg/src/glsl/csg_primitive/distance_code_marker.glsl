// ---- distance code: float distance(vec3 p), optionally vec3 normal(vec3 p) ----
// explicit or implicit
