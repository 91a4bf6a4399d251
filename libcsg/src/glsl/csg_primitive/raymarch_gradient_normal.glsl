
// ---- gradient normal (implicit solids) ----
#define GRADIENT_NORMAL 1
