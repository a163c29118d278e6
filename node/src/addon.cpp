// Node-API binding of libtessaryn_c.
//
// The library is opened with dlopen from a path the JavaScript side chooses (the copy bundled
// next to this addon, or TESSARYN_LIBRARY), so the addon never depends on the library's SONAME
// and a host can point it at another build. Every export goes through the public header's
// declarations; nothing here reaches behind the C interface.
//
// JavaScript strings are UTF-16. They reach the library as UTF-8: lone surrogates become U+FFFD
// and the result says so, a value holding NUL goes through the grouped batch (which carries
// lengths) so that it is evaluated whole, and the character positions of the sink checks are
// converted between UTF-16 code units and the library's code points.
#define NAPI_VERSION 8
#include <dlfcn.h>
#include <node_api.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "batch_generated.h"
#include "tessaryn_c.h"

namespace {

namespace fb = vorelin_flatbuffers_batch;

// ---- the library's exports, resolved once per process ----

struct Exports {
    // Taking each slot's type from the header's own declaration makes a call with the wrong
    // arguments a compile error. The operand of decltype is not evaluated, so naming a function
    // here creates no link-time reference to the library. The members are filled by name in Load.
    decltype(&::last_error_message) last_error_message;
    decltype(&::last_error_message_length) last_error_message_length;
    decltype(&::last_error_stack_length) last_error_stack_length;
    decltype(&::get_cevalresult_size) get_cevalresult_size;
    decltype(&::free_eval_result) free_eval_result;
    decltype(&::free_batch_result) free_batch_result;
    decltype(&::free_check_query_sink_result) free_check_query_sink_result;
    decltype(&::init) init;
    decltype(&::init_with_options) init_with_options;
    decltype(&::change_log_settings) change_log_settings;
    decltype(&::evaluate_input) evaluate_input;
    decltype(&::evaluate_json) evaluate_json;
    decltype(&::evaluate_urlencoded) evaluate_urlencoded;
    decltype(&::evaluate_header_input) evaluate_header_input;
    decltype(&::evaluate_grouped_batch) evaluate_grouped_batch;
    decltype(&::check_sql_injection_query) check_sql_injection_query;
    decltype(&::check_cmd_injection_query) check_cmd_injection_query;
    decltype(&::get_index_of_chained_command) get_index_of_chained_command;
    decltype(&::does_command_contain_dangerous_path) does_command_contain_dangerous_path;
    decltype(&::does_file_path_bypass_security) does_file_path_bypass_security;
    decltype(&::is_method_tampering) is_method_tampering;
    decltype(&::evaluate_request) evaluate_request;
    decltype(&::free_request) free_request;
    decltype(&::check_request_sql_query) check_request_sql_query;
    decltype(&::check_request_cmd_query) check_request_cmd_query;
};

// These three are shared by the main thread and the workers of the process, unlike Instance, which
// exists per environment. The pointers in lib are null until Load succeeds, so an exported
// function that may run before that calls require_loaded first.
Exports lib{};
bool loaded = false;
std::string loaded_path;

// Property names used on every call, created once per environment: a name given as a C string
// would be converted and internalized by V8 on each use.
enum Key { K_REPAIRED, K_RULE, K_RULE_TYPE, K_INPUT_TYPE, K_SCORE, K_IDS, K_LABEL, K_COUNT };
// The order must follow enum Key, since key() uses the enum value as the index into the array
// built from this table. A name too many fails to compile, but a name too few would leave a null
// pointer at the end.
constexpr const char* KEY_NAMES[K_COUNT] = {"repaired", "rule", "ruleType", "inputType",
                                            "score",    "ids",  "label"};

// Per environment (main thread or worker): the error class the JavaScript side registered and
// the property names.
struct Instance {
    // Set by Load when it receives a function as its second argument. While it is null,
    // throw_library_error produces a plain Error.
    napi_ref error_class = nullptr;
    napi_ref keys = nullptr;  // an array of the names (Node-API 8 references objects only)
};

// ---- small Node-API helpers ----

// A pending JavaScript exception: the caller returns nullptr to let it propagate.
struct Thrown {};

// Turns a failed Node-API status into the C++ exception Thrown, after making sure that a
// JavaScript exception is pending. One that is already pending, for example from a getter that
// threw, is left in place, so the caller sees the original error. Thrown itself carries nothing;
// END_CALL catches it and returns nullptr.
void check(napi_env env, napi_status status) {
    if (status == napi_ok) return;
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (!pending) {
        const napi_extended_error_info* info = nullptr;
        napi_get_last_error_info(env, &info);
        napi_throw_error(
            env, nullptr,
            info && info->error_message ? info->error_message : "Node-API call failed");
    }
    throw Thrown{};
}

// Used for wrong argument types and for calls made before loading. Errors that come from the
// library or from loading it go through throw_library_error instead, so JavaScript can tell misuse
// from failure by class.
[[noreturn]] void throw_type_error(napi_env env, const char* message) {
    napi_throw_type_error(env, nullptr, message);
    throw Thrown{};
}

// Throws the registered error class (falls back to Error) with the message and the library's
// stack trace.
[[noreturn]] void throw_library_error(napi_env env, const std::string& message,
                                      const std::string& stack) {
    // The statuses here are mostly not passed to check(), because this is itself the error path
    // and check() would throw a second error over the one being reported.
    Instance* instance = nullptr;
    napi_get_instance_data(env, reinterpret_cast<void**>(&instance));
    napi_value ctor = nullptr;
    if (instance && instance->error_class) {
        napi_get_reference_value(env, instance->error_class, &ctor);
    }
    napi_value args[2];
    napi_create_string_utf8(env, message.data(), message.size(), &args[0]);
    napi_create_string_utf8(env, stack.data(), stack.size(), &args[1]);
    napi_value error = nullptr;
    // The registered class is constructed as new ErrorClass(message, stack). With no class
    // registered, or if the construction fails, a plain Error is created from the message alone
    // and the library's stack is dropped.
    if (!ctor || napi_new_instance(env, ctor, 2, args, &error) != napi_ok) {
        napi_create_error(env, nullptr, args[0], &error);
    }
    napi_throw(env, error);
    throw Thrown{};
}

// Takes this thread's last error from the library; false when there is none.
bool take_last_error(std::string& message, std::string& stack) {
    // The library reports lengths first and then copies into buffers the caller owns. A message
    // length of zero or less means that no error is recorded for this thread. The error must
    // therefore be read on the thread where the call failed, which is why execute_request does it
    // itself.
    const int32_t m = lib.last_error_message_length();
    if (m <= 0) return false;
    const int32_t s = lib.last_error_stack_length() > 0 ? lib.last_error_stack_length() : 1;
    // One byte more than reported is allocated and zeroed, so the assign calls below find a
    // terminator even when the text fills its reported length. A missing stack is treated as
    // length 1, which gives a two-byte buffer and an empty string.
    std::vector<char> mb(static_cast<size_t>(m) + 1, 0), sb(static_cast<size_t>(s) + 1, 0);
    if (lib.last_error_message(mb.data(), m + 1, sb.data(), s + 1) < 0) return false;
    message.assign(mb.data());
    stack.assign(sb.data());
    return true;
}

[[noreturn]] void throw_failure(napi_env env, const char* fallback) {
    // The library's own message wins; the fallback is used when a call reports failure without
    // recording an error. The stack is then empty.
    std::string message, stack;
    if (!take_last_error(message, stack)) message = fallback;
    throw_library_error(env, message, stack);
}

void clear_last_error() {
    std::string message, stack;
    // The loop relies on a read removing the error it returns, and it empties whatever has
    // accumulated on this thread. If an error is reported but cannot be copied, take_last_error
    // returns false and the loop ends instead of spinning.
    while (lib.last_error_message_length() > 0 && take_last_error(message, stack)) {
    }
}

void require_loaded(napi_env env) {
    // Must run before the first use of lib in an exported function, because until Load has
    // succeeded its members are null function pointers.
    if (!loaded) throw_type_error(env, "libtessaryn_c is not loaded");
}

template <size_t N>
void get_args(napi_env env, napi_callback_info info, napi_value (&argv)[N]) {
    // On input argc is the capacity and on output the number of arguments really passed. Missing
    // ones become undefined, so later code can test argv[i] without looking at argc, and surplus
    // ones are ignored. N is deduced from the array, so the size cannot disagree with it.
    size_t argc = N;
    check(env, napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr));
    for (size_t i = argc; i < N; ++i) napi_get_undefined(env, &argv[i]);
}

napi_valuetype type_of(napi_env env, napi_value v) {
    napi_valuetype t;
    check(env, napi_typeof(env, v, &t));
    return t;
}

double number_arg(napi_env env, napi_value v, double fallback) {
    // There is no coercion: a string such as "5", a BigInt, null or undefined all give the
    // fallback. Callers use this to treat an omitted argument as its default.
    if (type_of(env, v) != napi_number) return fallback;
    double d = 0;
    check(env, napi_get_value_double(env, v, &d));
    return d;
}

