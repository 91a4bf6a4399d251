// The scene language's GPU work: the GPU CSG engine's meshers (to_mesh,
// to_mesh_dual), density fields (cover_density_field, distance_density_field)
// and surface sampling (distribute, synthesize) handed to the Lua library
// while the engine's distance-field context exists.
#pragma once

// Installs the engine's mesher and field computations into the scene language.
void installSceneLanguageEngine();
// Removes them (the functions raise their "no OpenGL context" and "not
// available" errors again).
void removeSceneLanguageEngine();
