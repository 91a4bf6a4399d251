#define WITH_OPTION
