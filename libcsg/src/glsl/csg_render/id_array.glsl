// Id[k]: surfaces of CSG identifier k entered minus those left.
int Id[N];
// The region outside every brush (brushes are 0 to 255).
const int empty = 256;