uint64_t u64_arg(napi_env env, napi_value v, uint64_t fallback) {
    const double d = number_arg(env, v, static_cast<double>(fallback));
    // The limit is 2^64 - 2048, the largest double below 2^64; converting anything larger to
    // uint64_t would be undefined behavior. The negated comparison also catches NaN, for which d
    // >= 0 is false. So -1, NaN and 1e30 all become UINT64_MAX. The fallback passes through a
    // double as well, and one of UINT64_MAX rounds up to 2^64 and comes back through this same
    // branch unchanged.
    if (!(d >= 0) || d > 18446744073709549568.0) return UINT64_MAX;  // the library refuses it
    return static_cast<uint64_t>(d);
}

bool bool_arg(napi_env env, napi_value v) {
    // Strict on purpose of type: 1, "true" and other truthy values count as false, as does an
    // omitted argument.
    if (type_of(env, v) != napi_boolean) return false;
    bool b = false;
    check(env, napi_get_value_bool(env, v, &b));
    return b;
}

napi_value make_bool(napi_env env, bool b) {
    napi_value v;
    check(env, napi_get_boolean(env, b, &v));
    return v;
}

napi_value make_number(napi_env env, double d) {
    napi_value v;
    check(env, napi_create_double(env, d, &v));
    return v;
}

napi_value make_null(napi_env env) {
    napi_value v;
    check(env, napi_get_null(env, &v));
    return v;
}

// Fetches the cached name from this environment's array. JavaScript values belong to one
// environment and handles to one scope, so the strings cannot be kept in globals; the strong
// reference to the array keeps them alive between calls.
napi_value key(napi_env env, Key k) {
    Instance* instance = nullptr;
    check(env, napi_get_instance_data(env, reinterpret_cast<void**>(&instance)));
    napi_value keys, v;
    check(env, napi_get_reference_value(env, instance->keys, &keys));
    check(env, napi_get_element(env, keys, k, &v));
    return v;
}

void set(napi_env env, napi_value object, Key k, napi_value value) {
    check(env, napi_set_property(env, object, key(env, k), value));
}

// ---- text conversion ----

// A JavaScript string as UTF-8. Short strings stay on the stack.
class Utf8 {
public:
    // V8 writes lone surrogates as U+FFFD; `repaired` says whether the string held any (an
    // U+FFFD that was already in the string is not a repair).
    Utf8(napi_env env, napi_value v, const char* what) {
        if (type_of(env, v) != napi_string) {
            std::string message = std::string(what) + " must be a string";
            throw_type_error(env, message.c_str());
        }
        // V8 writes whole characters only, so a result that leaves room for the longest
        // character is complete; a longer string is measured and written again.
        char* buffer = small_;
        // The size passed includes room for the terminating NUL, so at most 511 bytes of text fit
        // in small_. The returned size_ does not count that NUL.
        check(env, napi_get_value_string_utf8(env, v, small_, sizeof(small_), &size_));
        // With 511 usable bytes, a text cut short leaves fewer than 4 bytes free, so its size_ is
        // at least 508. At 507 bytes another character of any length would still have fitted, so
        // the text is complete. Sizes from 508 up are measured and written again, which costs a
        // second pass for a text that happened to fit exactly but never loses the tail.
        if (size_ + 4 >= sizeof(small_)) {
            size_t total = 0;
            check(env, napi_get_value_string_utf8(env, v, nullptr, 0, &total));
            large_.resize(total + 1);
            buffer = large_.data();
            check(env, napi_get_value_string_utf8(env, v, buffer, large_.size(), &size_));
        }
        data_ = buffer;
        // Searched by length, because c_str() handed to a C function would end at the first NUL
        // and the rest of the value would go unevaluated. Callers test has_nul() to choose a path
        // that carries the length.
        has_nul_ = std::memchr(data_, 0, size_) != nullptr;
        // The three bytes are U+FFFD in UTF-8. Without them nothing was replaced, so the costlier
        // UTF-16 scan is skipped; with them the original string must be examined, since the
        // character may have been there from the start.
        if (memmem(data_, size_, "\xEF\xBF\xBD", 3) != nullptr) {
            repaired_ = has_lone_surrogate(env, v);
        }
    }
    // data_ may point into small_ inside this same object, so a member-wise copy would keep
    // pointing at the source's buffer. An instance has to stay where it was constructed and
    // outlive each use of c_str().
    Utf8(const Utf8&) = delete;
    Utf8& operator=(const Utf8&) = delete;

    const char* c_str() const { return data_; }
    size_t size() const { return size_; }
    bool has_nul() const { return has_nul_; }
    bool repaired() const { return repaired_; }

private:
    static bool has_lone_surrogate(napi_env env, napi_value v) {
        size_t units = 0;
        check(env, napi_get_value_string_utf16(env, v, nullptr, 0, &units));
        std::vector<char16_t> u(units + 1);
        size_t n = 0;
        check(env, napi_get_value_string_utf16(env, v, u.data(), u.size(), &n));
        // A high surrogate (D800 to DBFF) followed by a low one (DC00 to DFFF) is a proper pair,
        // and the extra ++i steps over its second half. A high one without that partner, or a low
        // one reached on its own, is lone. For example D83D DE00 passes, while DE00 D83D is
        // reported at its first unit.
        for (size_t i = 0; i < n; ++i) {
            const char16_t c = u[i];
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
                    ++i;
                    continue;
                }
                return true;
            }
            if (c >= 0xDC00 && c <= 0xDFFF) return true;
        }
        return false;
    }

    char small_[512];
    std::vector<char> large_;
    char* data_ = nullptr;
    size_t size_ = 0;
    bool has_nul_ = false;
    bool repaired_ = false;
};

// A JavaScript string prepared for a sink or semantic check: UTF-8 without NUL (a NUL is written
// as a blank, which separates tokens as the shells and SQL engines that refuse NUL would), plus
// the map between UTF-16 code units and code points.
class SinkText {
public:
    SinkText(napi_env env, napi_value v, const char* what) {
        if (type_of(env, v) != napi_string) {
            std::string message = std::string(what) + " must be a string";
            throw_type_error(env, message.c_str());
        }
        size_t units = 0;
        check(env, napi_get_value_string_utf16(env, v, nullptr, 0, &units));
        units_.resize(units + 1);
        check(env, napi_get_value_string_utf16(env, v, units_.data(), units_.size(), &units));
        // The buffer was one unit longer for the terminator Node-API writes. It is trimmed off so
        // that units_.size() is the exact string length, which the two position conversions use as
        // the end of the text.
        units_.resize(units);
        // Three bytes per unit is the worst case: a unit on its own needs at most 3 bytes, and a
        // surrogate pair needs 4 for its 2 units. The string therefore does not reallocate while
        // it is filled.
        utf8_.reserve(units * 3 + 1);
        for (size_t i = 0; i < units; ++i) {
            uint32_t cp = units_[i];
            // Pairs must be tested before the general surrogate range below, which would otherwise
            // replace both halves. For D83D DE00 the result is 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && units_[i + 1] >= 0xDC00 &&
                units_[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units_[i + 1] - 0xDC00);
                ++i;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                // Like the blank written for NUL, the replacement is one code point for one code
                // unit. That keeps the position maps valid, as they count code points from units_
                // and not from the UTF-8 text.
                cp = 0xFFFD;
            } else if (cp == 0) {
                cp = ' ';
            }
            append(cp);
        }
    }

    const char* c_str() const { return utf8_.c_str(); }

    // Code units before `unit` -> code points before it. A position inside a surrogate pair
    // counts the pair as started.
    uint64_t to_code_points(uint64_t unit) const {
        // Walks from the start, so the cost is linear in the position. For the units a, D83D,
        // DE00, b, unit 3 gives 2 code points and unit 4 gives 3. Unit 2, the middle of the pair,
        // also gives 2.
        uint64_t cps = 0;
        for (size_t i = 0; i < units_.size() && i < unit; ++i) {
            if (is_pair_at(i)) ++i;
            ++cps;
        }
        // A position past the end keeps its excess, one code point per unit, instead of being
        // clamped to the end. In a text of 4 units and 3 code points, unit 6 becomes 3 + 2 = 5, so
        // the library still sees a span that lies outside the text.
        if (unit > units_.size()) cps += unit - units_.size();
        return cps;
    }

    // The inverse of to_code_points for positions at character boundaries. In the units a, D83D,
    // DE00, b, code point 2 returns unit 3. Positions past the end carry their excess over: code
    // point 5 there returns 4 + (5 - 3) = 6.
    uint64_t to_units(uint64_t cp) const {
        uint64_t seen = 0;
        size_t i = 0;
        for (; i < units_.size() && seen < cp; ++i, ++seen) {
            if (is_pair_at(i)) ++i;
        }
        return i + (cp - seen);
    }

