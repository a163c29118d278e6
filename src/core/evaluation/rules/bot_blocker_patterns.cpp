// The signature table of the bot blocker: the User-Agent texts of known bad bots, in row order.
// The rule and the automaton that searches for them are bot_blocker.cpp.
#include <array>
#include <string_view>

#include "core/evaluation/rules/bot_blocker.hpp"

namespace vorelin::evaluation::rules::bot_blocker {

namespace {

// A row whose id is its own pattern.
constexpr BotSignature row(std::string_view id) {
    return BotSignature{id, id, 3};
}

// Rows 29 to 43 repeat rows 10 to 26 (without "ZmEu" and the address row). The repetition is
// kept: a repeated pattern reports the id of its first row, so it changes no result.
constexpr auto kRows = std::to_array<BotSignature>({
    row("NESSUS"),
    row("Sucuri"),
    row("masscan/1"),
    row("Acunetix"),
    row("Nikto"),
    row("heritrix"),
    BotSignature{"MJ12bot-1", "mj12bot", 3},
    BotSignature{"MJ12bot-2", "MJ12bot", 3},
    BotSignature{"MJ12bot-3", "MJ12BOT", 3},
    row("Download Devil"),
    row("Download Wonder"),
    row("LinkextractorPro"),
    row("Xenu"),
    row("ZmEu"),
    row("BlackWidow"),
    row("craftbot@yahoo.com"),
    row("ChinaClaw"),
    row("Custo"),
    row("DISCo"),
    row("Download Demon"),
    row("eCatch"),
    row("EirGrabber"),
    row("EmailSiphon"),
    row("EmailWolf"),
    row("Express WebPictures"),
    row("Extractor"),
    row("ScanAlert"),
    row("CrowdStrike"),
    row("Download Devil"),
    row("Download Wonder"),
    row("LinkextractorPro"),
    row("Xenu"),
    row("BlackWidow"),
    row("ChinaClaw"),
    row("Custo"),
    row("DISCo"),
    row("Download Demon"),
    row("eCatch"),
    row("EirGrabber"),
    row("EmailSiphon"),
    row("EmailWolf"),
    row("Express WebPictures"),
    row("Extractor"),
    row("EyeNetIE"),
    row("FlashGet"),
    row("GetRight"),
    row("GetWeb!"),
    row("Go!Zilla"),
    row("Go-Ahead-Got-It"),
    row("GrabNet"),
    row("Grafula"),
    row("HMView"),
    row("HTTrack"),
    row("Image Stripper"),
    row("Image Sucker"),
    row("Indy Library"),
    row("InterGET"),
    row("Internet Ninja"),
    row("JetCar"),
    row("JOC Web Spider"),
    row("larbin"),
    row("libghttp"),
    row("LeechFTP"),
    row("Mass Downloader"),
    row("MIDown tool"),
    row("Missigua"),
    row("Mister PiX"),
    row("Navroad"),
    row("NearSite"),
    row("NetAnts"),
    row("NetSpider"),
    row("Net Vampire"),
    row("NetZIP"),
    row("Octopus"),
    row("Offline Explorer"),
    row("Offline Navigator"),
    row("PageGrabber"),
    row("Papa Foto"),
    row("pavuk"),
    row("pcBrowser"),
    row("RealDownload"),
    row("ReGet"),
    row("SiteSnagger"),
    row("SmartDownload"),
    row("SuperBot"),
    row("SuperHTTP"),
    row("Surfbot"),
    row("tAkeOut"),
    row("Teleport Pro"),
    row("VoidEYE"),
    row("Web Image Collector"),
    row("Web Sucker"),
    row("WebAuto"),
    row("WebCopier"),
    row("WebFetch"),
    row("WebGo IS"),
    row("WebLeacher"),
    row("WebReaper"),
    row("WebSauger"),
    row("Website eXtractor"),
    row("Website Quester"),
    row("WebStripper"),
    row("WebWhacker"),
    row("WebZIP"),
    row("Widow"),
    row("WWWOFFLE"),
    row("Xaldon WebSpider"),
    row("Zeus"),
});
static_assert(kRows.size() == BOT_SIGNATURE_COUNT);
}  // namespace

const std::array<BotSignature, BOT_SIGNATURE_COUNT> BOT_SIGNATURES = kRows;

}  // namespace vorelin::evaluation::rules::bot_blocker
