// The slicer service's density and fan-speed field computations: the GPU CSG
// engine's cover, distance and overhang fields handed to the service's
// buttons while the engine's distance-field context exists.
#pragma once

// Installs the engine's three computations as the service's.
void installDensityFieldComputations();
// Removes them (the buttons report them unavailable again).
void removeDensityFieldComputations();