private:
    // The test has to agree with the one in the constructor. If the two differed, the map would
    // count characters differently from the text the library was given, and the reported indexes
    // would shift.
    bool is_pair_at(size_t i) const {
        return units_[i] >= 0xD800 && units_[i] <= 0xDBFF && i + 1 < units_.size() &&
               units_[i + 1] >= 0xDC00 && units_[i + 1] <= 0xDFFF;
    }

    void append(uint32_t cp) {
        // Plain UTF-8 encoding by length: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000 and 4
        // above. The code point 0x1F600 becomes F0 9F 98 80. Surrogates and NUL have been replaced
        // by the constructor before they get here.
        if (cp < 0x80) {
            utf8_.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            utf8_.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            utf8_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            utf8_.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            utf8_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            utf8_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            utf8_.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            utf8_.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            utf8_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            utf8_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    std::vector<char16_t> units_;
    std::string utf8_;
};

// ---- verdicts ----

const char* rule_id(uint64_t rule) {
    // These strings are what JavaScript sees as the rule name. A rule number without a case gives
    // "unknown", and verdict() still passes the number itself as ruleType, so such a finding stays
    // identifiable.
    switch (rule) {
        case TESSARYN_RULE_UNSAFE_FILE_UPLOAD:
            return "unsafe-file-upload";
        case TESSARYN_RULE_PATH_TRAVERSAL:
            return "path-traversal";
        case TESSARYN_RULE_REFLECTED_XSS:
            return "reflected-xss";
        case TESSARYN_RULE_SQL_INJECTION:
            return "sql-injection";
        case TESSARYN_RULE_CMD_INJECTION:
            return "cmd-injection";
        case TESSARYN_RULE_NOSQL_INJECTION_MONGO:
            return "nosql-injection-mongo";
        case TESSARYN_RULE_BOT_BLOCKER:
            return "bot-blocker";
        case TESSARYN_RULE_SSJS_INJECTION:
            return "ssjs-injection";
        case TESSARYN_RULE_METHOD_TAMPERING:
            return "method-tampering";
        case TESSARYN_RULE_PROTOTYPE_POLLUTION:
            return "prototype-pollution";
        default:
            return "unknown";
    }
}

napi_value string_value(napi_env env, const char* s, size_t n) {
    napi_value v;
    check(env, napi_create_string_utf8(env, s, n, &v));
    return v;
}

// { rule, ruleType, inputType, score, ids }
napi_value verdict(napi_env env, uint64_t rule, uint64_t input_type, double score, napi_value ids) {
    napi_value o;
    check(env, napi_create_object(env, &o));
    const char* id = rule_id(rule);
    set(env, o, K_RULE, string_value(env, id, std::strlen(id)));
    set(env, o, K_RULE_TYPE, make_number(env, double(rule)));
    set(env, o, K_INPUT_TYPE, make_number(env, double(input_type)));
    set(env, o, K_SCORE, make_number(env, score));
    set(env, o, K_IDS, ids);
    return o;
}

// The matches field holds the ids back to back, each ended by a NUL, with an empty string marking
// the end of the list. For the bytes "a", NUL, "bc", NUL, NUL the offset goes 0, 2, 5 and stops
// there with two ids. A record whose first byte is zero gives an empty array.
napi_value ids_of_record(napi_env env, const CEvalResult& r) {
    napi_value ids;
    check(env, napi_create_array(env, &ids));
    uint32_t n = 0;
    size_t at = 0;
    while (at < sizeof(r.matches) && r.matches[at] != 0) {
        const char* s = reinterpret_cast<const char*>(r.matches + at);
        // The length is bounded by what remains of the field, so an id that fills it to the last
        // byte without a terminator is still read within the record. The offset then passes the
        // field's size and the loop ends.
        const size_t len = strnlen(s, sizeof(r.matches) - at);
        check(env, napi_set_element(env, ids, n++, string_value(env, s, len)));
        at += len + 1;
    }
    return ids;
}

// Turns the records of an evaluation export into an array of verdicts and frees them.
napi_value take_records(napi_env env, int32_t status, uint64_t count, CEvalResult* records,
                        bool repaired, const char* name) {
    // A nonzero status means the call failed, so count and records are not looked at; the message
    // comes from this thread's last error, or from name if there is none.
    if (status != 0) throw_failure(env, name);
    // Nothing found in a clean value, the common case: no array is built here (setting a
    // property through the API costs more than the evaluation of a short value); the JavaScript
    // side makes the empty result.
    if (count == 0 && !repaired) {
        if (records) lib.free_eval_result(records);
        // A null napi_value reaches JavaScript as undefined. A value that was repaired does not
        // take this exit even without findings, because the repaired flag needs an array to sit
        // on.
        return nullptr;
    }
    // Building the verdicts can throw Thrown at any Node-API call, so the records are released by
    // a destructor on the normal and the failing path alike. Verdicts hold copies of the strings,
    // so nothing refers to the records afterwards.
    struct Free {
        CEvalResult* p;
        ~Free() {
            if (p) lib.free_eval_result(p);
        }
    } guard{records};
    napi_value array;
    check(env, napi_create_array_with_length(env, count, &array));
    for (uint64_t i = 0; i < count; ++i) {
        const CEvalResult& r = records[i];
        check(env, napi_set_element(env, array, static_cast<uint32_t>(i),
                                    verdict(env, uint64_t(r.rule_type), r.input_type, r.score,
                                            ids_of_record(env, r))));
    }
    set(env, array, K_REPAIRED, make_bool(env, repaired));
    return array;
}

// ---- the grouped batch ----

struct Entry {
    // Becomes the group the entry is sent in. run_grouped accepts 1 to 14 and throws a TypeError
    // for the rest.
    uint64_t type;
    std::string name;  // header name (type 4 only)
    std::string value;
};

// A finding copied out of the response buffer, which run_grouped frees before it returns. The
// entry is an index into the caller's list, not the group-relative index the library reports.
struct GroupedFinding {
    uint32_t entry;
    uint64_t rule;
    uint64_t input_type;
    double score;
    std::vector<std::string> ids;
};

// Evaluates the entries as one grouped batch (one group per input type, in order of first
// appearance) and maps every finding back to the position of its entry.
std::vector<GroupedFinding> run_grouped(napi_env env, const std::vector<Entry>& entries,
                                        uint64_t rules, bool prefer_worth_watching) {
    std::vector<GroupedFinding> out;
    if (entries.empty()) return out;
    std::vector<uint64_t> group_types;
    std::vector<std::vector<uint32_t>> members;  // entry positions per group
    // Maps an input type to its group number, with -1 for a type not seen yet. It is indexed
    // directly by the type, so the range check in the loop must come before the first access; 14
    // is the highest index used out of 16 slots.
    int group_of_type[16];
    std::fill(std::begin(group_of_type), std::end(group_of_type), -1);
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const uint64_t t = entries[i].type;
        if (t < 1 || t > 14) throw_type_error(env, "input type must be 1..14");
        if (group_of_type[t] < 0) {
            group_of_type[t] = static_cast<int>(group_types.size());
            group_types.push_back(t);
            members.emplace_back();
        }
        // Keeps the original position, because grouping reorders the entries. With types 1, 4, 1
        // the groups are {0, 2} and {1}, and input 1 of group 0 leads back to entry 2.
        members[group_of_type[t]].push_back(i);
    }

    // One builder per thread keeps its grown buffer between calls, and worker environments running
    // on their own threads do not share it. Clear() must come first, or the previous batch would
    // still be in the buffer.
    thread_local flatbuffers::FlatBufferBuilder builder(4096);
    builder.Clear();
    std::vector<flatbuffers::Offset<fb::InputGroup>> groups;
    std::vector<flatbuffers::Offset<flatbuffers::String>> strings;
    for (size_t g = 0; g < group_types.size(); ++g) {
        strings.clear();
        // FlatBuffers does not allow an object to be started while another is being built, so the
        // strings are written first, then the vector of their offsets, then the group table. The
        // strings vector is cleared per group so that one group does not inherit the offsets of
        // the one before.
        for (uint32_t i : members[g]) {
            const Entry& e = entries[i];
            if (group_types[g] == TESSARYN_INPUT_HEADER_VALUE) {
                // A header group is a flat list of name, value, name, value, so each entry takes
                // two inputs there. The mapping of findings below undoes this with a division by
                // two.
                strings.push_back(builder.CreateString(e.name.data(), e.name.size()));
            }
            strings.push_back(builder.CreateString(e.value.data(), e.value.size()));
        }
        groups.push_back(
            fb::CreateInputGroup(builder, group_types[g], builder.CreateVector(strings)));
    }
    builder.Finish(fb::CreateGroupedInputBatch(builder, rules, prefer_worth_watching ? 1 : 0,
                                               builder.CreateVector(groups), false));

    int32_t size = 0;
    uint8_t* response = nullptr;
    if (lib.evaluate_grouped_batch(builder.GetBufferPointer(), builder.GetSize(), &size,
                                   &response) != 0) {
        throw_failure(env, "evaluate_grouped_batch failed");
    }
    // A successful call may leave no response buffer; that is treated as no findings.
    if (!response) return out;
    struct Free {
        uint8_t* p;
        ~Free() { lib.free_batch_result(p); }
    } guard{response};
    // The verifier checks every offset against the buffer's size before anything is read through
    // the generated accessors, which follow offsets without checking them. The guard above is
    // already in place, so the throw releases the response.
    flatbuffers::Verifier verifier(response, static_cast<size_t>(size));
    if (!verifier.VerifyBuffer<fb::GroupedBatchResult>(nullptr)) {
        throw_library_error(env, "the library's grouped batch response does not verify", "");
    }
    const auto* result = flatbuffers::GetRoot<fb::GroupedBatchResult>(response);
    if (!result->findings()) return out;
    for (const auto* f : *result->findings()) {
        const uint32_t g = f->group_index();
        // The indexes come from the response, and verification covers its structure but not
        // whether they fit this batch. A finding that points at no group or entry is skipped
        // instead of being used as a subscript.
        if (g >= members.size()) continue;
        uint32_t k = f->input_index();
        // Both the name and the value of a header lead to the same entry. With members {1, 3} of a
        // header group, input indexes 2 and 3 both give k = 1 and so entry 3.
        if (group_types[g] == TESSARYN_INPUT_HEADER_VALUE) k /= 2;
        if (k >= members[g].size()) continue;
        GroupedFinding gf{members[g][k], f->rule_type(), f->input_type(), f->score(), {}};
        if (f->matches()) {
            for (const auto* s : *f->matches()) gf.ids.emplace_back(s->c_str(), s->size());
        }
        out.push_back(std::move(gf));
    }
    return out;
}

