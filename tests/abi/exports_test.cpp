// The shared library exports exactly the functions its header declares, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tessaryn_c.h"

namespace {

std::set<std::string> header_exports() {
    std::ifstream in(TESSARYN_HEADER_PATH);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::set<std::string> names;
    const std::regex decl(R"(^TESSARYN_API\s+[\w\s\*]*?\b(\w+)\s*\()", std::regex::multiline);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), decl); it != std::sregex_iterator();
         ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

// A defined dynamic symbol: its name and the version node it is bound to ("" for none).
struct Export {
    std::string name;
    std::string version;
    bool operator<(const Export& other) const {
        return name != other.name ? name < other.name : version < other.version;
    }
};

// The defined dynamic symbols of the library as `nm -D` lists them ("name@@NODE" for a symbol's
// default version). Version definitions themselves are absolute symbols ("A") and stay apart.
std::set<Export> library_symbols(std::set<std::string>* version_nodes = nullptr) {
    const std::string cmd = std::string("nm -D --defined-only ") + TESSARYN_LIBRARY_PATH;
    std::set<Export> symbols;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return symbols;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string addr, kind, name;
        fields >> addr >> kind >> name;
        if (kind == "A" && version_nodes != nullptr) version_nodes->insert(name);
        if (kind != "T" && kind != "W" && kind != "D" && kind != "B" && kind != "i") continue;
        const auto at = name.find('@');
        if (at == std::string::npos) {
            symbols.insert({name, ""});
        } else {
            symbols.insert({name.substr(0, at), name.substr(name.find_first_not_of('@', at))});
        }
    }
    pclose(pipe);
    return symbols;
}

std::set<std::string> library_exports() {
    std::set<std::string> names;
    for (const auto& symbol : library_symbols()) names.insert(symbol.name);
    return names;
}

TEST(Exports, DynamicSymbolsAreExactlyTheHeaderExports) {
    const auto declared = header_exports();
    EXPECT_EQ(declared.size(), 30u);  // 24, the four of whole requests and the two HTML checks
    EXPECT_EQ(library_exports(), declared);
}

// A loader must be able to tell this interface from an incompatible later one: every export is
// bound to the node of the SONAME's major version, and that node is the only one defined.
TEST(Exports, EveryExportCarriesTheMajorVersionNode) {
    std::set<std::string> nodes;
    const auto symbols = library_symbols(&nodes);
    ASSERT_FALSE(symbols.empty());
    for (const auto& symbol : symbols) {
        EXPECT_EQ(symbol.version, "TESSARYN_C_1") << symbol.name;
    }
    EXPECT_EQ(nodes, std::set<std::string>{"TESSARYN_C_1"});
}

// The loader picks the library by its SONAME: the major version of the header, nothing more.
TEST(Exports, SonameIsTheMajorVersion) {
    const std::string cmd = std::string("readelf -d ") + TESSARYN_LIBRARY_PATH;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string dynamic;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) dynamic += line;
    pclose(pipe);
    const std::string expected =
        "Library soname: [libtessaryn_c.so." + std::to_string(TESSARYN_VERSION_MAJOR) + "]";
    EXPECT_NE(dynamic.find(expected), std::string::npos) << dynamic;
}

}  // namespace
