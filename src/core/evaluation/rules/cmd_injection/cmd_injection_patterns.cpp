// The pattern table of the command-injection rule. The rule and the sink check are
// cmd_injection.cpp.
#include <optional>
#include <vector>

#include "core/evaluation/rules/cmd_injection/cmd_injection.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

using match_engine::ProtoRegex;

namespace {

// Every pattern of this rule marks an attack when it matches.
constexpr std::uint8_t KIND = finding_kind::LIKELY_ATTACK;

}  // namespace

// The table sits in a function-local static, so it is built on the first call and callers that
// arrive during construction wait for it to finish. Each entry pairs a regex with cheap facts
// about it, and the two have to be edited together. Where a character list is filled in, any match
// of that regex contains a listed character: all PIPE-CHAINED-OPS alternatives begin with an
// ampersand, bar, semicolon, backquote or dollar sign, and PIPE-CAT-PWD cannot match without a
// slash.
const std::vector<ProtoRegex>& pattern_definitions() {
    // Several min_len values are the length of the shortest text the regex accepts: "cmd /c" gives
    // 6, "sc qc" gives 5 and "net pwd" gives 7. A shorter alternative added to one of these needs
    // a lower value. PIPE-CHAINED-OPS could match the three characters ";ls", but its 5 equals the
    // rule's MIN_INPUT_LEN. The closing \b there keeps "; lsof" from matching as "ls".
    static const std::vector<ProtoRegex> definitions = {
        {.required_all = {},
         .required_any = std::vector<char32_t>{U'/', U'-'},
         .excluded_input_types = {},
         .id = "PIPE-NC-SHELL-2",
         .regex =
             R"re((?i:powershell(?:\.exe)? [-/](?:e|c|f))|(?i:(?:(?:ba|c|fi|tc|a|z|da)?sh)\s+-[ilc]\s+>)|(?i:cmd(?:\.exe)?\s+(?:(?:/c)|(?:/k))))re",
         .min_len = 6,
         .kind = KIND},
        {.required_all = {U'/'},
         .required_any = std::nullopt,
         .excluded_input_types = {},
         .id = "PIPE-CAT-PWD",
         .regex = R"re(cat\s(?:.*\s)?/etc/)re",
         .min_len = 8,
         .kind = KIND},
        {.required_all = {},
         .required_any = std::nullopt,
         .excluded_input_types = {},
         .id = "CMD-SYSTEM-2",
         .regex =
             R"re((?i:(?:^|\W+)sc(\.exe)?\s+(?:\\\\\w+\s+)?(?:query|queryex|getdisplayname|getkeyname|enumdepend|qc|start|stop|pause|continue|create|config|delete|control|interrogate|qdescription|description|qfailure|failure|sdshow|sdset)(?:\W+|$)))re",
         .min_len = 5,
         .kind = KIND},
        {.required_all = {},
         .required_any = std::nullopt,
         .excluded_input_types = {},
         .id = "CMD-SYSTEM-3",
         .regex =
             R"re((?i:net\s+(accounts|computer|config|continue|file|group|localgroup|name|pwd|pause|print|send|session|share|start|statistics|stop|time|use|user|view)))re",
         .min_len = 7,
         .kind = KIND},
        {.required_all = {},
         .required_any = std::nullopt,
         .excluded_input_types = {},
         .id = "CMD-SYSTEM-4",
         .regex =
             R"re((?i:reg\s+(?:query|add|delete|copy|export|import|save|restore|load|unload|compare)))re",
         .min_len = 7,
         .kind = KIND},
        {.required_all = {},
         .required_any = std::nullopt,
         .excluded_input_types = {},
         .id = "CMD-SYSTEM-5",
         .regex =
             R"re((?i:ps(?:exec|file|info|kill|list|loggedon|loglist|passwd|ping|service|shutdown|suspend)))re",
         .min_len = 6,
         .kind = KIND},
        {.required_all = {},
         .required_any = std::vector<char32_t>{U';', U'|', U'&', U'$', U'`'},
         .excluded_input_types = {},
         .id = "PIPE-CHAINED-OPS",
         .regex =
             R"re((?i:(?:&|\||;|`|\$\(|\$\{)\s*(?:(?:rename|move|copy|deltree|del|dir|hostname|ifconfig|ipconfig|netsh|netstat|systeminfo|sysinfo|whoami|wscript|cscript|wmic|PowerShell_ISE|qprocess|regedit|regini|winrm|wpeutil|ntdsutil|taskkill|certutil|mapisend|shellrunas)|(?:(?:/+usr/+bin/+env\s+)|(?:/+bin/+))?(?:mv|cp|ln|ls|chmod|kill|grep|sleep|which|ping|mkdir|uname|shutdown|touch[^;]|fetch|cat|rm|timeout|system|curl|nc|scp|sftp|tftp|wget|echo|(?:ba|c|fi|tc|a|z|da)?sh))\b))re",
         .min_len = 5,
         .kind = KIND},
    };
    // Every call returns this same vector, so a reference or an entry's address stays usable until
    // static destruction at program exit.
    return definitions;
}

}  // namespace vorelin::evaluation::rules::cmd_injection