napi_value ids_array(napi_env env, const std::vector<std::string>& ids) {
    napi_value a;
    check(env, napi_create_array_with_length(env, ids.size(), &a));
    for (uint32_t i = 0; i < ids.size(); ++i) {
        check(env, napi_set_element(env, a, i, string_value(env, ids[i].data(), ids[i].size())));
    }
    return a;
}

// A single value through the grouped batch: the path of values that hold NUL.
napi_value evaluate_whole(napi_env env, uint64_t type, std::string name, const Utf8& value,
                          uint64_t rules, bool pww) {
    // The value is copied with its explicit size, so bytes after a NUL are kept. The name matters
    // for the header type; EvaluateInput passes an empty one, which is then sent as the name half
    // of the pair if that type is chosen.
    std::vector<Entry> entries{
        Entry{type, std::move(name), std::string(value.c_str(), value.size())}};
    const auto findings = run_grouped(env, entries, rules, pww);
    // An array is made even when there are no findings, unlike take_records, which may return
    // nullptr. EvaluateHeader relies on this when it sets a property on the result.
    napi_value array;
    check(env, napi_create_array_with_length(env, findings.size(), &array));
    for (uint32_t i = 0; i < findings.size(); ++i) {
        const auto& f = findings[i];
        check(env,
              napi_set_element(env, array, i,
                               verdict(env, f.rule, f.input_type, f.score, ids_array(env, f.ids))));
    }
    set(env, array, K_REPAIRED, make_bool(env, value.repaired()));
    return array;
}

// ---- exported functions ----

#define BEGIN_CALL try {
// A C++ exception must not leave a callback invoked by Node. For Thrown the JavaScript exception
// is already pending and returning nullptr lets it surface; standard exceptions such as
// std::bad_alloc are first turned into a JavaScript Error.
#define END_CALL                                  \
    }                                             \
    catch (const Thrown&) {                       \
        return nullptr;                           \
    }                                             \
    catch (const std::exception& e) {             \
        napi_throw_error(env, nullptr, e.what()); \
        return nullptr;                           \
    }

