  o_PixColor = clr;
}
