/*
 * libtessaryn_c: request-data analysis for an application-security agent.
 *
 * The one public interface of the library. Every function below is exported with C linkage; no
 * other symbol is visible. Strings are NUL-terminated UTF-8. Every array, buffer or record handed
 * out by the library is released by the host through free_eval_result, free_batch_result or
 * free_check_query_sink_result (one and the same function).
 *
 * Failures never cross this boundary: a framed export returns its failure value (-1, or false for
 * the boolean checks) and leaves a message for the calling thread, fetched with
 * last_error_message.
 */
#ifndef TESSARYN_C_H
#define TESSARYN_C_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The version of this interface and of the library built from it. This is the one place the
 * version is written: the build reads it from here. */
#define TESSARYN_VERSION_MAJOR 1
#define TESSARYN_VERSION_MINOR 1
#define TESSARYN_VERSION_PATCH 2
#define TESSARYN_VERSION_STRING "1.1.2"

#if defined(_WIN32)
#define TESSARYN_API __declspec(dllexport)
#else
#define TESSARYN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Rule values: single bits, combined into a rules mask (valid masks are 1 to 1023). */
enum {
    TESSARYN_RULE_UNSAFE_FILE_UPLOAD = 1,
    TESSARYN_RULE_PATH_TRAVERSAL = 2,
    TESSARYN_RULE_REFLECTED_XSS = 4,
    TESSARYN_RULE_SQL_INJECTION = 8,
    TESSARYN_RULE_CMD_INJECTION = 16,
    TESSARYN_RULE_NOSQL_INJECTION_MONGO = 32,
    TESSARYN_RULE_BOT_BLOCKER = 64,
    TESSARYN_RULE_SSJS_INJECTION = 128,
    TESSARYN_RULE_METHOD_TAMPERING = 256,
    TESSARYN_RULE_PROTOTYPE_POLLUTION = 512,
    TESSARYN_ALL_RULES = 1023
};

/* Where an input value came from in the request. */
enum {
    TESSARYN_INPUT_COOKIE_NAME = 1,
    TESSARYN_INPUT_COOKIE_VALUE = 2,
    TESSARYN_INPUT_HEADER_KEY = 3,
    TESSARYN_INPUT_HEADER_VALUE = 4,
    TESSARYN_INPUT_JSON_KEY = 5,
    TESSARYN_INPUT_JSON_VALUE = 6,
    TESSARYN_INPUT_METHOD = 7,
    TESSARYN_INPUT_PARAMETER_KEY = 8,
    TESSARYN_INPUT_PARAMETER_VALUE = 9,
    TESSARYN_INPUT_URI_PATH = 10,
    TESSARYN_INPUT_URL_PARAMETER = 11,
    TESSARYN_INPUT_MULTIPART_NAME = 12,
    TESSARYN_INPUT_XML_VALUE = 13,
    TESSARYN_INPUT_RAW_BODY = 14
};

/* Database kinds of check_sql_injection_query; any other value means unknown. */
enum {
    TESSARYN_DB_DB2 = 1,
    TESSARYN_DB_MYSQL = 2,
    TESSARYN_DB_ORACLE = 3,
    TESSARYN_DB_POSTGRES = 4,
    TESSARYN_DB_SQLITE = 5,
    TESSARYN_DB_SQLSERVER = 6,
    TESSARYN_DB_UNKNOWN = 7
};

/* One rule's verdict on one input: 88 bytes, alignment 8, no padding. */
typedef struct CEvalResult {
    int64_t rule_type;   /* RuleType value: 1, 2, 4, ..., 512 */
    uint64_t input_type; /* InputType value: 1..14 */
    double score;        /* 90 marks an attack; 10 marks a value worth watching */
    uint8_t matches[64]; /* matched pattern ids, each NUL-terminated; the last byte is always 0 */
} CEvalResult;

/* Where an untrusted input breaks out of its token in an SQL query (character indices). */
typedef struct SqliSinkResult {
    uint64_t start_index;
    uint64_t end_index;
    uint64_t boundary_overrun_index;
    uint64_t input_boundary_index;
} SqliSinkResult;

/* Where an untrusted input breaks out of its token in a command line (character indices). */
typedef struct CmdiSinkResult {
    uint64_t start_index;
    uint64_t end_index;
    uint64_t boundary_overrun_index;
    uint64_t input_boundary_index;
} CmdiSinkResult;

/* ---- last error of the calling thread ---- */
TESSARYN_API int32_t last_error_message(char *message_buffer, int32_t message_buffer_len,
                                        char *stack_buffer, int32_t stack_buffer_len);
TESSARYN_API int32_t last_error_message_length(void);
TESSARYN_API int32_t last_error_stack_length(void);

/* ---- records and memory ---- */
TESSARYN_API uint64_t get_cevalresult_size(void);
TESSARYN_API int32_t free_eval_result(void *ptr);
TESSARYN_API int32_t free_batch_result(void *ptr);
TESSARYN_API int32_t free_check_query_sink_result(void *ptr);
TESSARYN_API void *_allocate(uint32_t size);
TESSARYN_API void _deallocate(void *ptr, size_t size); /* size is ignored and may be omitted */