// load(path, ErrorClass): opens the library once per process; the error class is per environment.
napi_value Load(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    napi_value argv[2];
    get_args(env, info, argv);
    // Done before the path is examined, so that the load errors below already use the class. It
    // also has to happen in an environment where the library was opened earlier by another one,
    // since that environment still has no class of its own. An earlier registration is released
    // first.
    if (type_of(env, argv[1]) == napi_function) {
        Instance* instance = nullptr;
        napi_get_instance_data(env, reinterpret_cast<void**>(&instance));
        if (instance) {
            if (instance->error_class) napi_delete_reference(env, instance->error_class);
            check(env, napi_create_reference(env, argv[1], 1, &instance->error_class));
        }
    }
    const Utf8 path(env, argv[0], "path");
    if (loaded) {
        // The comparison is by text, so two spellings of the same file count as different paths.
        // Loading again with the same text is not an error and returns the stored path without
        // opening anything.
        if (loaded_path != path.c_str()) {
            const std::string message =
                "libtessaryn_c is already loaded from " + loaded_path + " in this process";
            throw_library_error(env, message, "");
        }
        return string_value(env, loaded_path.data(), loaded_path.size());
    }
    // RTLD_NOW makes unresolved symbols fail here with a message, not later in the middle of a
    // call. RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries
    // loaded afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw_library_error(
            env, std::string("cannot load libtessaryn_c: ") + (why ? why : path.c_str()), "");
    }
    Exports e{};
    bool missing = false;
    std::string missing_name;
    // Stores each address in the slot cast to the slot's own type and remembers the first name
    // that was not found. The remaining lookups still run, and the result is judged once after the
    // list, so every member of Exports needs its resolve line or it would stay null unnoticed.
    auto resolve = [&](auto& slot, const char* name) {
        void* p = dlsym(handle, name);
        if (!p && !missing) {
            missing = true;
            missing_name = name;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
    resolve(e.last_error_message, "last_error_message");
    resolve(e.last_error_message_length, "last_error_message_length");
    resolve(e.last_error_stack_length, "last_error_stack_length");
    resolve(e.get_cevalresult_size, "get_cevalresult_size");
    resolve(e.free_eval_result, "free_eval_result");
    resolve(e.free_batch_result, "free_batch_result");
    resolve(e.free_check_query_sink_result, "free_check_query_sink_result");
    resolve(e.init, "init");
    resolve(e.init_with_options, "init_with_options");
    resolve(e.change_log_settings, "change_log_settings");
    resolve(e.evaluate_input, "evaluate_input");
    resolve(e.evaluate_json, "evaluate_json");
    resolve(e.evaluate_urlencoded, "evaluate_urlencoded");
    resolve(e.evaluate_header_input, "evaluate_header_input");
    resolve(e.evaluate_grouped_batch, "evaluate_grouped_batch");
    resolve(e.check_sql_injection_query, "check_sql_injection_query");
    resolve(e.check_cmd_injection_query, "check_cmd_injection_query");
    resolve(e.get_index_of_chained_command, "get_index_of_chained_command");
    resolve(e.does_command_contain_dangerous_path, "does_command_contain_dangerous_path");
    resolve(e.does_file_path_bypass_security, "does_file_path_bypass_security");
    resolve(e.is_method_tampering, "is_method_tampering");
    resolve(e.evaluate_request, "evaluate_request");
    resolve(e.free_request, "free_request");
    resolve(e.check_request_sql_query, "check_request_sql_query");
    resolve(e.check_request_cmd_query, "check_request_cmd_query");
    if (missing) {
        dlclose(handle);
        // The message is put together from path and missing_name, which are this function's own
        // copies, so closing the handle first does not affect it.
        throw_library_error(env, path.c_str() + std::string(" does not export ") + missing_name,
                            "");
    }
    // The size the library reports must equal the one this addon was compiled with. take_records
    // indexes records[i] with the compiled size, so with a different layout the second record
    // onward would be read from the wrong place.
    if (e.get_cevalresult_size() != sizeof(CEvalResult)) {
        dlclose(handle);
        throw_library_error(env,
                            "record size mismatch: library " +
                                std::to_string(e.get_cevalresult_size()) + ", binding 88",
                            "");
    }
    // The globals are written after all checks have passed. A failed load therefore leaves loaded
    // false, and JavaScript may try another path. The handle is not closed from here on, because
    // lib points into the library.
    lib = e;
    loaded = true;
    loaded_path = path.c_str();
    return string_value(env, loaded_path.data(), loaded_path.size());
    END_CALL
}

napi_value Init(napi_env env, napi_callback_info) {
    BEGIN_CALL
    require_loaded(env);
    if (lib.init() != 0) throw_failure(env, "init failed");
    return nullptr;
    END_CALL
}

// initWithOptions(enableLogging, logDir, logLevel|null)
napi_value InitWithOptions(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[3];
    get_args(env, info, argv);
    const Utf8 dir(env, argv[1], "logDir");
    std::string level;
    const bool has_level = type_of(env, argv[2]) == napi_string;
    // The level is copied into a std::string because the Utf8 object is a temporary that ends with
    // this statement, while the pointer is needed in the call below. A logLevel that is not a
    // string is passed as a null pointer, which differs from an empty string.
    if (has_level) level = Utf8(env, argv[2], "logLevel").c_str();
    if (lib.init_with_options(bool_arg(env, argv[0]), dir.c_str(),
                              has_level ? level.c_str() : nullptr) != 0) {
        throw_failure(env, "init_with_options failed");
    }
    return nullptr;
    END_CALL
}

napi_value ChangeLogSettings(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[2];
    get_args(env, info, argv);
    std::string level;
    // As in InitWithOptions, a level that is not a string reaches the library as null instead of
    // raising a TypeError.
    const bool has_level = type_of(env, argv[1]) == napi_string;
    if (has_level) level = Utf8(env, argv[1], "logLevel").c_str();
    if (lib.change_log_settings(bool_arg(env, argv[0]), has_level ? level.c_str() : nullptr) != 0) {
        throw_failure(env, "change_log_settings failed");
    }
    return nullptr;
    END_CALL
}

// evaluateInput(value, inputType, rules, preferWorthWatching)
napi_value EvaluateInput(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[4];
    get_args(env, info, argv);
    const Utf8 value(env, argv[0], "value");
    const uint64_t type = u64_arg(env, argv[1], TESSARYN_INPUT_PARAMETER_VALUE);
    const uint64_t rules = u64_arg(env, argv[2], TESSARYN_ALL_RULES);
    const bool pww = bool_arg(env, argv[3]);
    // evaluate_input takes a NUL-terminated string and would see "a" for a value of "a", NUL, "b".
    // The batch path gets all three bytes. Its result has the same shape, except that no findings
    // give an empty array there and undefined here.
    if (value.has_nul()) return evaluate_whole(env, type, {}, value, rules, pww);
    uint64_t count = 0;
    CEvalResult* records = nullptr;
    const int32_t status = lib.evaluate_input(value.c_str(), type, rules, pww, &count, &records);
    return take_records(env, status, count, records, value.repaired(), "evaluate_input failed");
    END_CALL
}

// evaluateHeader(name, value, rules, preferWorthWatching)
napi_value EvaluateHeader(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[4];
    get_args(env, info, argv);
    const Utf8 name(env, argv[0], "name");
    const Utf8 value(env, argv[1], "value");
    const uint64_t rules = u64_arg(env, argv[2], TESSARYN_ALL_RULES);
    const bool pww = bool_arg(env, argv[3]);
    if (name.has_nul() || value.has_nul()) {
        napi_value r = evaluate_whole(env, TESSARYN_INPUT_HEADER_VALUE,
                                      std::string(name.c_str(), name.size()), value, rules, pww);
        // evaluate_whole sets the flag from the value alone, so a repair in the name is added
        // afterwards. It only ever turns the flag on; a repaired value keeps its true.
        if (name.repaired()) set(env, r, K_REPAIRED, make_bool(env, true));
        return r;
    }
    uint64_t count = 0;
    CEvalResult* records = nullptr;
    const int32_t status =
        lib.evaluate_header_input(name.c_str(), value.c_str(), rules, pww, &count, &records);
    return take_records(env, status, count, records, name.repaired() || value.repaired(),
                        "evaluate_header_input failed");
    END_CALL
}

// evaluateBody(kind, body, rules, preferWorthWatching): kind 0 JSON, 1 URL-encoded. A body is
// one text for the library; NUL cannot be carried, so such a body is refused here (the request
// API decodes bodies itself and sends their values through the batch).
napi_value EvaluateBody(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[4];
    get_args(env, info, argv);
    // An omitted or non-numeric kind counts as 0, JSON. Any number other than 0 selects the
    // URL-encoded reader.
    const double kind = number_arg(env, argv[0], 0);
    const Utf8 body(env, argv[1], "body");
    const uint64_t rules = u64_arg(env, argv[2], TESSARYN_ALL_RULES);
    const bool pww = bool_arg(env, argv[3]);
    if (body.has_nul()) {
        throw_library_error(
            env, "a body holding NUL cannot be passed as one text; use evaluateRequest", "");
    }
    uint64_t count = 0;
    CEvalResult* records = nullptr;
    const int32_t status =
        kind == 0 ? lib.evaluate_json(body.c_str(), rules, pww, &count, &records)
                  : lib.evaluate_urlencoded(body.c_str(), rules, pww, &count, &records);
    return take_records(env, status, count, records, body.repaired(),
                        kind == 0 ? "evaluate_json failed" : "evaluate_urlencoded failed");
    END_CALL
}

// Span of a sink check in UTF-16 code units -> code points, and the answer back.
template <typename Record, typename Call>
napi_value sink_check(napi_env env, const SinkText& text, napi_value index_v, napi_value len_v,
                      Call call, const char* name) {
    const double index16 = number_arg(env, index_v, -1);
    const double len16 = number_arg(env, len_v, -1);
    // The fallback of -1 makes a missing or non-numeric argument fail here, and the negated
    // comparisons also reject NaN. The upper limit is the largest uint32_t, the type in which the
    // library takes the span.
    if (!(index16 >= 0) || !(len16 >= 0) || index16 > 4294967295.0 || len16 > 4294967295.0) {
        throw_type_error(env, "index and length must be non-negative integers");
    }
    const uint64_t start = text.to_code_points(static_cast<uint64_t>(index16));
    // Both ends are converted from the start of the text and subtracted, since a length cannot be
    // converted alone. In the units a, D83D, DE00, b, index 1 with length 2 gives start 1 and end
    // 2, so the library is asked about one code point.
    const uint64_t end = text.to_code_points(static_cast<uint64_t>(index16 + len16));
    if (start > UINT32_MAX || end - start > UINT32_MAX) return make_null(env);
    Record* record = nullptr;
    if (call(static_cast<uint32_t>(start), static_cast<uint32_t>(end - start), &record) != 0) {
        throw_failure(env, name);
    }
    if (!record) return make_null(env);
    // The record is copied and freed before any Node-API call, so a throw while the object is
    // built leaves nothing to release.
    const Record r = *record;
    lib.free_check_query_sink_result(record);
    napi_value o;
    check(env, napi_create_object(env, &o));
    check(env, napi_set_named_property(env, o, "startIndex",
                                       make_number(env, double(text.to_units(r.start_index)))));
    check(env, napi_set_named_property(env, o, "endIndex",
                                       make_number(env, double(text.to_units(r.end_index)))));
    check(env, napi_set_named_property(
                   env, o, "boundaryOverrunIndex",
                   make_number(env, double(text.to_units(r.boundary_overrun_index)))));
    check(env,
          napi_set_named_property(env, o, "inputBoundaryIndex",
                                  make_number(env, double(text.to_units(r.input_boundary_index)))));
    return o;
}

// checkSqlQuery(query, index, length, dbType)
napi_value CheckSqlQuery(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[4];
    get_args(env, info, argv);
    const SinkText query(env, argv[0], "query");
    const auto db = static_cast<uint32_t>(u64_arg(env, argv[3], TESSARYN_DB_UNKNOWN));
    return sink_check<SqliSinkResult>(
        env, query, argv[1], argv[2],
        [&](uint32_t i, uint32_t n, SqliSinkResult** out) {
            // Captures the query by reference, which is enough because sink_check runs the call
            // before it returns. The lambda hides the extra database argument, so the same
            // template serves the SQL and the command check.
            return lib.check_sql_injection_query(i, n, db, query.c_str(), out);
        },
        "check_sql_injection_query failed");
    END_CALL
}

// checkCmdQuery(command, index, length)
napi_value CheckCmdQuery(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[3];
    get_args(env, info, argv);
    const SinkText command(env, argv[0], "command");
    return sink_check<CmdiSinkResult>(
        env, command, argv[1], argv[2],
        [&](uint32_t i, uint32_t n, CmdiSinkResult** out) {
            return lib.check_cmd_injection_query(i, n, command.c_str(), out);
        },
        "check_cmd_injection_query failed");
    END_CALL
}

// The semantic checks' failure values overlap real answers, so the last error decides.
napi_value ChainedCommandIndex(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[1];
    get_args(env, info, argv);
    const SinkText command(env, argv[0], "command");
    // An error left over from an earlier call on this thread would make an ordinary negative
    // answer look like a failure, so the slate is cleared before the call.
    clear_last_error();
    const int64_t index = lib.get_index_of_chained_command(command.c_str());
    if (index < 0) {
        if (lib.last_error_message_length() > 0)
            throw_failure(env, "get_index_of_chained_command failed");
        // A negative index without a recorded error is the real answer that there is no chained
        // command; JavaScript gets -1 whatever the negative number was. Other answers are
        // converted to UTF-16 units.
        return make_number(env, -1);
    }
    return make_number(env, double(command.to_units(static_cast<uint64_t>(index))));
    END_CALL
}

template <typename Call>
napi_value boolean_check(napi_env env, Call call, const char* name) {
    // False means either "no" or a failed call, and the recorded error tells them apart; for that
    // any older error has to be removed first. A true answer is returned without looking at the
    // error.
    clear_last_error();
    const bool answer = call();
    if (!answer && lib.last_error_message_length() > 0) throw_failure(env, name);
    return make_bool(env, answer);
}

napi_value DangerousPath(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[1];
    get_args(env, info, argv);
    const SinkText command(env, argv[0], "command");
    return boolean_check(
        env, [&] { return lib.does_command_contain_dangerous_path(command.c_str()); },
        "does_command_contain_dangerous_path failed");
    END_CALL
}

napi_value FilePathBypass(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[2];
    get_args(env, info, argv);
    const SinkText path(env, argv[0], "path");
    // An omitted or non-boolean second argument is passed to the library as false.
    const bool custom = bool_arg(env, argv[1]);
    return boolean_check(
        env, [&] { return lib.does_file_path_bypass_security(path.c_str(), custom); },
        "does_file_path_bypass_security failed");
    END_CALL
}

napi_value MethodTampering(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[1];
    get_args(env, info, argv);
    const SinkText method(env, argv[0], "method");
    return boolean_check(
        env, [&] { return lib.is_method_tampering(method.c_str()); }, "is_method_tampering failed");
    END_CALL
}

// ---- whole requests ----

// Externals handed to JavaScript carry a type tag, so that one kind can never be taken for another.
constexpr napi_type_tag OPTIONS_TAG = {0x7465737361727931ULL, 0x6f7074696f6e7301ULL};
// Must differ from OPTIONS_TAG. tagged() casts the pointer of an external according to its tag,
// and with equal tags a request handle could be read as an OptionsBox.
constexpr napi_type_tag REQUEST_TAG = {0x7465737361727931ULL, 0x7265717565737401ULL};

// The options of one middleware, converted once: every request it reads shares them.
struct OptionsBox {
    // Holds raw pointers into texts, whose items in turn point into names. The three live in one
    // box so that they end together, and neither vector may change once RequestOptions has filled
    // them in.
    TessarynRequestOptions options{};
    std::vector<std::string> names;
    std::vector<TessarynText> texts;
};

// A request handle. JavaScript frees it when the request ends; the finalizer is the backstop for a
// handle nobody freed.
struct RequestBox {
    // Null after RequestFree. The box itself stays until the JavaScript handle is collected, so a
    // check on an ended request finds a null here and not a dangling pointer.
    TessarynRequest* request = nullptr;
};

void finalize_options(napi_env, void* data, void*) { delete static_cast<OptionsBox*>(data); }

void finalize_request(napi_env, void* data, void*) {
    auto* box = static_cast<RequestBox*>(data);
    // Skipped when RequestFree has already released the request, which it shows by clearing the
    // pointer. Without that test the request would be freed twice.
    if (box->request) lib.free_request(box->request);
    delete box;
}

template <typename T>
T* tagged(napi_env env, napi_value v, const napi_type_tag& tag, const char* what) {
    bool ok = false;
    // The type is tested first because type tags can be checked on objects and externals but not
    // on a string or a number. Anything that is not an external leaves ok false and ends in the
    // same TypeError as an external with another tag.
    if (type_of(env, v) == napi_external) check(env, napi_check_object_type_tag(env, v, &tag, &ok));
    if (!ok) {
        std::string message = std::string(what) + " is not one of this addon's";
        throw_type_error(env, message.c_str());
    }
    void* data = nullptr;
    check(env, napi_get_value_external(env, v, &data));
    return static_cast<T*>(data);
}

// Appends the bytes of a part: a Buffer as it is; a string from Node's HTTP parser (`latin1`)
// holds one byte per character and is those bytes (a character above U+00FF, which the parser
// never makes, keeps its low byte); any other string is text and goes as UTF-8 (lone surrogates
// as U+FFFD).
void append_bytes(napi_env env, napi_value v, bool latin1, std::string& out, const char* what) {
    const napi_valuetype t = type_of(env, v);
    if (t == napi_string) {
        // Node's HTTP parser makes one-byte strings of the bytes it read, so in that mode V8
        // writes them back as those bytes directly (characters above U+00FF cannot occur there).
        const size_t at = out.size();
        size_t size = 0;
        if (latin1) {
            check(env, napi_get_value_string_latin1(env, v, nullptr, 0, &size));
            // Node-API writes a terminating NUL after the text, hence the extra byte. The final
            // resize cuts it off again, so parts lie directly behind one another. Appending "GET"
            // at offset 0 grows the string to 4 bytes and then trims it to 3.
            out.resize(at + size + 1);
            check(env, napi_get_value_string_latin1(env, v, out.data() + at, size + 1, &size));
        } else {
            check(env, napi_get_value_string_utf8(env, v, nullptr, 0, &size));
            out.resize(at + size + 1);
            check(env, napi_get_value_string_utf8(env, v, out.data() + at, size + 1, &size));
        }
        out.resize(at + size);
        return;
    }
    bool is_buffer = false;
    check(env, napi_is_buffer(env, v, &is_buffer));
    if (!is_buffer) {
        std::string message = std::string(what) + " must be a string or a Buffer";
        throw_type_error(env, message.c_str());
    }
    void* data = nullptr;
    size_t size = 0;
    check(env, napi_get_buffer_info(env, v, &data, &size));
    out.append(static_cast<const char*>(data), size);
}

// A request's parts gathered from JavaScript: every text but the body copied back to back into one
// string, the body borrowed from its Buffer (or copied when it is a string).
struct Gathered {
    std::string bytes;
    // Offsets are stored instead of pointers because bytes may reallocate while parts are still
    // being appended. For GET, / and one header Host: a the bytes are "GET/Hosta" and the spans
    // 0,3, 3,1, 4,4, 8,1.
    std::vector<uint64_t> spans;  // method, target, then name and value per header: offset, length
    std::string body_copy;
    const char* body = nullptr;
    uint64_t body_len = 0;
    int64_t total = -1;
    std::vector<TessarynHeader> headers;
    TessarynRequestParts parts{};

    // Records what was appended since start, so it has to be called right after the append and
    // before the next one. An empty part gives length 0 and still takes its two slots, which
    // finish() counts on.
    void mark(size_t start) {
        spans.push_back(start);
        spans.push_back(bytes.size() - start);
    }

    // Pointers into `bytes` are taken only once it has stopped growing.
    void finish() {
        const char* base = bytes.data();
        // The method and the target take four numbers, and each header takes four more. Eight
        // spans therefore mean one header, read from spans[4] to spans[7]. Both leading parts must
        // have been marked, or the subtraction would wrap around.
        headers.resize((spans.size() - 4) / 4);
        for (size_t i = 0; i < headers.size(); ++i) {
            const uint64_t* s = &spans[4 + 4 * i];
            headers[i] = TessarynHeader{base + s[0], s[1], base + s[2], s[3]};
        }
        // These pointers refer to bytes, headers and the body, so the Gathered object must stay in
        // place, unchanged, until the library call that uses parts has returned. Absent headers or
        // an empty body are passed as null with a count of zero.
        parts = TessarynRequestParts{base + spans[0], spans[1], base + spans[2], spans[3],
                                     headers.empty() ? nullptr : headers.data(), headers.size(),
                                     body_len ? body : nullptr, body_len, total};
    }
};

// (method, target, headers, body, total, latin1): headers are Node's flat rawHeaders list (name,
// value, name, value, ...); body a Buffer, a string or undefined; total the body's whole length
// when only a prefix is given, else -1.
void gather(napi_env env, const napi_value* argv, Gathered& g) {
    const bool latin1 = bool_arg(env, argv[5]);
    g.bytes.reserve(512);
    size_t start = g.bytes.size();
    append_bytes(env, argv[0], latin1, g.bytes, "method");
    g.mark(start);
    start = g.bytes.size();
    append_bytes(env, argv[1], latin1, g.bytes, "url");
    g.mark(start);
    // Undefined means no headers. Other values that are not arrays, null included, raise a
    // TypeError.
    if (type_of(env, argv[2]) != napi_undefined) {
        bool is_array = false;
        check(env, napi_is_array(env, argv[2], &is_array));
        if (!is_array) throw_type_error(env, "headers must be an array of names and values");
        uint32_t n = 0;
        check(env, napi_get_array_length(env, argv[2], &n));
        // Steps through the list in pairs. The bound i + 1 < n leaves out a last name that has no
        // value: with 5 elements the pairs at 0 and 2 are read and element 4 is ignored.
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            napi_value name, value;
            check(env, napi_get_element(env, argv[2], i, &name));
            check(env, napi_get_element(env, argv[2], i + 1, &value));
            start = g.bytes.size();
            append_bytes(env, name, latin1, g.bytes, "header name");
            g.mark(start);
            start = g.bytes.size();
            append_bytes(env, value, latin1, g.bytes, "header value");
            g.mark(start);
        }
    }
    const napi_valuetype body_type = type_of(env, argv[3]);
    if (body_type == napi_string) {
        // The latin1 flag is not applied to a body given as a string; it is always encoded as
        // UTF-8. The copy lives in the Gathered object, so the pointer stays valid as long as that
        // does.
        append_bytes(env, argv[3], false, g.body_copy, "body");
        g.body = g.body_copy.data();
        g.body_len = g.body_copy.size();
    } else if (body_type != napi_undefined && body_type != napi_null) {
        bool is_buffer = false;
        check(env, napi_is_buffer(env, argv[3], &is_buffer));
        if (!is_buffer) throw_type_error(env, "body must be a Buffer or a string");
        void* data = nullptr;
        size_t size = 0;
        check(env, napi_get_buffer_info(env, argv[3], &data, &size));
        // The Buffer's memory is borrowed, not copied, so the Buffer has to stay alive while the
        // parts are in use. In a synchronous call the argument itself sees to that; the
        // asynchronous one holds a reference.
        g.body = static_cast<const char*>(data);
        g.body_len = size;
    }
    const double total = number_arg(env, argv[4], -1);
    // The limit is 2^53, up to which a double holds every integer exactly. A negative, NaN,
    // missing or larger total becomes -1, which stands for no total given.
    g.total = total >= 0 && total < 9007199254740992.0 ? static_cast<int64_t>(total) : -1;
    g.finish();
}

