// The request reader: a request's parts as the host received them, read into every value an
// application may take from them, as the frameworks read them. Where frameworks may read a part
// differently and no single reading is safe, the reading says so (an ambiguity) instead of
// passing the part unread; where a limit stops the reading, it says which.
#pragma once

#include <span>
#include <string_view>

#include "request/reading.hpp"

namespace vorelin::request::reader {

// Linear in the size of the parts; never fails on any bytes.
void read(const Parts& parts, const Limits& limits, std::span<const std::string_view> excluded,
          Reading& out);

}  // namespace vorelin::request::reader
