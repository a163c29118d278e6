/*
 * libtessaryn_c: request-data analysis for an application-security agent.
 *
 * The one public interface of the library. Every function below is exported with C linkage (symbol
 * version TESSARYN_C_1, library libtessaryn_c.so.1); no other symbol is visible. This header is
 * valid C11 and C++11 or later.
 *
 * Conventions that hold for every function unless its own comment says otherwise:
 *
 * Status. Functions returning int32_t return 0 on success and -1 on failure. The boolean checks
 *   return false on failure, and get_index_of_chained_command returns -1 (which is also its "not
 *   found" answer). No failure crosses this interface as a C++ exception. Running out of memory
 *   is the one condition not turned into a status: when the library cannot allocate a result it
 *   hands out, the process is stopped.
 *
 * Last error. A failing call leaves a message (and the stack trace captured where the failure
 *   was raised) in a slot of the calling thread; fetch it on the same thread with
 *   last_error_message. Each thread sees only its own failures. A later failure replaces the
 *   earlier one; a successful call never clears it, so a message may be stale: read (and so
 *   clear) it before a call whose failure value is also a valid answer.
 *
 * Strings. Text arguments are NUL-terminated UTF-8 and are only borrowed for the duration of the
 *   call. Text that is not valid UTF-8 makes the call fail (it is never repaired); the only
 *   exception is a log level text, where anything unrecognised means "WARN". A value holding a NUL
 *   byte cannot be passed through these arguments: the batch calls carry strings with lengths.
 *   A null text pointer is a failure, except where a comment says it may be null.
 *
 * Out-parameters. Pointers through which a result is written must not be null (a null one makes
 *   the call fail). They are written only when the call succeeds: on failure they keep whatever
 *   the caller put there.
 *
 * Ownership. Every array, buffer or record handed out by the library is allocated with the C
 *   allocator (malloc) and belongs to the caller, who releases it through free_eval_result,
 *   free_batch_result or free_check_query_sink_result (one and the same function under three
 *   names). When there is nothing to hand out, the count or size is 0 and the pointer is null;
 *   releasing a null pointer is allowed and does nothing.
 *
 * Character index. The sink checks and get_index_of_chained_command count positions in Unicode
 *   characters (code points, that is scalar values, from 0), not in bytes and not in UTF-16 code
 *   units. JavaScript and Java hosts, whose string indexes count UTF-16 units, must convert: a
 *   character outside the Basic Multilingual Plane (an emoji, for example) is one position here
 *   and two in a JavaScript or Java string. Python str indexes are code points already.
 *
 * Threads. Every function may be called from any number of threads at once, before or after
 *   init. The configuration (the compiled rules) is built once, under a once-only guard, and only
 *   read afterwards; evaluation takes no lock. init, init_with_options and change_log_settings
 *   serialise among themselves. The last error and the builders of the two batch calls are per
 *   thread.
 *
 * Initialisation. init (or init_with_options) is optional: the first call that needs the
 *   configuration builds it. Calling init at start-up moves that one-time cost (compiling every
 *   rule's patterns) out of the first request. The library starts no threads and has no
 *   shut-down call: what it builds lives until the process ends.
 */
#ifndef TESSARYN_C_H
#define TESSARYN_C_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The version of this interface and of the library built from it. This is the one place the
 * version is written: the build reads it from here. */
#define TESSARYN_VERSION_MAJOR 1
#define TESSARYN_VERSION_MINOR 2
#define TESSARYN_VERSION_PATCH 0
#define TESSARYN_VERSION_STRING "1.2.0"

#if defined(_WIN32)
#define TESSARYN_API __declspec(dllexport)
#else
#define TESSARYN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Rule values: single bits, combined into a rules mask. Masks above 1023 or without any of these
 * bits are rejected; rules always run in ascending bit order, and results come back in it. */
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

/* Input types: where an input value came from in the request. Calls that take an input type
 * accept 1 to 14; any other value makes them fail. */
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

/* Database kinds of check_sql_injection_query: the SQL dialect its tokenizer follows. Any value
 * other than 1 to 6 (0 included) means TESSARYN_DB_UNKNOWN. */