// [handle, findings | undefined, flags, limitsHit, reasons | null, valueCount]; each finding is
// { label, rule, ruleType, inputType, score, ids, repaired }.
napi_value request_result(napi_env env, TessarynRequest* request,
                          const TessarynRequestResult* r) {
    // Once the external exists, its finalizer owns the box and the request, and a later exception
    // leaves both to the garbage collector. Before that point no finalizer will run, so the
    // failure branch has to release them itself.
    auto* box = new RequestBox{request};
    napi_value handle;
    if (napi_create_external(env, box, finalize_request, nullptr, &handle) != napi_ok) {
        lib.free_request(request);
        delete box;
        check(env, napi_generic_failure);
    }
    check(env, napi_type_tag_object(env, handle, &REQUEST_TAG));
    napi_value out;
    check(env, napi_create_array_with_length(env, 6, &out));
    check(env, napi_set_element(env, out, 0, handle));
    // Without findings slot 1 is simply not set, and reading it in JavaScript gives undefined.
    // This saves creating an array for the common request in which nothing is found.
    if (r->finding_count > 0) {
        napi_value findings;
        check(env, napi_create_array_with_length(env, r->finding_count, &findings));
        for (uint64_t i = 0; i < r->finding_count; ++i) {
            // The finding's strings are copied into JavaScript values, so the result does not
            // depend on the library's memory after this function returns. The label comes with a
            // length and is not read up to a NUL.
            const TessarynRequestFinding& f = r->findings[i];
            napi_value o = verdict(env, uint64_t(f.verdict.rule_type), f.verdict.input_type,
                                   f.verdict.score, ids_of_record(env, f.verdict));
            set(env, o, K_LABEL, string_value(env, f.label, f.label_len));
            set(env, o, K_REPAIRED, make_bool(env, f.repaired != 0));
            check(env, napi_set_element(env, findings, static_cast<uint32_t>(i), o));
        }
        check(env, napi_set_element(env, out, 1, findings));
    }
    check(env, napi_set_element(env, out, 2, make_number(env, r->flags)));
    check(env, napi_set_element(env, out, 3, make_number(env, r->limits_hit)));
    check(env, napi_set_element(env, out, 4,
                                r->reasons ? string_value(env, r->reasons, std::strlen(r->reasons))
                                           : make_null(env)));
    check(env, napi_set_element(env, out, 5, make_number(env, double(r->value_count))));
    return out;
}

