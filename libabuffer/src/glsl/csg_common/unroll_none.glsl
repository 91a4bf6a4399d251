#pragma optionNV(unroll none)
