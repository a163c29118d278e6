// The shared library exports exactly the functions its header declares, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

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

std::set<std::string> library_exports() {
    const std::string cmd = std::string("nm -D --defined-only ") + TESSARYN_LIBRARY_PATH;
    std::set<std::string> names;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string addr, kind, name;
        fields >> addr >> kind >> name;
        if (kind == "T" || kind == "W" || kind == "D" || kind == "B" || kind == "i") {
            names.insert(name);
        }
    }
    pclose(pipe);
    return names;
}

TEST(Exports, DynamicSymbolsAreExactlyTheHeaderExports) {
    const auto declared = header_exports();
    EXPECT_EQ(declared.size(), 24u);
    EXPECT_EQ(library_exports(), declared);
}

}  // namespace
