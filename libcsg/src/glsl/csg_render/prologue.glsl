
// The region of the current counters.
int csg()
{
  if (u_ViewAll != 0) {
    for (int i = 0; i < N; ++i) {
      if (Id[i] > 0) {
        return 0;
      }
    }
    return empty;
  }