enum {
    TESSARYN_DB_DB2 = 1,
    TESSARYN_DB_MYSQL = 2,
    TESSARYN_DB_ORACLE = 3,
    TESSARYN_DB_POSTGRES = 4,
    TESSARYN_DB_SQLITE = 5,
    TESSARYN_DB_SQLSERVER = 6,
    TESSARYN_DB_UNKNOWN = 7
};

/* One rule's verdict on one input: 88 bytes, alignment 8, no padding, no pointers (an array of
 * them is released with one free_eval_result).
 *
 * matches holds the ids of the patterns that matched ("PIDS-XSS-38A", "UFU-1", ...), in the rule's
 * order, packed one after the other, each followed by a NUL byte. The list ends at the first empty
 * string (two NULs in a row, or a NUL at offset 0) or at the end of the field; the last byte is
 * always 0. Ids that do not fit in 63 bytes with their NULs are left out, together with every id
 * after them. A worth-watching verdict (score 10 with prefer_worth_watching) has no ids: all 64
 * bytes are 0. Read it as:
 *
 *     for (const char *id = (const char *)r->matches;
 *          id < (const char *)r->matches + 64 && *id != '\0'; id += strlen(id) + 1) { ... }
 */
typedef struct CEvalResult {
    int64_t rule_type;   /* TESSARYN_RULE_* value: 1, 2, 4, ..., 512 */
    uint64_t input_type; /* TESSARYN_INPUT_* value of the input: 1..14 */
    double score;        /* 90 marks an attack; 10 marks a value only worth watching */
    uint8_t matches[64]; /* matched pattern ids, each NUL-terminated; the last byte is always 0 */
} CEvalResult;

/* Where an untrusted input breaks out of its token in an SQL query. All four are character
 * indexes (code points from 0, see "Character index" above) into the query:
 *   start_index             the input_index argument, where the input starts;
 *   end_index               input_index + input_len, just after the input;
 *   boundary_overrun_index  the first token boundary strictly inside the input;
 *   input_boundary_index    the token boundary before it (the start of the token the input was
 *                           placed in), or 0 when there is none. */
typedef struct SqliSinkResult {
    uint64_t start_index;
    uint64_t end_index;
    uint64_t boundary_overrun_index;
    uint64_t input_boundary_index;
} SqliSinkResult;

/* Where an untrusted input breaks out of its token in a command line: the same four character
 * indexes as SqliSinkResult, into the command text. */
typedef struct CmdiSinkResult {
    uint64_t start_index;
    uint64_t end_index;
    uint64_t boundary_overrun_index;
    uint64_t input_boundary_index;
} CmdiSinkResult;

/* Where an untrusted part of an HTML text breaks out of its token (since 1.2.0): the same four
 * character indexes as SqliSinkResult, into the HTML text. For the two break-outs that have no
 * token boundary inside the part (see check_html_injection_query), boundary_overrun_index is where
 * the part's script begins: just after the colon of a URL's scheme, or the end of the first token
 * of an event handler's code; input_boundary_index is then the start of the attribute's value. */
typedef struct HtmlSinkResult {
    uint64_t start_index;
    uint64_t end_index;
    uint64_t boundary_overrun_index;
    uint64_t input_boundary_index;
} HtmlSinkResult;

/* ---- last error of the calling thread ---- */

/* Moves the calling thread's last error into two caller-owned buffers: the message into
 * message_buffer and the stack trace captured where the failure was raised into stack_buffer,
 * each followed by a NUL. Both buffers are required, and must be two separate allocations, even
 * when only the message is wanted.
 *
 * Returns the message length in bytes (without the NUL); 0 when the thread has no error to report
 * (nothing is written); -1 when a buffer pointer is null (the error stays stored), when both
 * pointers are equal, or when a buffer is too small: message_buffer_len must be at least
 * last_error_message_length() and stack_buffer_len at least last_error_stack_length(), and at
 * least 1 each (room for the NUL). Equal pointers and too-small buffers still consume the error:
 * it is gone after that call, so ask for the two lengths first and call this once.
 *
 * A call that finds an error (and got past the null check) empties both slots, whatever it
 * returns. It never fails in a way that leaves an error of its own.
 *
 * The trace has one line per frame, innermost first: "   3: /path/to/module+0x1b2c3f", followed by
 * " (symbol+0x2a)" when the module exports a symbol there. Each offset is an address inside that
 * module's file (a return address minus one, so inside the call instruction):
 * `addr2line -f -i -C -e /path/to/module 0x1b2c3f` names the function and source line, from the
 * library itself or its separate debug information (libtessaryn_c-dbg, found by build id). */
