// Per pixel six words: minimum column, row and depth, then the maxima.
layout(r32ui) coherent uniform uimageBuffer u_Box;
