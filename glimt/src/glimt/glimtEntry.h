/* The records of the generated glimt catalogue, shared by the generated C code
 * and the loader: one entry per entry point, one extension record per plugin
 * class, and the routine behind every trigger stub. */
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

/* What the trigger stubs of one extension share: its name, its two result
 * lines (without line end; the failure line is also the message-box text) and
 * the factory of its plugin class (a new required glimt::glimtPlugin). */
typedef struct glimtExtension
{
  const char *name;
  const char *okLine;   /* "[ OK ] <name> (required)" */
  const char *failLine; /* "[FAIL] <name> (required)" */
  void *(*make)(void);
} glimtExtension;

/* The logic of every trigger stub. A stub passes its own plugin slot (null
 * until its first run), its extension, its loading line, its entry point's
 * pointer and its own address; when this returns, the extension is usable and
 * the stub forwards through the pointer. Writes the loading line on every run;
 * on the first run creates, registers (linking to the root of the name) and
 * marks a required plugin; then writes the result line, and when the extension
 * is unusable shows the fatal message and ends the process with exit code -1.
 * An exception of the registration leaves the slot empty and reaches the
 * stub's caller. */
void glimt_trigger(void **plugin, const glimtExtension *extension, const char *loadingLine, glimtProc *pointer,
                   glimtProc stub);

#ifdef __cplusplus
}
#endif