TESSARYN_API int32_t last_error_message(char* message_buffer, int32_t message_buffer_len,
                                        char* stack_buffer, int32_t stack_buffer_len);

/* Size in bytes of the buffer the last error's message needs (its length plus one for the NUL),
 * or 0 when the calling thread has none. Changes nothing. */
TESSARYN_API int32_t last_error_message_length(void);

/* Size in bytes of the buffer the last error's stack trace needs (its length plus one), or 0 when
 * the calling thread has no trace stored. Changes nothing. */
TESSARYN_API int32_t last_error_stack_length(void);

/* ---- records and memory (these never fail and never touch the last error) ---- */

/* The size of CEvalResult, 88: a host declaring the record itself checks its declaration with it.
 * The value reads as 88 whether the host declares the result as a 32- or a 64-bit integer. */
TESSARYN_API uint64_t get_cevalresult_size(void);

/* Release an array, buffer or record the library handed out (the CEvalResult arrays, the batch
 * responses, the sink-check records). The three names are one function: any of them releases any
 * of these. A null pointer is ignored. Always returns 0. Pass only pointers the library handed
 * out, once each. */
TESSARYN_API int32_t free_eval_result(void* ptr);
TESSARYN_API int32_t free_batch_result(void* ptr);
TESSARYN_API int32_t free_check_query_sink_result(void* ptr);

/* A block of `size` bytes from the C allocator, for hosts that must place a request (a batch
 * message, for example) in memory the library allocated; release it with _deallocate. Returns null
 * when memory is exhausted; a size of 0 gives a minimal 8-aligned block, which may be null. */
TESSARYN_API void* _allocate(uint32_t size);
/* Releases a block from _allocate (null is ignored). size is ignored and may be omitted by hosts
 * that declare the function with one argument. */
TESSARYN_API void _deallocate(void* ptr, size_t size);

/* ---- initialisation and logging ---- */

/* Builds the configuration (every rule's patterns, compiled once per process) if that has not
 * happened yet, and decides the logging set-up the first time it succeeds: from the environment
 * variables TESSARYN_VORELIN_LOG_LEVEL (ERROR, WARN, INFO, DEBUG or TRACE) and
 * TESSARYN_VORELIN_LOG_DIR when both are set and valid, otherwise logging stays off.
 *
 * Optional: evaluation builds the configuration itself on first use; calling init at start-up
 * moves that cost out of the first request. Any number of calls from any threads are fine. Once
 * one init or init_with_options has succeeded, later calls leave logging exactly as it was (use
 * change_log_settings to change it). Returns 0, or -1 when the environment asked for logging and
 * the log file could not be started (the message says why; a later call tries again). */
TESSARYN_API int32_t init(void);

/* As init, with options for the logging set-up, used when the environment variables above do not
 * apply (they take precedence) and no earlier init has succeeded:
 *   enable_logging  true: write records up to log_level to a new file in log_dir; false: create
 *                   the file but write nothing until change_log_settings enables logging.
 *                   Only the lowest bit is read.
 *   log_dir         an existing directory (never created); must not be null, must be UTF-8.
 *   log_level       "ERROR", "WARN", "INFO", "DEBUG" or "TRACE", ASCII case ignored; may be null.
 *                   Null, non-UTF-8 or any other text means "WARN" (not a failure).
 * The file is libtessaryn_<UTC start time>_<process id>.log, mode 0600. Returns 0, or -1 when
 * log_dir is null or not UTF-8, or the directory does not exist or is not a directory (logging
 * then stays undecided, so a later call may try again). */
TESSARYN_API int32_t init_with_options(bool enable_logging, const char* log_dir,
                                       const char* log_level);

/* Switches the library's logging on or off and sets its level (log_level as for
 * init_with_options: may be null, anything unrecognised means "WARN"). Fails (-1) when no init or
 * init_with_options has succeeded yet. When logging was decided as off without a log file (init
 * without the environment variables), this only flips a flag and nothing is ever written. */
