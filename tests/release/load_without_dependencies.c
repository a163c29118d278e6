/* Loads the release library into a C process that links nothing but the C runtime, and checks
 * that it answers and that none of the dependencies' shared libraries came along with it. */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tessaryn_c.h"

/* Opens the library given on the command line, finds two exports by name, runs one evaluation and
   then searches the process's memory map for unwanted names. The search comes last so that a
   library loaded during the call would show up too. The exit status is 2 for wrong usage, 1 for a
   failed check and 0 for success. */
typedef int32_t (*evaluate_input_fn)(const char *, uint64_t, uint64_t, bool, uint64_t *,
                                     CEvalResult **);
typedef int32_t (*free_fn)(void *);

static int maps_mention(const char *needle) {
    FILE *maps = fopen("/proc/self/maps", "r");
    char line[4096];
    int found = 0;
    if (maps == NULL) return 0;
    while (fgets(line, sizeof line, maps) != NULL) {
        if (strstr(line, needle) != NULL) found = 1;
    }
    fclose(maps);
    return found;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves the functions at once, so an unresolved symbol fails here and not in a
       later call. */
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    evaluate_input_fn evaluate = (evaluate_input_fn)dlsym(lib, "evaluate_input");
    free_fn release = (free_fn)dlsym(lib, "free_eval_result");
    if (evaluate == NULL || release == NULL) {
        fprintf(stderr, "missing exports\n");
        return 1;
    }
    /* Starts at a value other than the expected 0, so the check proves that the library wrote the
       count. */
    uint64_t count = 99;
    CEvalResult *results = NULL;
    if (evaluate("hello", 9, 1023, false, &count, &results) != 0 || count != 0) {
        fprintf(stderr, "evaluate_input did not answer as expected\n");
        return 1;
    }
    release(results);
    static const char *const forbidden[] = {"libstdc++", "libre2", "libspdlog", "libfmt",
                                            "libgcc_s", "libabsl"};
    for (size_t i = 0; i < sizeof forbidden / sizeof forbidden[0]; ++i) {
        if (maps_mention(forbidden[i])) {
            fprintf(stderr, "%s was loaded with the library\n", forbidden[i]);
            return 1;
        }
    }
    puts("ok");
    return 0;
}
