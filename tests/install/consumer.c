/* A C program written against the installed library only: the header from the include
 * directory, the library by its link name. Built twice by scripts/install-test, once through
 * pkg-config and once through find_package(tessaryn_c CONFIG). */
#include <stdio.h>
#include <string.h>

#include <tessaryn_c.h>

static int fail(const char *what) {
    fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

int main(void) {
    if (get_cevalresult_size() != sizeof(CEvalResult)) return fail("record size differs");
    if (init() != 0) return fail("init failed");

    uint64_t count = 0;
    CEvalResult *results = NULL;
    if (evaluate_input("1' OR '1'='1' --", TESSARYN_INPUT_PARAMETER_VALUE,
                       TESSARYN_RULE_SQL_INJECTION, false, &count, &results) != 0)
        return fail("evaluate_input failed");
    if (count != 1 || results == NULL || results[0].rule_type != TESSARYN_RULE_SQL_INJECTION ||
        results[0].score != 90.0 || results[0].matches[0] == 0)
        return fail("the attack was not reported");
    printf("%s: sql-injection score %.0f, first id %s\n", TESSARYN_VERSION_STRING,
           results[0].score, (const char *)results[0].matches);
    free_eval_result(results);

    /* A failure and its message, through the last-error channel. */
    if (evaluate_input(NULL, TESSARYN_INPUT_PARAMETER_VALUE, TESSARYN_ALL_RULES, false, &count,
                       &results) != -1)
        return fail("a null input did not fail");
    char message[256], stack[65536];
    if (last_error_message(message, sizeof message, stack, sizeof stack) <= 0 ||
        strcmp(message, "assertion failed: !input.is_null()") != 0)
        return fail("no last error");

    SqliSinkResult *sink = NULL;
    if (check_sql_injection_query(34, 14, TESSARYN_DB_MYSQL,
                                  "SELECT * FROM users WHERE name = 'bob' OR '1'='1'", &sink) != 0 ||
        sink == NULL || sink->boundary_overrun_index != 38)
        return fail("the sink check did not report the break-out");
    free_check_query_sink_result(sink);
    puts("ok");
    return 0;
}
