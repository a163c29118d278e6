// HAR files (HTTP archives, as browsers' developer tools and intercepting proxies export them):
// the request of every entry.
#pragma once

#include <string>
#include <vector>

#include "http_request.hpp"

namespace har {

// True when the text looks like a HAR file (a JSON object) rather than a raw request.
bool looks_like_har(const std::string& text);

// The request of every entry of log.entries, in order (an entry without a usable request says
// why in `unusable`). Fails with http_request::ParseError when the text is not JSON or not an
// archive.
std::vector<http_request::Request> requests(const std::string& text);

}  // namespace har