// requestOptions([rulesMask, excludedRules, maxBodyBytes, maxValues, maxDepth, maxLabelBytes,
// preferWorthWatching], excludedNames) -> options handle
napi_value RequestOptions(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[2];
    get_args(env, info, argv);
    auto box = std::make_unique<OptionsBox>();
    uint64_t numbers[7] = {0, 0, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 7; ++i) {
        napi_value v;
        check(env, napi_get_element(env, argv[0], i, &v));
        // A missing or non-numeric element becomes 0, while a negative number or NaN becomes
        // UINT64_MAX through u64_arg. The position in the array decides the meaning, so the order
        // of the assignments below must match the one JavaScript uses.
        numbers[i] = u64_arg(env, v, 0);
    }
    TessarynRequestOptions& o = box->options;
    o.rules_mask = numbers[0];
    o.excluded_rules = numbers[1];
    o.max_body_bytes = numbers[2];
    o.max_values = numbers[3];
    o.max_depth = numbers[4];
    o.max_label_bytes = numbers[5];
    o.prefer_worth_watching = numbers[6] != 0 ? 1 : 0;
    if (type_of(env, argv[1]) != napi_undefined) {
        uint32_t n = 0;
        check(env, napi_get_array_length(env, argv[1], &n));
        // Sized once, before any pointer into the strings is taken. Growing the vector later could
        // move the strings, and a short string keeps its characters inside itself, so its address
        // would change.
        box->names.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            napi_value v;
            check(env, napi_get_element(env, argv[1], i, &v));
            append_bytes(env, v, false, box->names[i], "excluded name");
        }
        // Runs after all names are complete, because appending to a name may reallocate it. Each
        // text then borrows from its string in the same box.
        for (const std::string& name : box->names) box->texts.push_back({name.data(), name.size()});
        o.excluded_names = box->texts.empty() ? nullptr : box->texts.data();
        o.excluded_name_count = box->texts.size();
    }
    napi_value handle;
    check(env, napi_create_external(env, box.get(), finalize_options, nullptr, &handle));
    // Until the external is created the unique_ptr deletes the box if anything throws. From here
    // finalize_options does it, so ownership is given up exactly between the two.
    box.release();
    check(env, napi_type_tag_object(env, handle, &OPTIONS_TAG));
    return handle;
    END_CALL
}

// evaluateRequest(options, method, url, headers, body, total, latin1) -> see request_result
napi_value EvaluateRequest(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[7];
    get_args(env, info, argv);
    const OptionsBox* options = tagged<OptionsBox>(env, argv[0], OPTIONS_TAG, "options");
    // Local, not reused: reading an array element may run JavaScript that reads another request.
    Gathered g;
    // argv + 1 skips the options, so gather() sees the method at 0 and latin1 at 5. The async
    // variant uses the same layout, and both share this one reading of the arguments.
    gather(env, argv + 1, g);
    TessarynRequest* request = nullptr;
    const TessarynRequestResult* result = nullptr;
    if (lib.evaluate_request(&g.parts, &options->options, &request, &result) != 0) {
        throw_failure(env, "evaluate_request failed");
    }
    return request_result(env, request, result);
    END_CALL
}

// The same reading off the main thread, for large bodies: the event loop keeps serving while a
// body of megabytes is read. Resolves to what evaluateRequest returns.
struct AsyncRequest {
    napi_async_work work = nullptr;
    napi_deferred deferred = nullptr;
    // Keeps the options handle from being collected, and with it the OptionsBox that the worker
    // thread reads, even if JavaScript drops the handle while the work is queued.
    napi_ref options_ref = nullptr;
    // Keeps a Buffer body alive in the same way, since the gathered parts point straight into its
    // memory.
    napi_ref body_ref = nullptr;
    const OptionsBox* options = nullptr;
    Gathered g;
    TessarynRequest* request = nullptr;
    const TessarynRequestResult* result = nullptr;
    int32_t status = 0;
    // The library's error in plain C++ strings, carried from the worker thread to
    // complete_request, where a JavaScript error can be made of it.
    std::string message, stack;
};

void execute_request(napi_env, void* data) {
    // Runs on a thread of the pool, where JavaScript values must not be touched. It therefore
    // works purely on the struct that EvaluateRequestAsync prepared and leaves its outcome there.
    auto* a = static_cast<AsyncRequest*>(data);
    a->status = lib.evaluate_request(&a->g.parts, &a->options->options, &a->request, &a->result);
    // The last error is per thread: taken here, on the thread that failed.
    if (a->status != 0 && !take_last_error(a->message, a->stack)) {
        a->message = "evaluate_request failed";
    }
}