TESSARYN_API int32_t change_log_settings(bool enable_logging, const char* log_level);

/* ---- input evaluation ----
 *
 * The four calls below hand out an array of CEvalResult: on success *out_count is the number of
 * records and *out_results the array (release it with free_eval_result); when no rule has
 * anything to say, *out_count is 0 and *out_results is null. On failure both are left untouched.
 *
 * rules_mask selects rules by their TESSARYN_RULE_* bits. prefer_worth_watching asks for cheap
 * screening: the rules that have a pre-check (sql-injection, cmd-injection) then answer from it
 * alone, with score 10 and no ids, or not at all; the other rules match in full either way. Only
 * the lowest bit of the flag is read. A rule that does not apply to an input's type is skipped.
 */

/* One value, of the given input type (TESSARYN_INPUT_*, 1 to 14), against the rules of
 * rules_mask (1 to 1023). Results are in ascending rule bit order. Fails on a null or non-UTF-8
 * input, an input type outside 1..14 or an invalid mask. */
TESSARYN_API int32_t evaluate_input(const char* input, uint64_t input_type, uint64_t rules_mask,
                                    bool prefer_worth_watching, uint64_t* out_count,
                                    CEvalResult** out_results);

/* A JSON body: every object key is evaluated as TESSARYN_INPUT_JSON_KEY and every string value as
 * TESSARYN_INPUT_JSON_VALUE (numbers, literals and structure are not evaluated), each as it stands
 * between its quotes (escape sequences are not decoded). Results are in document order, each
 * string's rules in ascending bit order. The NoSQL rule (bit 32) is never run on bodies and its
 * bit is ignored; a mask above 1023, or one with no other bit set, fails. A body that is not
 * well-formed JSON (including an empty body) fails, and nothing is handed out. */
TESSARYN_API int32_t evaluate_json(const char* input, uint64_t rules_mask,
                                   bool prefer_worth_watching, uint64_t* out_count,
                                   CEvalResult** out_results);

/* A URL-encoded body or query string ("a=1&b=2"): split into pairs, "+" and %XX decoded (each
 * escape gives the character U+0000..U+00FF of that byte; malformed escapes stay literal), every
 * name evaluated as TESSARYN_INPUT_PARAMETER_KEY and every value as
 * TESSARYN_INPUT_PARAMETER_VALUE, in order. The mask is treated as for evaluate_json (bit 32
 * ignored). The decoding itself never fails. */
TESSARYN_API int32_t evaluate_urlencoded(const char* input, uint64_t rules_mask,
                                         bool prefer_worth_watching, uint64_t* out_count,
                                         CEvalResult** out_results);

/* One request header: the value is evaluated as TESSARYN_INPUT_HEADER_VALUE; the name (any case)
 * decides how. A header with a common harmless value, or whose name and value pass a strict
 * syntax check for that well-known header, is not evaluated at all (count 0). A User-Agent header,
 * when the bot blocker (bit 64) is in the mask, is judged by the bot blocker alone: at most one
 * result, rule 64, score 90, the first matching id. All ten rules may take part; rules_mask 1 to
 * 1023. Both texts are required. */
TESSARYN_API int32_t evaluate_header_input(const char* header_name, const char* header_value,
                                           uint64_t rules_mask, bool prefer_worth_watching,
                                           uint64_t* out_count, CEvalResult** out_results);

/* Many values in one call: buffer holds buffer_size bytes (at least 1) of a FlatBuffers message
 * whose root is InputBatch (schema batch.fbs, installed with this header under
 * share/tessaryn_c/schema); the input types come per value in the message, header values with
 * their names. The whole message is verified before anything is read: a malformed message, a
 * string that is not UTF-8 or lacks its NUL, or an input type outside 1..14 fails the call, as
 * does a rules mask that is absent, 0 or above 1023. Strings in the message carry lengths, so
 * values may hold NUL bytes.
 *
 * On success *out points to a FlatBuffers message of *out_size bytes whose root is BatchResult
 * (release it with free_batch_result), or *out is null and *out_size 0 when nothing was found.
 * On failure nothing is handed out, even for the inputs evaluated before the failing one. */
