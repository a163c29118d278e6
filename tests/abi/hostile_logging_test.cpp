// Attacks on the library's own log and on its per-thread state, through the public header as a
// host drives it: files planted where the log file will be created, request values that carry
// terminal control characters or are a megabyte long, and threads that end while calling in.
//
// The log set-up is decided once per process, so every scenario that starts a logger runs in a
// forked child of its own.
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "batch_generated.h"
#include "support/own_process.hpp"
#include "tessaryn_c.h"

namespace {

namespace fs = std::filesystem;
namespace fbs = vorelin_flatbuffers_batch;
using Strings = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tessaryn_hostile_log_XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

std::string take_error() {
    const int32_t m = last_error_message_length();
    if (m == 0) return {};
    const int32_t s = std::max(last_error_stack_length(), 1);
    std::string message(static_cast<size_t>(m), '\0'), stack(static_cast<size_t>(s), '\0');
    const int32_t n = last_error_message(message.data(), m, stack.data(), s);
    return n > 0 ? message.substr(0, static_cast<size_t>(n)) : std::string();
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& file, const std::string& content, fs::perms mode) {
    std::ofstream(file, std::ios::binary) << content;
    fs::permissions(file, mode);
}

fs::perms mode_of(const fs::path& file) {
    return fs::symlink_status(file).permissions() & fs::perms::mask;
}

// Every line of every file in `dir`, raw.
Strings raw_lines(const fs::path& dir) {
    Strings lines;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::istringstream in(read_file(entry.path()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

bool has_line_containing(const Strings& lines, const std::string& wanted) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(wanted) != std::string::npos; });
}

// Builds the rule configuration, so that a later init only starts the logger and takes well
// under a second.
void build_configuration() {
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    ASSERT_EQ(evaluate_input("warm up", TESSARYN_INPUT_PARAMETER_VALUE, TESSARYN_ALL_RULES, false,
                             &count, &results),
              0);
    free_eval_result(results);
}

// An attack that must still be recognised once init has failed.
void expect_evaluation_works() {
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    ASSERT_EQ(evaluate_input("cat /etc/passwd", TESSARYN_INPUT_PARAMETER_VALUE,
                             TESSARYN_RULE_CMD_INJECTION, false, &count, &results),
              0)
        << take_error();
    EXPECT_EQ(count, 1u);
    free_eval_result(results);
}

// The name the library gives the log file of a logger started at `t` in this process.
std::string log_file_name(std::time_t t) {
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y_%m_%d_%H%M%S", &utc);
    return "libtessaryn_" + std::string(stamp) + "_" + std::to_string(::getpid()) + ".log";
}

// ---- the log file ----

// What an attacker (or an accident) may have left at the log file's name before the logger
// starts. Planted at the names of the next few seconds, so the start lands on one of them.
struct Collision {
    const char* what;
    bool needs_root;  // chown to another user
    std::function<void(const fs::path& at, const fs::path& elsewhere)> plant;
    // Empty: init succeeds on this file. Otherwise the reason in the failure message.
    std::string refusal;
    // Checks what is left after init, in `dir` and `elsewhere`.
    std::function<void(const std::vector<fs::path>& planted, const fs::path& elsewhere)> check;
};

const std::string kPrecious = "precious content of someone else\n";

void expect_victim_untouched(const std::vector<fs::path>&, const fs::path& elsewhere) {
    EXPECT_EQ(read_file(elsewhere / "victim"), kPrecious);
    EXPECT_EQ(mode_of(elsewhere / "victim"), fs::perms(0644));
}

std::vector<Collision> collisions() {
    const auto victim = [](const fs::path& elsewhere) {
        if (!fs::exists(elsewhere / "victim")) {
            write_file(elsewhere / "victim", kPrecious, fs::perms(0644));
        }
        return elsewhere / "victim";
    };
    return {
        {"dangling symbolic link", false,
         [](const fs::path& at, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere / ("created-through-" + at.filename().string()), at);
         },
         "it is a symbolic link",
         [](const std::vector<fs::path>&, const fs::path& elsewhere) {
             EXPECT_TRUE(fs::is_empty(elsewhere)) << "the link's target was created";
         }},
        {"symbolic link to an existing file", false,
         [victim](const fs::path& at, const fs::path& elsewhere) {
             fs::create_symlink(victim(elsewhere), at);
         },
         "it is a symbolic link", expect_victim_untouched},
        {"second hard link of another file", false,
         [victim](const fs::path& at, const fs::path& elsewhere) {
             fs::create_hard_link(victim(elsewhere), at);
         },
         "it has more than one name (hard links)", expect_victim_untouched},
        {"named pipe", false,
         [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
         "it is not a regular file", nullptr},
        {"directory", false, [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
         "it is not a regular file", nullptr},
        {"regular file of another user", true,
         [](const fs::path& at, const fs::path&) {
             write_file(at, kPrecious, fs::perms(0644));
             ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         },
         "it belongs to another user",
         [](const std::vector<fs::path>& planted, const fs::path&) {
             for (const auto& file : planted) {
                 EXPECT_EQ(read_file(file), kPrecious);
                 EXPECT_EQ(mode_of(file), fs::perms(0644));
             }
         }},
        // The process's own file from an earlier run: kept, appended to, and closed to others.
        {"own regular file readable by everyone", false,
         [](const fs::path& at, const fs::path&) {
             write_file(at, "an earlier line\n", fs::perms(0644));
         },
         "",
         [](const std::vector<fs::path>& planted, const fs::path&) {
             int used = 0;
             for (const auto& file : planted) {
                 const std::string content = read_file(file);
                 if (content == "an earlier line\n") continue;
                 ++used;
                 EXPECT_TRUE(content.starts_with("an earlier line\n")) << content;
                 EXPECT_NE(content.find("successfully initialized from options"),
                           std::string::npos);
                 EXPECT_EQ(mode_of(file), fs::perms(0600)) << file;
             }
             EXPECT_EQ(used, 1);
         }},
    };
}

TEST(HostileLogging, PlantedLogFileIsNeverFollowedNorAdopted) {
    for (const Collision& c : collisions()) {
        if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a file away
        SCOPED_TRACE(c.what);
        in_own_process([&c] {
            TempDir dir, elsewhere, fresh;
            build_configuration();
            std::vector<fs::path> planted;
            const std::time_t now = std::time(nullptr);
            for (std::time_t t = now; t < now + 4; ++t) {
                planted.push_back(dir.path / log_file_name(t));
                c.plant(planted.back(), elsewhere.path);
            }
            const int32_t status = init_with_options(true, dir.path.c_str(), "info");
            const std::string message = take_error();
            if (c.refusal.empty()) {
                EXPECT_EQ(status, 0) << message;
            } else {
                EXPECT_EQ(status, -1);
                const std::string prefix =
                    "Failed agent_init: Log file " + dir.path.string() + "/libtessaryn_";
                const std::string suffix = ".log cannot be opened: " + c.refusal;
                EXPECT_TRUE(message.starts_with(prefix) && message.ends_with(suffix)) << message;
                // Nothing else appeared in the directory.
                int entries = 0;
                for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
                EXPECT_EQ(entries, 4);
            }
            if (c.check) c.check(planted, elsewhere.path);
            expect_evaluation_works();
            if (!c.refusal.empty()) {
                // Logging stayed undecided: a later init with a clean directory starts it.
                EXPECT_EQ(init_with_options(true, fresh.path.c_str(), "info"), 0) << take_error();
                EXPECT_EQ(raw_lines(fresh.path).size(), 1u);
            }
        });
    }
}

TEST(HostileLogging, NewLogFileIsOwnerOnlyWhateverTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        in_own_process([mask] {
            TempDir dir;
            ::umask(mask);
            ASSERT_EQ(init_with_options(true, dir.path.c_str(), "info"), 0) << take_error();
            for (const auto& entry : fs::directory_iterator(dir.path)) {
                EXPECT_EQ(mode_of(entry.path()), fs::perms(0600));
                EXPECT_NE(read_file(entry.path()).find("successfully initialized"),
                          std::string::npos);
            }
        });
    }
}

// ---- what request data writes into the log ----

Bytes finish(flatbuffers::FlatBufferBuilder& b) {
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

auto texts(flatbuffers::FlatBufferBuilder& b, const Strings& list) {
    std::vector<flatbuffers::Offset<flatbuffers::String>> offsets;
    for (const auto& t : list) offsets.push_back(b.CreateString(t.data(), t.size()));
    return b.CreateVector(offsets);
}

Bytes flat_request(const Strings& values, const Strings& keys, const std::vector<uint64_t>& types) {
    flatbuffers::FlatBufferBuilder b;
    const auto v = texts(b, values);
    const auto k = texts(b, keys);
    const auto t = b.CreateVector(types);
    b.Finish(fbs::CreateInputBatch(b, v, k, t, TESSARYN_ALL_RULES, 0));
    return finish(b);
}

// One group of header name/value pairs.
Bytes grouped_headers(const Strings& pairs) {
    flatbuffers::FlatBufferBuilder b;
    const auto inputs = texts(b, pairs);
    const auto group = fbs::CreateInputGroup(b, TESSARYN_INPUT_HEADER_VALUE, inputs);
    const auto groups = b.CreateVector(std::vector{group});
    b.Finish(fbs::CreateGroupedInputBatch(b, TESSARYN_ALL_RULES, 0, groups, false));
    return finish(b);
}

// Runs a batch export and frees its response; its status.
int32_t run_batch(decltype(&evaluate_input_batch) fn, const Bytes& request) {
    int32_t size = 0;
    uint8_t* out = nullptr;
    const int32_t status = fn(request.data(), static_cast<uint32_t>(request.size()), &size, &out);
    free_batch_result(out);
    return status;
}

// Runs an evaluation export and frees its results; its status.
int32_t run_eval(const std::function<int32_t(uint64_t*, CEvalResult**)>& call) {
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    const int32_t status = call(&count, &results);
    free_eval_result(results);
    return status;
}

// The escaped form every log line uses for a control character.
std::string escaped(unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string{'\\', 'x', kHex[c >> 4], kHex[c & 15]};
}

// A log read with `tail` must not drive the reader's terminal: no byte of the file is a control
// character except the line breaks that end records, and no character is a C1, separator or
// bidirectional control.
TEST(HostileLogging, ControlCharactersInValuesAreWrittenEscaped) {
    in_own_process([] {
        TempDir dir;
        ASSERT_EQ(init_with_options(true, dir.path.c_str(), "trace"), 0) << take_error();
        std::string value = "ctl:", shown = "ctl:";
        for (int c = 0x01; c <= 0x7F; ++c) {
            if (c >= 0x20 && c < 0x7F) continue;
            value += static_cast<char>(c);
            if (c == '\n') {
                shown += "\\n";
            } else if (c == '\r') {
                shown += "\\r";
            } else {
                shown += escaped(static_cast<unsigned char>(c));
            }
        }
        // C1 controls (CSI, NEL), the line separator and a right-to-left override.
        value += "\xC2\x9B\xC2\x85\xE2\x80\xA8\xE2\x80\xAE";
        shown += "\\u{009b}\\u{0085}\\u{2028}\\u{202e}";
        value += "\\x41:end";  // a backslash stays distinguishable from an escape
        shown += "\\\\x41:end";
        ASSERT_EQ(run_eval([&](uint64_t* n, CEvalResult** r) {
                      return evaluate_input(value.c_str(), TESSARYN_INPUT_PARAMETER_VALUE,
                                            TESSARYN_RULE_CMD_INJECTION, false, n, r);
                  }),
                  0);
        // NUL reaches the log only through the batches, which carry lengths.
        const std::string with_nul("nul:\0\x1b[2J:end", 14);
        ASSERT_EQ(run_batch(evaluate_input_batch,
                            flat_request({with_nul}, {}, {TESSARYN_INPUT_PARAMETER_VALUE})),
                  0);
        ASSERT_EQ(run_batch(evaluate_grouped_batch, grouped_headers({"X-Bell\a", with_nul})), 0);

        const Strings lines = raw_lines(dir.path);
        EXPECT_TRUE(has_line_containing(lines, "input: " + shown));
        EXPECT_TRUE(has_line_containing(lines, "input: nul:\\x00\\x1b[2J:end"));
        for (const std::string& line : lines) {
            for (const char c : line) {
                const auto byte = static_cast<unsigned char>(c);
                EXPECT_TRUE(byte >= 0x20 && byte != 0x7F)
                    << "raw control character " << int{byte} << " in: " << line;
            }
            for (const char* wide : {"\xC2\x9B", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xAE"}) {
                EXPECT_EQ(line.find(wide), std::string::npos)
                    << "raw control character in: " << line;
            }
        }
    });
}

// Every request-derived text in every log line is cut to its first 128 characters, whatever the
// export and whatever the path through it.
TEST(HostileLogging, MegabyteTextsAreCutInEveryLogLine) {
    in_own_process([] {
        TempDir dir;
        ASSERT_EQ(init_with_options(true, dir.path.c_str(), "trace"), 0) << take_error();
        const std::string big(1 << 20, 'q');
        const std::string cut(128, 'q');
        const char* const b = big.c_str();
        const auto eval = [](auto call) { return run_eval(call); };
        // Header names and values that the safe-header checkers accept, and every other export.
        eval([&](auto n, auto r) { return evaluate_header_input(b, "close", 1023, false, n, r); });
        eval([&](auto n, auto r) { return evaluate_header_input("Host", b, 1023, false, n, r); });
        eval([&](auto n, auto r) { return evaluate_header_input("X-Any", b, 1023, false, n, r); });
        eval([&](auto n, auto r) { return evaluate_header_input(b, "x'", 1023, false, n, r); });
        run_batch(evaluate_input_batch,
                  flat_request({"close", big, big}, {big, "Host", "User-Agent"}, {4, 4, 4}));
        run_batch(evaluate_grouped_batch,
                  grouped_headers({big, "close", "Host", big, "User-Agent", big}));
        eval([&](auto n, auto r) { return evaluate_input(b, 9, 1023, false, n, r); });
        eval([&](auto n, auto r) { return evaluate_input(b, 9, 1023, true, n, r); });
        const std::string json = "{\"" + big + "\":\"" + big + "\"}";
        eval([&](auto n, auto r) { return evaluate_json(json.c_str(), 1023, false, n, r); });
        const std::string form = big + "=" + big;
        eval([&](auto n, auto r) { return evaluate_urlencoded(form.c_str(), 1023, false, n, r); });
        SqliSinkResult* sql = nullptr;
        check_sql_injection_query(0, 10, TESSARYN_DB_MYSQL, b, &sql);
        free_check_query_sink_result(sql);
        CmdiSinkResult* cmd = nullptr;
        check_cmd_injection_query(0, 10, b, &cmd);
        free_check_query_sink_result(cmd);
        get_index_of_chained_command(b);
        does_command_contain_dangerous_path(b);
        does_file_path_bypass_security(b, true);
        is_method_tampering(b);

        const Strings lines = raw_lines(dir.path);
        size_t total = 0;
        for (const std::string& line : lines) {
            total += line.size();
            EXPECT_EQ(line.find(cut + "q"), std::string::npos)
                << "a text longer than 128 characters in: " << line.substr(0, 300);
        }
        EXPECT_LT(total, size_t{1} << 20);
        // The safe-header paths were taken, with name and value cut.
        for (const std::string& wanted :
             {"check_header - is safe: true. name: '" + cut + "'. value: close",
              "check_header - is safe: true. name: 'Host'. value: " + cut}) {
            EXPECT_TRUE(has_line_containing(lines, wanted)) << wanted.substr(0, 60);
        }
    });
}

// ---- threads that end while calling the library ----

// Heap bytes in use, summed over all arenas. An allocation that outlives its thread stays here.
size_t heap_in_use() {
    return mallinfo2().uordblks;
}

using ExitCall = std::function<void()>;

// Starts a thread that runs `first` and then, while it ends (from a thread-specific-data
// destructor, after its thread-local objects are gone), `at_exit`.
void run_thread_ending_in(pthread_key_t key, const ExitCall& first, const ExitCall& at_exit) {
    struct Calls {
        pthread_key_t key;
        const ExitCall* first;
        const ExitCall* at_exit;
    } calls{key, &first, &at_exit};
    pthread_t thread;
    ASSERT_EQ(::pthread_create(
                  &thread, nullptr,
                  [](void* arg) -> void* {
                      auto* c = static_cast<Calls*>(arg);
                      (*c->first)();
                      ::pthread_setspecific(c->key, const_cast<ExitCall*>(c->at_exit));
                      return nullptr;
                  },
                  &calls),
              0);
    ::pthread_join(thread, nullptr);
}

TEST(HostileLogging, ThreadEndingInsideACallLeavesNothingBehind) {
    pthread_key_t key;
    ASSERT_EQ(::pthread_key_create(&key, [](void* call) { (*static_cast<ExitCall*>(call))(); }), 0);
    const Bytes request = flat_request({"1' OR '1'='1' --"}, {}, {TESSARYN_INPUT_PARAMETER_VALUE});
    // A batch call works while the thread ends, too.
    const auto batch_call = [&request] {
        EXPECT_EQ(run_batch(evaluate_input_batch, request), 0) << take_error();
    };
    const auto failing_call = [] {
        uint64_t count = 0;
        CEvalResult* results = nullptr;
        EXPECT_EQ(evaluate_input(nullptr, 9, 8, false, &count, &results), -1);
    };
    struct Case {
        const char* what;
        ExitCall first, at_exit;
    };
    const Case cases[] = {
        {"batch after an earlier batch", batch_call, batch_call},
        {"failure left unread", failing_call, failing_call},
        {"failure read, then another left unread", [] {},
         [&] {
             failing_call();
             EXPECT_EQ(take_error(), "assertion failed: !input.is_null()");
             failing_call();
         }},
        {"failure on a thread that did nothing else", [] {}, failing_call},
        {"first batches on a thread that is ending", [] {},
         [&batch_call] {
             batch_call();
             EXPECT_EQ(run_batch(evaluate_grouped_batch, grouped_headers({"Referer", "<x"})), 0);
         }},
    };
    // The SQL rule builds a structure once per process only after a few hundred windows of
    // attacks (its expressions as one set): built here before anything is measured.
    for (int i = 0; i < 1000; ++i) batch_call();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One round first, so that whatever is built once per process is built.
        run_thread_ending_in(key, c.first, c.at_exit);
        constexpr int kThreads = 200;
        const size_t before = heap_in_use();
        for (int i = 0; i < kThreads; ++i) run_thread_ending_in(key, c.first, c.at_exit);
        const size_t after = heap_in_use();
        // A slot left behind per thread would be thousands of bytes here.
        EXPECT_LT(after, before + kThreads * 16) << "grew by " << after - before;
    }
    ::pthread_key_delete(key);
}

}  // namespace
