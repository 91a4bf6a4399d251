// The surface tolerance, and the step taken right after entering.
const float minDistanceSphereTracing = 0.001;
const float minIntersectionExitStep = 0.1;
