/* The public header alone, compiled as strict C11 (scripts/install-test). */
#include <tessaryn_c.h>
