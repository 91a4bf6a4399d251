// The GLSL library of the fragment table, shared by every program that reads
// or writes it: the table's constants and declarations (V, u_Records,
// u_NumInserted at atomic-counter binding 0, u_MaxFragments, u_Interrupted),
// the sorted concurrent insertion insertFragment, the append
// insertFragment_non_concurrent_list_at_the_end, the primitive-information
// lists (insertPrimitiveNfo, locatePrimitiveNfo), the walking macros
// FORALL_FRAGMENTS / FORALL_FRAGMENTS_TABLE and the data-word readers RGB and
// ID. Programs include it after their header.
#pragma once

#include <string>

// The library text (two stored pieces, joined).
std::string fragmentListLibrary();