/* ---- initialisation and logging ---- */
TESSARYN_API int32_t init(void);
TESSARYN_API int32_t init_with_options(bool enable_logging, const char *log_dir,
                                       const char *log_level);
TESSARYN_API int32_t change_log_settings(bool enable_logging, const char *log_level);

/* ---- input evaluation ---- */
TESSARYN_API int32_t evaluate_input(const char *input, uint64_t input_type, uint64_t rules_mask,
                                    bool prefer_worth_watching, uint64_t *out_count,
                                    CEvalResult **out_results);
TESSARYN_API int32_t evaluate_json(const char *input, uint64_t rules_mask,
                                   bool prefer_worth_watching, uint64_t *out_count,
                                   CEvalResult **out_results);
TESSARYN_API int32_t evaluate_urlencoded(const char *input, uint64_t rules_mask,
                                         bool prefer_worth_watching, uint64_t *out_count,
                                         CEvalResult **out_results);
TESSARYN_API int32_t evaluate_header_input(const char *header_name, const char *header_value,
                                           uint64_t rules_mask, bool prefer_worth_watching,
                                           uint64_t *out_count, CEvalResult **out_results);
TESSARYN_API int32_t evaluate_input_batch(const uint8_t *buffer, uint32_t buffer_size,
                                          int32_t *out_size, uint8_t **out);
TESSARYN_API int32_t evaluate_grouped_batch(const uint8_t *buffer, uint32_t buffer_size,
                                            int32_t *out_size, uint8_t **out);

/* ---- sink checks ---- */
TESSARYN_API int32_t check_sql_injection_query(uint32_t input_index, uint32_t input_len,
                                               uint32_t db_type, const char *sql_query,
                                               SqliSinkResult **out_result);
TESSARYN_API int32_t check_cmd_injection_query(uint32_t input_index, uint32_t input_len,
                                               const char *cmd_text, CmdiSinkResult **out_result);

/* ---- semantic checks ---- */
TESSARYN_API int64_t get_index_of_chained_command(const char *cmd_text);
TESSARYN_API bool does_command_contain_dangerous_path(const char *cmd_text);
TESSARYN_API bool does_file_path_bypass_security(const char *path_text, bool is_custom_code);
TESSARYN_API bool is_method_tampering(const char *method);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Record layouts are part of the interface: checked at compile time in C and C++. */
#ifdef __cplusplus
#define TESSARYN_STATIC_ASSERT static_assert
#define TESSARYN_ALIGNOF alignof
#else
#define TESSARYN_STATIC_ASSERT _Static_assert
#define TESSARYN_ALIGNOF _Alignof
#endif
TESSARYN_STATIC_ASSERT(sizeof(CEvalResult) == 88, "CEvalResult is 88 bytes");
TESSARYN_STATIC_ASSERT(TESSARYN_ALIGNOF(CEvalResult) == 8, "CEvalResult is 8-aligned");
TESSARYN_STATIC_ASSERT(offsetof(CEvalResult, rule_type) == 0, "rule_type at 0");
TESSARYN_STATIC_ASSERT(offsetof(CEvalResult, input_type) == 8, "input_type at 8");
TESSARYN_STATIC_ASSERT(offsetof(CEvalResult, score) == 16, "score at 16");
TESSARYN_STATIC_ASSERT(offsetof(CEvalResult, matches) == 24, "matches at 24");
TESSARYN_STATIC_ASSERT(sizeof(SqliSinkResult) == 32, "SqliSinkResult is 32 bytes");
TESSARYN_STATIC_ASSERT(TESSARYN_ALIGNOF(SqliSinkResult) == 8, "SqliSinkResult is 8-aligned");
TESSARYN_STATIC_ASSERT(offsetof(SqliSinkResult, end_index) == 8, "end_index at 8");
TESSARYN_STATIC_ASSERT(offsetof(SqliSinkResult, boundary_overrun_index) == 16, "overrun at 16");
TESSARYN_STATIC_ASSERT(offsetof(SqliSinkResult, input_boundary_index) == 24, "boundary at 24");
TESSARYN_STATIC_ASSERT(sizeof(CmdiSinkResult) == 32, "CmdiSinkResult is 32 bytes");
TESSARYN_STATIC_ASSERT(TESSARYN_ALIGNOF(CmdiSinkResult) == 8, "CmdiSinkResult is 8-aligned");
TESSARYN_STATIC_ASSERT(offsetof(CmdiSinkResult, end_index) == 8, "end_index at 8");
TESSARYN_STATIC_ASSERT(offsetof(CmdiSinkResult, boundary_overrun_index) == 16, "overrun at 16");
TESSARYN_STATIC_ASSERT(offsetof(CmdiSinkResult, input_boundary_index) == 24, "boundary at 24");
#undef TESSARYN_STATIC_ASSERT
#undef TESSARYN_ALIGNOF

#endif /* TESSARYN_C_H */