TESSARYN_API int32_t evaluate_input_batch(const uint8_t* buffer, uint32_t buffer_size,
                                          int32_t* out_size, uint8_t** out);

/* As evaluate_input_batch for a GroupedInputBatch message (groups of values of one input type
 * each; header groups as name, value, name, value, ...), answered with a GroupedBatchResult that
 * carries group and input indexes and, when the request asks for it, the time each rule took per
 * value. A request without groups gives no response (*out null, *out_size 0) whatever its mask. */
TESSARYN_API int32_t evaluate_grouped_batch(const uint8_t* buffer, uint32_t buffer_size,
                                            int32_t* out_size, uint8_t** out);

/* ---- sink checks ----
 *
 * Called just before a query or command line built with an untrusted value is executed (or an
 * HTML text holding one is sent), with where that value sits: input_index and input_len are in
 * characters (see "Character index" above). The text is tokenized, and the check reports whether
 * a token boundary falls strictly inside the value's span, that is whether the value broke out of
 * the token it was placed in.
 *
 * Returns 0 and stores through out_result either a new record (a break-out; release it with
 * free_check_query_sink_result) or null (no break-out, also for an empty span or a span outside
 * the text). Returns -1 on a null or non-UTF-8 text or a null out_result, storing nothing. No
 * init is needed; the rule configuration is not used.
 */

/* sql_query tokenized in the dialect of db_type (TESSARYN_DB_*; any other value means unknown). */
TESSARYN_API int32_t check_sql_injection_query(uint32_t input_index, uint32_t input_len,
                                               uint32_t db_type, const char* sql_query,
                                               SqliSinkResult** out_result);
/* cmd_text tokenized as a POSIX shell (bash) command line and, if that shows no break-out, as a
 * Windows command line. */
TESSARYN_API int32_t check_cmd_injection_query(uint32_t input_index, uint32_t input_len,
                                               const char* cmd_text, CmdiSinkResult** out_result);

/* html (since 1.2.0), a text/html document or fragment about to be sent, tokenized as a browser's
 * HTML tokenizer reads it: data, start and end tags with their attributes (values double-quoted,
 * single-quoted and unquoted), comments ("<!--" ... "-->", and the bogus comments "<?...>",
 * "<!...>" and "</1...>", which end at the first ">"; a doctype too), and the raw text of script,
 * style, xmp, iframe, noembed, noframes and noscript, and of textarea and title, which ends only at
 * the element's own end tag (and, for script, as the tokenizer's escaped states say: after "<!--"
 * a "<script" keeps the next "</script" inside). Inside svg and math none of these elements holds
 * raw text, as the browser reads them. Names are compared ignoring ASCII case.
 *
 * The part breaks out, and the record is the first of these that its span holds:
 *   - a token boundary: the part opens or closes a tag, a comment or a markup declaration (a "<"
 *     followed by a letter, "/", "!" or "?"; "a < b" is text), ends its attribute value or its
 *     attribute's name, adds an attribute, closes the element whose raw text it is in, or
 *     changes the escaped states of a script;
 *   - inside a script run as JavaScript (no type, or a JavaScript type or "module"), when the part
 *     starts inside a string literal (quoted or template) opened before it: the literal's closing
 *     quote, or the "${" that starts an expression (when the part starts at the quote itself, the
 *     character after it). A part that starts in the script's code outside a literal is judged
 *     only by the boundaries above;
 *   - a part that begins the value of a URL attribute (href, src, action, formaction, xlink:href,
 *     data, poster, background, cite, codebase, classid, longdesc, lowsrc, dynsrc, usemap, icon,
 *     manifest, profile, and the SVG animation values to, from and values) with javascript:,
 *     vbscript: or data:text/html, read once character references are decoded and ASCII blanks
 *     and control characters (U+0000..U+0020, U+007F) are taken out ("jav&#x09;ascript&colon;"
 *     is one); "begins" allows only such blanks and controls before the part in the value. The
 *     boundary reported is just after the scheme's colon (or the reference that gives it), and the
 *     part must hold something after it;
 *   - a part that begins the value of an event-handler attribute (a name starting "on", longer
 *     than two characters), only ASCII blanks before it: the boundary reported is the end of the
 *     handler's first JavaScript word or punctuator, and the part must hold more than that (a
 *     handler of one word, "alert", runs nothing).
 * For the last two cases input_boundary_index is the start of the attribute's value; otherwise it
 * is the token boundary before the reported one (0 when there is none). A value the application
 * escaped (&lt; &gt; &amp; &quot; &#x27;) stays in its text or quoted attribute; escaping does not
 * make a script URL or an event handler's code harmless, and those still break out. */
