/*
 * Checks a request method against fixed tables of names: the length picks a table, and an
 * upper-cased copy is compared with its entries. The rule class only supplies an empty
 * configuration and takes no part in that check.
 */
#include "core/evaluation/rules/method_tampering.hpp"

#include <array>
#include <cstring>
#include <span>

namespace vorelin::evaluation::rules::method_tampering {

using namespace agent_config::definitions;

RuleConfig MethodTampering::init() const {
    return MethodTamperingConfig{};
}

namespace {

// The known methods grouped by byte length, so that a lookup compares same-length methods only.
constexpr std::string_view kLen3[] = {"GET", "PUT", "ACL"};
constexpr std::string_view kLen4[] = {"POST", "HEAD", "COPY", "LOCK", "MOVE"};
constexpr std::string_view kLen5[] = {"LABEL", "MERGE", "MKCOL", "PATCH", "TRACE"};
constexpr std::string_view kLen6[] = {"DELETE", "REPORT", "SEARCH", "UNLOCK", "UPDATE"};
constexpr std::string_view kLen7[] = {"CHECKIN", "CONNECT", "OPTIONS"};
constexpr std::string_view kLen8[] = {"CHECKOUT", "PROPFIND"};
constexpr std::string_view kLen9[] = {"PROPPATCH"};
constexpr std::string_view kLen10[] = {"MKACTIVITY", "MKCALENDAR", "ORDERPATCH", "UNCHECKOUT"};
constexpr std::string_view kLen11[] = {"MKWORKSPACE"};
constexpr std::string_view kLen15[] = {"VERSION-CONTROL"};
constexpr std::string_view kLen16[] = {"BASELINE-CONTROL"};

// A length between the limits can still have no table: 12, 13 and 14 give an empty span, so the
// caller's loop runs zero times and the method counts as tampering.
std::span<const std::string_view> known_of_length(std::size_t n) {
    switch (n) {
        case 3:
            return kLen3;
        case 4:
            return kLen4;
        case 5:
            return kLen5;
        case 6:
            return kLen6;
        case 7:
            return kLen7;
        case 8:
            return kLen8;
        case 9:
            return kLen9;
        case 10:
            return kLen10;
        case 11:
            return kLen11;
        case 15:
            return kLen15;
        case 16:
            return kLen16;
        default:
            return {};
    }
}

}  // namespace

bool is_method_tampering(std::string_view method) {
    const std::size_t n = method.size();
    // These limits also keep the copy below inside its 16 bytes, so a longer known name needs both
    // raised. An empty method returns true here.
    if (n < 3 || n > 16) return true;
    std::array<char, 16> upper{};  // the one small copy, on the stack
    for (std::size_t i = 0; i < n; ++i) {
        char c = method[i];
        // "get" becomes "GET" and is known; "GET " has four bytes, so it is compared with the
        // four-letter names and fails.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        upper[i] = c;
    }
    const std::string_view candidate(upper.data(), n);
    for (std::string_view known : known_of_length(n)) {
        if (known == candidate) return false;
    }
    return true;
}

}  // namespace vorelin::evaluation::rules::method_tampering
