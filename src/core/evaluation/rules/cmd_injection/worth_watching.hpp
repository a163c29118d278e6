// The cheap pre-check of the command-injection rule: one expression that recognises a shell
// program at the start of the value, a chaining or substitution character followed later by a known
// command name, or a well-known system directory.
#pragma once

#include <string_view>

namespace re2 {
class RE2;
}

namespace vorelin::evaluation::rules::cmd_injection::worth_watching {

inline constexpr std::string_view COMMANDS_PATTERN =
    R"re((?:^\s*(?i:powershell|powershell.exe|bash|sh)\s+\S+)|(?:(?:;|\||&|\$\{|\$\(|`).*?(?i:certutil|cmd.exe|cmd|copy|cscript|deltree|hostname|ifconfig|ipconfig|mapisend|move|netsh|netstat|net|ntdsutil|powershell|powershell.exe|PowerShell_ISE|psexec|pskill|qprocess|query|reg|regedit|regini|rename|sc|shellrunas|sysinfo|systeminfo|taskkill|whoami|winrm|wmic|wpeutil|wscript|zsh|bash|fish|csh|dash|ksh|ash|tcsh|cat|chmod|cp|curl|del|dir|echo|fetch|grep|kill|ls|mkdir|nc|nestat|ping|ps|pwd|rm|sh|shutdown|sleep|system|timeout|touch|uname|wget)\b)|(?:(?:[/\\])(?i:tmp|opt|etc|home|mnt|proc|lib|s?bin|sys|usr|var|root|run|windows|program)))re";

// COMMANDS_PATTERN compiled once, when the configuration is built (CmdInjection::init).
const re2::RE2& COMMANDS();

}  // namespace vorelin::evaluation::rules::cmd_injection::worth_watching