TESSARYN_API int32_t check_html_injection_query(uint32_t input_index, uint32_t input_len,
                                                const char* html, HtmlSinkResult** out_result);

/* ---- semantic checks (no init needed; the text is required and must be UTF-8) ---- */

/* The character index (see "Character index" above) of the first place where the shell command
 * line chains, substitutes or redirects another command outside quotes, comments and arithmetic
 * expansion (";", "&", "|", "<", ">", a line feed, a backquote, "$("), or -1 when there is none.
 * -1 is also the failure value: to tell the two apart, read the last error before the call (which
 * clears it) and check last_error_message_length() after it. */
TESSARYN_API int64_t get_index_of_chained_command(const char* cmd_text);

/* True when the command line names /etc/passwd, /etc/shadow or /etc/hosts once variable
 * references, quotes, backslashes, doubled slashes and "/./" are undone. False when not, and on
 * failure. */
TESSARYN_API bool does_command_contain_dangerous_path(const char* cmd_text);

/* True when the file path about to be opened defeats file-name checks (an NTFS stream suffix such
 * as "::$DATA"), or, when is_custom_code is true (any non-zero byte), when it resolves to a
 * sensitive system file. False when not, and on failure. */
TESSARYN_API bool does_file_path_bypass_security(const char* path_text, bool is_custom_code);

/* True when the request method is not one of the 31 known HTTP and WebDAV methods (compared
 * ignoring ASCII case, without trimming); false for a known method, and on failure. */
TESSARYN_API bool is_method_tampering(const char* method);

/* ---- whole requests (since 1.2.0) ----
 *
 * A host hands over a request as it received it and the library reads it into its values (path,
 * query and form parameters, headers, cookies, JSON keys and strings, multipart field names, values
 * and file names), each labelled by where it came from ("query id", "header User-Agent",
 * "cookie sid", "json $.user[\"e-mail\"]", "json key $.__proto__", "multipart file name avatar"),
 * evaluates them, and keeps them in a request handle for the sink checks of the same request.
 * The conventions of the reading (labels, every reading of an ambiguous part, the limits) are
 * written down for host authors in docs/request-reading.md.
 *
 * Texts here are bytes with lengths: they need not be UTF-8 (bytes that are not become U+FFFD in
 * the values, and the value is marked repaired) and may hold NUL bytes. A null pointer with a
 * length of 0 is an empty text.
 */

typedef struct TessarynText {
    const char* data;
    uint64_t len;
} TessarynText;

typedef struct TessarynHeader {
    const char* name;
    uint64_t name_len;
    const char* value;
    uint64_t value_len;
} TessarynHeader;

/* A request's parts as the host received them. */
typedef struct TessarynRequestParts {
    const char* method; /* "GET", ...: judged by the method-tampering rule */
    uint64_t method_len;
    const char* target; /* the raw request target: "/path?query" or an absolute URL */
    uint64_t target_len;
    const TessarynHeader* headers; /* in the order received, repeated headers repeated */
    uint64_t header_count;
    const char* body; /* the body, or the prefix of it the host read */
    uint64_t body_len;
    int64_t body_total_len; /* the body's whole length when the host knows it is longer, else -1 */
} TessarynRequestParts;

/* How a request is read and judged; a null options pointer means every default. A limit of 0
 * means its default. */
typedef struct TessarynRequestOptions {
    uint64_t rules_mask;      /* TESSARYN_RULE_* bits; 0 means TESSARYN_ALL_RULES */
    uint64_t excluded_rules;  /* bits removed from rules_mask */
    uint64_t max_body_bytes;  /* body bytes read; default 8 MiB */
    uint64_t max_values;      /* values kept; default 262144 */
    uint64_t max_depth;       /* JSON nesting read; default 256 */
    uint64_t max_label_bytes; /* label bytes before labels are shortened; default 16 MiB */
    const TessarynText* excluded_names; /* names whose values are not evaluated: parameters,
                                           cookies, multipart fields and JSON keys (with all
                                           inside them) exactly, headers in any ASCII case */
    uint64_t excluded_name_count;
    uint32_t prefer_worth_watching; /* as for evaluate_input; only the lowest bit is read */
    uint32_t reserved;              /* 0 */
} TessarynRequestOptions;

