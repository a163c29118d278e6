// multipart/form-data bodies (RFC 7578 over RFC 2046): the parts between the delimiter lines of a
// boundary, each with its Content-Disposition name and file name, read the way the frameworks'
// readers take them (CRLF or bare LF line ends, transport padding after a delimiter), and every
// place where two readers could honestly see different fields reported as a problem.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorelin::request::multipart {

struct Field {
    // The Content-Disposition `name` parameter (the first one; else `name*` decoded, else its
    // numbered pieces joined); empty when the part has none (a problem says so).
    std::string name;
    // `filename*` (RFC 8187, decoded: UTF-8 as is, any other charset as Latin-1 into UTF-8), else
    // `filename`, else `filename*0`, `filename*1`... joined. An empty `filename=""` (a file input
    // left empty) is an empty file name, not none.
    std::optional<std::string> file_name;
    // A view into the body: the part's whole content, without the line end before the next
    // delimiter. For a part whose headers never end, every byte of the part, so that nothing of it
    // goes unread.
    std::string_view content;
};

struct Reading {
    std::vector<Field> fields;  // in body order
    // Why the body may read differently elsewhere, one short sentence each, each at most once, in
    // the order found:
    //   "multipart preamble holds the closing delimiter"   (and parts follow it: they are read)
    //   "multipart body ends before its closing delimiter" (only when the body is complete)
    //   "multipart epilogue holds a delimiter line"        (the parts after it are read)
    //   "multipart part without Content-Disposition name"
    //   "multipart part headers never end"                 (no empty line before the next
    //                                                       delimiter or the body's end)
    //   "multipart part headers run into the next delimiter" (the empty line ending the headers
    //                                                       is also the delimiter's line end:
    //                                                       some readers read on past it)
    //   "multipart first delimiter is not at a line start" (some readers take it, others do not)
    //   "multipart delimiter follows a bare CR"            (some readers split there; not we)
    //   "multipart boundary line holds other text"         (`--boundary` at a line start followed
    //                                                       by neither `--` nor blanks and a line
    //                                                       end: content here, a part's end
    //                                                       elsewhere)
    //   "multipart part header line has no colon"
    //   "multipart part has two Content-Disposition headers" (that differ; the first is read)
    //   "multipart part disposition is not form-data"
    //   "multipart part Content-Disposition is malformed"
    //   "multipart part has two different names"
    //   "multipart part has two different file names"
    //   "multipart part has a parameter in numbered pieces"
    //   "multipart boundary holds a line break"            (nothing can be read with it)
    std::vector<std::string> problems;
    // More than max_fields parts: the rest were not read.
    bool fields_cut = false;
};

// `boundary` is the boundary parameter as given (unquoted). `complete` is false when `body` is
// only a prefix of the body (cut by a limit): a missing closing delimiter is then expected and not
// a problem, and a part cut in its headers is dropped. Linear in the body's size, whatever the
// boundary's length; never throws.
Reading read(std::string_view body, std::string_view boundary, bool complete,
             std::size_t max_fields);

// RFC 2046's rule for a boundary: 1 to 70 characters of its set, not ending in a blank.
bool is_valid_boundary(std::string_view boundary);

}  // namespace vorelin::request::multipart
