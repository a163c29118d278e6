/*
 * Flags uploaded file names by their extension or by a few fixed names, and turns the findings
 * into an all-or-nothing score. UFU-1 is tied to the end of the name or a NUL: "a.php" matches and
 * "a.php.jpg" does not, but "a.php" followed by a NUL and ".jpg" does. UFU-2 has no such anchor,
 * so "web.xml.bak" matches as well. The table is converted in init, and get_matches searches with
 * the resulting slot.
 */
#include "core/evaluation/rules/unsafe_file_upload.hpp"

#include <algorithm>

#include "core/evaluation/match_engine/matches.hpp"
#include "core/evaluation/rules/pattern_rule.hpp"

namespace vorelin::evaluation::rules::unsafe_file_upload {

using namespace agent_config::definitions;
using match_engine::ProtoRegex;

namespace {

// Three bytes is the shortest text UFU-1 can match, for example ".js". UFU-2 needs seven, the
// length of both "php.rar" and "web.xml".
constexpr std::size_t kMinLen = FACTS.match_gate.min_len;

// "UFU-1": the extension at the end of the name or right before a NUL, which cuts the name short
// where the file system sees it.
const ProtoRegex kDefinitions[] = {
    {.required_all = {},
     .required_any = std::nullopt,
     .excluded_input_types = {},
     .id = "UFU-1",
     .regex =
         R"re((?i:\.(?:\$DATA|0xe|a6p|a7r|ac|acc|action|actm|ade|adp|ahk|air|apk|app|applescript|)re"
         R"re(application|asb|ascx|asp|aspx|azw2|ba_|bas|bat|bin|btm|caction|cer|cfm|cgi|chm|cmd|)re"
         R"re(cnt|cof|coffee|com|command|config|cpl|cpp|crt|csh|cyw|dek|der|diagcab|dll|e_e|ear|)re"
         R"re(elf|eml|eml|esh|ex_|exe|exe1|exopc|ezt|fas|fxp|gad|gadget|get|grp|ham|hlp|hms|hpj|)re"
         R"re(hta|htm|html|inf|ins|ipa|ipf|isp|its|jar|java|jnlp|js|jse|jsf|jsp|jspx|jsx|ksh|lnk|)re"
         R"re(mac|mad|maf|mag|mam|maq|mar|mas|mat|mau|mav|maw|mcf|mda|mdb|mde|mdt|mdw|mdz|mem|mio|)re"
         R"re(mpx|mrc|mrp|ms|msc|msh|msh1|msh1xml|msh2|msh2xml|mshxml|msi|msl|msp|mst|msu|mxe|)re"
         R"re(nexe|op|osd|otm|out|paf|pcd|pex|phar|php|php1|php2|php3|php4|php5|php6|php7|phpd|)re"
         R"re(phpt|pht|phtml|pif|pl|pl|plg|plx|prf|prg|printerexport|ps1|ps1xml|ps2|ps2xml|psc1|)re"
         R"re(psc2|psd1|psdm1|pst|py|pyc|pyo|qit|qpx|rb|reg|rgs|run|sca|scar|scb|scf|scpt|scptd|)re"
         R"re(scr|script|sct|seed|server|sfx|sh|shb|shs|shtml|spr|svg|templates|templates_c|)re"
         R"re(templates_compiled|temporary|theme|tmp|udf|url|vb|vbe|vbp|vbs|vbscript|vdo|vexe|vlx|)re"
         R"re(vpm|vsmacros|vsw|vxp|wcm|webphp|website|widget|wiz|workflow|wpk|wpm|ws|wsc|wsf|wsh|)re"
         R"re(x86|xap|xbap|xll|xlm|xnk|xqt|xys)($|\x00)))re",
     .min_len = 3,
     .kind = finding_kind::ATTACK},
    {.required_all = {},
     .required_any = std::nullopt,
     .excluded_input_types = {},
     .id = "UFU-2",
     .regex = R"re((?i:(?:php\.rar|web\.xml)))re",
     .min_len = 7,
     .kind = finding_kind::ATTACK},
};

}  // namespace

RuleConfig UnsafeFileUpload::init() const {
    // This configuration type must stay the same as the template argument in get_matches, which
    // reads the slot back.
    return UnsafeFileUploadConfig{match_engine::convert_proto_regexes(kDefinitions), kMinLen};
}

// Unlike the other pattern rules there is no gate on the character classes: every name of three
// bytes or more is searched.
std::optional<Findings> UnsafeFileUpload::get_matches(const RuleConfig& slot,
                                                      std::string_view input,
                                                      const InputTraits& traits) const {
    return match_slot_patterns<UnsafeFileUploadConfig>(slot, input, traits);
}

double UnsafeFileUpload::score(std::span<const Finding> findings) const {
    // Relies on the finding kinds being ordered by severity. Both patterns in the table carry
    // ATTACK, and an empty list of findings gives false.
    const bool attack = std::any_of(findings.begin(), findings.end(), [](const Finding& f) {
        return f.kind >= finding_kind::LIKELY_ATTACK;
    });
    // The number of findings does not matter: "web.xml.php" matches both patterns and still scores
    // 90, the same as "a.php".
    return attack ? 90.0 : 0.0;
}

}  // namespace vorelin::evaluation::rules::unsafe_file_upload
