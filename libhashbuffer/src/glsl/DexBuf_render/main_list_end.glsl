  }
  if (cur == 0u) {
    inside = evaluateCSG();
    if (IsLastStep && inside != prev_inside) {
      // A one-pass loop: a break in the inserted code leaves it.
      for (int once = 0; once < 1; ++once) {
        found = true;
        brush = min(inside, prev_inside);
