  return empty;
}