void complete_request(napi_env env, napi_status, void* data) {
    // Back on the JavaScript thread. The unique_ptr takes over the ownership that
    // EvaluateRequestAsync released, so the struct is deleted however this function ends. The
    // references are dropped first, as the library has finished reading the options and the body.
    std::unique_ptr<AsyncRequest> a(static_cast<AsyncRequest*>(data));
    napi_delete_reference(env, a->options_ref);
    if (a->body_ref) napi_delete_reference(env, a->body_ref);
    napi_delete_async_work(env, a->work);
    napi_value outcome = nullptr;
    bool ok = false;
    try {
        // Throws the failure as a synchronous call would, so the error has the same class and
        // stack. The catch below takes the pending exception back from the environment and uses it
        // as the rejection value; left pending, it would surface outside the promise.
        if (a->status != 0) throw_library_error(env, a->message, a->stack);
        outcome = request_result(env, a->request, a->result);
        a->request = nullptr;
        ok = true;
    } catch (const Thrown&) {
        napi_get_and_clear_last_exception(env, &outcome);
    }
    if (a->request) lib.free_request(a->request);
    if (ok) {
        napi_resolve_deferred(env, a->deferred, outcome);
    } else {
        napi_reject_deferred(env, a->deferred, outcome);
    }
}

napi_value EvaluateRequestAsync(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[7];
    get_args(env, info, argv);
    auto a = std::make_unique<AsyncRequest>();
    a->options = tagged<OptionsBox>(env, argv[0], OPTIONS_TAG, "options");
    gather(env, argv + 1, a->g);
    check(env, napi_create_reference(env, argv[0], 1, &a->options_ref));
    if (a->g.body && a->g.body_copy.empty()) {
        check(env, napi_create_reference(env, argv[4], 1, &a->body_ref));
    }
    napi_value promise, name;
    check(env, napi_create_promise(env, &a->deferred, &promise));
    check(env, napi_create_string_utf8(env, "tessaryn:evaluateRequest", NAPI_AUTO_LENGTH, &name));
    // The struct's address is handed to both callbacks, so everything execute_request needs must
    // be in it by now. The parts point into the struct's own Gathered member, which is why it is
    // allocated on the heap and not moved.
    check(env, napi_create_async_work(env, nullptr, name, execute_request, complete_request,
                                      a.get(), &a->work));
    check(env, napi_queue_async_work(env, a->work));
    // The queued work now owns the struct and complete_request deletes it. Releasing after the
    // queueing call means that a failure up to then still frees the memory here.
    a.release();
    return promise;
    END_CALL
}

// requestFree(handle): the request ended; later checks of it find nothing.
napi_value RequestFree(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    napi_value argv[1];
    get_args(env, info, argv);
    auto* box = tagged<RequestBox>(env, argv[0], REQUEST_TAG, "request");
    // Releases the library's side at once instead of waiting for garbage collection. The null
    // stored next makes a second call, the finalizer and later sink checks skip the request.
    if (box->request) lib.free_request(box->request);
    box->request = nullptr;
    return nullptr;
    END_CALL
}

// { startIndex, endIndex, boundaryOverrunIndex, inputBoundaryIndex, label, inputType } in UTF-16
// code units, or null.
napi_value request_sink_result(napi_env env, const SinkText& text,
                               TessarynRequestSinkResult* record) {
    if (!record) return make_null(env);
    // Frees the record when the function is left, also when a Node-API call in the middle throws.
    // The label is read from the record further down, so it cannot be freed earlier as sink_check
    // does with its copy.
    struct Free {
        TessarynRequestSinkResult* p;
        ~Free() { lib.free_check_query_sink_result(p); }
    } guard{record};
    napi_value o;
    check(env, napi_create_object(env, &o));
    const auto index = [&](const char* name, uint64_t cp) {
        // The library counts in code points of the text it was given, so the conversion must use
        // the same SinkText that supplied that text.
        check(env, napi_set_named_property(env, o, name, make_number(env, double(text.to_units(cp)))));
    };
    index("startIndex", record->start_index);
    index("endIndex", record->end_index);
    index("boundaryOverrunIndex", record->boundary_overrun_index);
    index("inputBoundaryIndex", record->input_boundary_index);
    set(env, o, K_LABEL, string_value(env, record->label, record->label_len));
    set(env, o, K_INPUT_TYPE, make_number(env, double(record->input_type)));
    return o;
}

// requestCheckSql(handle, query, dbType) / requestCheckCmd(handle, command)
napi_value RequestCheckSql(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[3];
    get_args(env, info, argv);
    auto* box = tagged<RequestBox>(env, argv[0], REQUEST_TAG, "request");
    const SinkText query(env, argv[1], "query");
    // A request that has been freed gives null, the same answer as no finding. The query is
    // converted first, so a query that is not a string raises a TypeError either way.
    if (!box->request) return make_null(env);
    const auto db = static_cast<uint32_t>(u64_arg(env, argv[2], TESSARYN_DB_UNKNOWN));
    TessarynRequestSinkResult* record = nullptr;
    // The caller gives no position, unlike checkSqlQuery with its index and length: the values
    // come from the request that was read earlier, and the result names the matching one by label
    // and input type.
    if (lib.check_request_sql_query(box->request, db, query.c_str(), &record) != 0) {
        throw_failure(env, "check_request_sql_query failed");
    }
    return request_sink_result(env, query, record);
    END_CALL
}

napi_value RequestCheckCmd(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    require_loaded(env);
    napi_value argv[2];
    get_args(env, info, argv);
    auto* box = tagged<RequestBox>(env, argv[0], REQUEST_TAG, "request");
    const SinkText command(env, argv[1], "command");
    // Same order as in RequestCheckSql: arguments are validated first, then an ended request
    // answers null without calling the library.
    if (!box->request) return make_null(env);
    TessarynRequestSinkResult* record = nullptr;
    if (lib.check_request_cmd_query(box->request, command.c_str(), &record) != 0) {
        throw_failure(env, "check_request_cmd_query failed");
    }
    return request_sink_result(env, command, record);
    END_CALL
}

// evaluateInput without the library: what the binding itself costs (benchmarks only).
napi_value ConvertOnly(napi_env env, napi_callback_info info) {
    BEGIN_CALL
    napi_value argv[1];
    get_args(env, info, argv);
    const Utf8 value(env, argv[0], "value");
    return make_number(env, double(value.size()));
    END_CALL
}

void finalize_instance(napi_env env, void* data, void*) {
    // Runs when the environment shuts down, for a worker as well as the main thread. The library's
    // pointers are left alone because other environments of the process may still use them.
    auto* instance = static_cast<Instance*>(data);
    if (instance->error_class) napi_delete_reference(env, instance->error_class);
    if (instance->keys) napi_delete_reference(env, instance->keys);
    delete instance;
}

}  // namespace

// Runs once for each environment that loads the addon, so each gets its own Instance and its own
// property names, while the library globals are shared. No library function is called here; that
// has to wait for load().
NAPI_MODULE_INIT() {
    auto* instance = new Instance{};
    napi_value keys;
    napi_create_array_with_length(env, K_COUNT, &keys);
    for (uint32_t k = 0; k < K_COUNT; ++k) {
        napi_value name;
        napi_create_string_utf8(env, KEY_NAMES[k], NAPI_AUTO_LENGTH, &name);
        // The index equals the Key value, which is what key() looks up later.
        napi_set_element(env, keys, k, name);
    }
    napi_create_reference(env, keys, 1, &instance->keys);
    // Ties the Instance to the environment, where key(), Load and throw_library_error find it
    // again. The finalizer deletes it at shutdown.
    napi_set_instance_data(env, instance, finalize_instance, nullptr);
    napi_value version;
    // Taken from the header at compile time, so it is available before load() and describes the
    // interface the addon was built against, not the library that is opened later.
    napi_create_string_utf8(env, TESSARYN_VERSION_STRING, NAPI_AUTO_LENGTH, &version);
    napi_property_descriptor props[] = {
        {"version", nullptr, nullptr, nullptr, nullptr, version, napi_enumerable, nullptr},
#define FN(js, c) {js, nullptr, c, nullptr, nullptr, nullptr, napi_enumerable, nullptr}
        FN("load", Load),
        FN("init", Init),
        FN("initWithOptions", InitWithOptions),
        FN("changeLogSettings", ChangeLogSettings),
        FN("evaluateInput", EvaluateInput),
        FN("evaluateHeader", EvaluateHeader),
        FN("evaluateBody", EvaluateBody),
        FN("checkSqlQuery", CheckSqlQuery),
        FN("checkCmdQuery", CheckCmdQuery),
        FN("chainedCommandIndex", ChainedCommandIndex),
        FN("dangerousPath", DangerousPath),
        FN("filePathBypass", FilePathBypass),
        FN("methodTampering", MethodTampering),
        FN("requestOptions", RequestOptions),
        FN("evaluateRequest", EvaluateRequest),
        FN("evaluateRequestAsync", EvaluateRequestAsync),
        FN("requestFree", RequestFree),
        FN("requestCheckSql", RequestCheckSql),
        FN("requestCheckCmd", RequestCheckCmd),
        FN("convertOnly", ConvertOnly),
#undef FN
    };
    napi_define_properties(env, exports, sizeof(props) / sizeof(props[0]), props);
    return exports;
}
