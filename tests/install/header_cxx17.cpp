// The public header alone, compiled as strict C++17 (scripts/install-test).
#include <tessaryn_c.h>
