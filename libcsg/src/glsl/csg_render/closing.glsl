  }
  // ---- final