/* Bits of TessarynRequestResult.flags. */
enum {
    TESSARYN_REQUEST_AMBIGUOUS = 1, /* readers may honestly see different values: see the reasons;
                                       a host in block mode refuses the request */
    TESSARYN_REQUEST_TRUNCATED = 2, /* a limit stopped the reading: see limits_hit (413) */
    TESSARYN_REQUEST_REPAIRED = 4   /* some value held bytes that were not UTF-8 */
};

/* Bits of TessarynRequestResult.limits_hit. */
enum {
    TESSARYN_LIMIT_BODY = 1,   /* the body is longer than was read */
    TESSARYN_LIMIT_VALUES = 2, /* values past max_values were not evaluated */
    TESSARYN_LIMIT_DEPTH = 4,  /* JSON nested deeper than max_depth was not read */
    TESSARYN_LIMIT_LABELS = 8  /* labels past max_label_bytes were shortened (values evaluated) */
};

/* One rule's verdict on one value of the request. The label and the value point into the request
 * handle and live as long as it. verdict is the record evaluate_input gives (rule, input type,
 * score, ids). */
typedef struct TessarynRequestFinding {
    const char* label; /* UTF-8 followed by a NUL ("method" for the request method); a name in it
                          may hold NUL bytes, so read label_len bytes */
    uint64_t label_len;
    const char* value; /* the value as evaluated: UTF-8, NUL-terminated, may hold NUL bytes */
    uint64_t value_len;
    uint64_t value_index; /* the value's position in the request's reading order */
    uint32_t repaired;    /* 1 when the value held bytes that were not UTF-8 */
    uint32_t reserved;
    CEvalResult verdict;
} TessarynRequestFinding;

/* What evaluate_request found; owned by the request handle. */
typedef struct TessarynRequestResult {
    const TessarynRequestFinding* findings; /* null when finding_count is 0 */
    uint64_t finding_count;
    uint64_t value_count; /* values read (and evaluated) */
    uint32_t flags;       /* TESSARYN_REQUEST_* */
    uint32_t limits_hit;  /* TESSARYN_LIMIT_* */
    const char* reasons;  /* why the request is ambiguous: NUL-terminated sentences joined by
                             "; ", or null when it is not */
} TessarynRequestResult;

typedef struct TessarynRequest TessarynRequest;

/* Reads and evaluates one request. On success returns 0, stores a new handle in *out_request
 * (release it with free_request when the request ends) and, in *out_result, its result, which
 * lives as long as the handle. Fails (-1, nothing stored) on null parts or out-parameters, a
 * non-zero length with a null pointer, or an invalid rules mask (above 1023, or nothing left after
 * excluded_rules). Reading never fails on the request's bytes: what cannot be read as one thing
 * is flagged, what a limit stops is reported. The handle may be used from any thread. */
TESSARYN_API int32_t evaluate_request(const TessarynRequestParts* parts,
                                      const TessarynRequestOptions* options,
                                      TessarynRequest** out_request,
                                      const TessarynRequestResult** out_result);

/* Releases a handle (null is ignored). Always returns 0. */
TESSARYN_API int32_t free_request(TessarynRequest* request);

/* Where a value of the request breaks out of its token in a query, a command line or an HTML
 * text: the four character indexes of SqliSinkResult (see "Character index"), which value it was
 * (its label, NUL-terminated, copied into the record's own block, and its position in the
 * reading), and the value's input type. Released with free_check_query_sink_result, independently
 * of the handle. */
typedef struct TessarynRequestSinkResult {
    uint64_t start_index;
    uint64_t end_index;
    uint64_t boundary_overrun_index;
    uint64_t input_boundary_index;
    uint64_t value_index;
    uint64_t input_type;
    const char* label;
    uint64_t label_len;
} TessarynRequestSinkResult;

