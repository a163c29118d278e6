// Cookie headers, read the ways the frameworks read them. Items are split at ';' and trimmed;
// an item without '=' is a name to some readers and a value with an empty name to others (and to
// browsers). A value may reach the application as sent, unquoted with its backslash and octal
// escapes undone (Python's cookie reader), or with its quotes stripped and its percent escapes
// decoded (Node's): every different reading is a value of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorelin::request::cookies {

struct Item {
    std::string_view name;
    std::string_view value;
    bool has_equals = false;
};

std::vector<Item> items(std::string_view header);

struct ValueReading {
    std::string text;
    std::string_view label_suffix;  // "" for the value as sent, " (unquoted)", " (decoded)"
};

// The distinct readings of a value, the value as sent first.
std::vector<ValueReading> readings(std::string_view value);

}  // namespace vorelin::request::cookies
