
// One in/out counter per CSG id.
int Id[N];

// The state of the counters: the smallest brush whose expression holds, or empty.
int evaluateCSG()
{
  if (u_ViewAll != 0) {
    for (int i = 0; i < N; ++i) {
      if (Id[i] > 0) {
        return 0;
      }
    }
    return empty;
  }