/* The sink checks of a request: every occurrence in the text of every value of the request (two
 * characters or more) is found in one scan, and each is asked what check_sql_injection_query
 * (check_cmd_injection_query) would answer for its span, the text tokenized once.
 *
 * The SQL check then reads further than check_sql_injection_query, whose tokenizer knows six
 * operator characters: when that finds no break-out, a second reading adds the boundaries the
 * database sees inside what the tokenizer reads as one word: in MySQL (TESSARYN_DB_MYSQL) the
 * operators ||, &&, <=>, ! and the word XOR, and comments opened by #; in PostgreSQL and the
 * unknown dialect dollar-quoted strings ($$...$$, $tag$...$tag$); in every dialect comments
 * opened by -- and a blank. Quoted strings and identifiers are read past. So
 * "SELECT * FROM users WHERE id = id||1" with the value id||1 breaks out here (MySQL) and not in
 * check_sql_injection_query, whose answers stay as they were. Returns 0 and
 * stores the break-out that starts first (the longest value there when several do) as a new
 * record, or null when no value breaks out. Returns -1 on a null handle, a null or non-UTF-8
 * text or a null out_result, storing nothing. Any number of threads may check one request. */
TESSARYN_API int32_t check_request_sql_query(const TessarynRequest* request, uint32_t db_type,
                                             const char* sql_query,
                                             TessarynRequestSinkResult** out_result);
TESSARYN_API int32_t check_request_cmd_query(const TessarynRequest* request, const char* cmd_text,
                                             TessarynRequestSinkResult** out_result);

/* The HTML check of a request: as check_request_sql_query, for an HTML text about to be sent, with
 * the answer check_html_injection_query would give for each occurrence's span (boundary indexes as
 * described there), the text tokenized once. Only the values that can change HTML at their place
 * are searched for: those holding one of < > " ' ` : & = ( (a tag, comment or quote; a scheme,
 * also as a reference; an attribute after an unquoted value; a call). A value reflected escaped
 * does not occur in the text as it was received, so it is never found. The index of those values
 * is built by the first HTML check of the request, once. */
TESSARYN_API int32_t check_request_html_query(const TessarynRequest* request, const char* html,
                                              TessarynRequestSinkResult** out_result);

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
TESSARYN_STATIC_ASSERT(sizeof(HtmlSinkResult) == 32, "HtmlSinkResult is 32 bytes");
TESSARYN_STATIC_ASSERT(TESSARYN_ALIGNOF(HtmlSinkResult) == 8, "HtmlSinkResult is 8-aligned");
TESSARYN_STATIC_ASSERT(offsetof(HtmlSinkResult, end_index) == 8, "end_index at 8");
TESSARYN_STATIC_ASSERT(offsetof(HtmlSinkResult, boundary_overrun_index) == 16, "overrun at 16");
TESSARYN_STATIC_ASSERT(offsetof(HtmlSinkResult, input_boundary_index) == 24, "boundary at 24");
TESSARYN_STATIC_ASSERT(sizeof(TessarynText) == 16, "TessarynText is 16 bytes");
TESSARYN_STATIC_ASSERT(sizeof(TessarynHeader) == 32, "TessarynHeader is 32 bytes");
TESSARYN_STATIC_ASSERT(sizeof(TessarynRequestParts) == 72, "TessarynRequestParts is 72 bytes");
TESSARYN_STATIC_ASSERT(sizeof(TessarynRequestOptions) == 72, "TessarynRequestOptions is 72 bytes");
TESSARYN_STATIC_ASSERT(sizeof(TessarynRequestFinding) == 136,
                       "TessarynRequestFinding is 136 bytes");
TESSARYN_STATIC_ASSERT(offsetof(TessarynRequestFinding, verdict) == 48, "verdict at 48");
TESSARYN_STATIC_ASSERT(sizeof(TessarynRequestResult) == 40, "TessarynRequestResult is 40 bytes");
TESSARYN_STATIC_ASSERT(sizeof(TessarynRequestSinkResult) == 64,
                       "TessarynRequestSinkResult is 64 bytes");
#undef TESSARYN_STATIC_ASSERT
#undef TESSARYN_ALIGNOF

#endif /* TESSARYN_C_H */
