/* The record of one entry point of the glimt catalogue, shared by the
 * generated C tables and the loader, and the hook of the trigger stubs. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Any function pointer; entries keep the typed pointers behind this type. */
typedef void (*glimtProc)(void);

typedef struct glimtEntry
{
  const char *name; /* the entry point's registry name */
  glimtProc *slot;  /* its function pointer, through which everybody calls it */
  glimtProc stub;   /* its trigger stub, the pointer's initial value */
} glimtEntry;

/* Called by the trigger stub of entry 'entry' of catalogue class 'cls' before
 * it calls through the entry's pointer: loads the class (once) and returns
 * when the extension is usable; ends the process otherwise. */
void glimt_trigger(int cls, int entry);

#ifdef __cplusplus
}
#endif
