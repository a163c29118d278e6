/*
 * Checks that is_method_tampering reports a method string that is not on its list of known HTTP
 * methods, ignoring letter case. One table mixes known names with near misses, a second holds the
 * known list. Bad arguments return false just as known methods do, so the last test reads the
 * last-error channel through take_error to tell the two apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/last_error.hpp"
#include "tessaryn_c.h"

namespace {

TEST(MethodTampering, KnownAndUnknownMethods) {
    struct Case {
        const char* method;
        bool tampering;
    };
    // The whole string must match: "gEt" passes, while a missing letter, an extra one, or a blank
    // or line feed at the end makes it unknown. The accented "G\xC3\x89T" is valid UTF-8, so it is
    // compared and reported rather than refused.
    const Case cases[] = {
        {"GET", false},
        {"get", false},
        {"Get", false},
        {"gEt", false},
        {"GETS", true},
        {"", true},
        {"GE", true},
        {"BASELINE-CONTROL", false},
        {"BASELINE-CONTROLS", true},
        {" GET", true},
        {"GET ", true},
        {"GET\n", true},
        {"version-control", false},
        {"VERSION_CONTROL", true},
        {"PROPFINDPROP", true},
        {"G\xC3\x89T", true},
        {"mkworkspace", false},
        {"OrderPatch", false},
        {"ACL", false},
        {"PROPPATCH", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_method_tampering(c.method), c.tampering) << c.method;
}

TEST(MethodTampering, AllThirtyOneKnownMethods) {
    const char* known[] = {"GET",
                           "PUT",
                           "ACL",
                           "POST",
                           "HEAD",
                           "COPY",
                           "LOCK",
                           "MOVE",
                           "LABEL",
                           "MERGE",
                           "MKCOL",
                           "PATCH",
                           "TRACE",
                           "DELETE",
                           "REPORT",
                           "SEARCH",
                           "UNLOCK",
                           "UPDATE",
                           "CHECKIN",
                           "CONNECT",
                           "OPTIONS",
                           "CHECKOUT",
                           "PROPFIND",
                           "PROPPATCH",
                           "MKACTIVITY",
                           "MKCALENDAR",
                           "ORDERPATCH",
                           "UNCHECKOUT",
                           "MKWORKSPACE",
                           "VERSION-CONTROL",
                           "BASELINE-CONTROL"};
    for (const char* m : known) EXPECT_FALSE(is_method_tampering(m)) << m;
}

TEST(MethodTampering, BadArgumentsAreFailuresNotCrashes) {
    take_error();
    EXPECT_FALSE(is_method_tampering(nullptr));
    EXPECT_EQ(take_error(), "input was null");
    // G and E are bytes 0 and 1, so the bad byte is at index 2.
    EXPECT_FALSE(is_method_tampering("GE\xFFT"));
    EXPECT_EQ(take_error(),
              "Failed to convert method string: invalid utf-8 sequence of 1 bytes from index 2");
}

}  // namespace
