/* The C call alone, for the addon's overhead figure: evaluate_input on one value, N times,
 * through the public header, as the addon calls it. Prints nanoseconds per call. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "tessaryn_c.h"

static double now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: c_call VALUE ITERATIONS [once]\n");
        return 2;
    }
    const char* value = argv[1];
    long n = atol(argv[2]);
    uint64_t count = 0;
    CEvalResult* results = NULL;
    if (argc > 3) { /* one plain pass, for instruction counts */
        for (long i = 0; i < n; ++i) {
            evaluate_input(value, TESSARYN_INPUT_PARAMETER_VALUE, TESSARYN_ALL_RULES, false, &count,
                           &results);
            free_eval_result(results);
        }
        return 0;
    }
    for (long i = 0; i < n / 10; ++i) { /* warm-up */
        evaluate_input(value, TESSARYN_INPUT_PARAMETER_VALUE, TESSARYN_ALL_RULES, false, &count,
                       &results);
        free_eval_result(results);
    }
    double best = 1e18;
    for (int round = 0; round < 5; ++round) {
        double start = now_ns();
        for (long i = 0; i < n; ++i) {
            evaluate_input(value, TESSARYN_INPUT_PARAMETER_VALUE, TESSARYN_ALL_RULES, false, &count,
                           &results);
            free_eval_result(results);
        }
        double per = (now_ns() - start) / (double)n;
        if (per < best) best = per;
    }
    printf("%.1f\n", best);
    return 0;
}
