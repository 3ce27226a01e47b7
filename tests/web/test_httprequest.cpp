// Request recognition, query parsing, the status paths' request line and the same-site rule, one
// table per rule (the pages' tests over sockets cover the commands, the cuts and the field limit).
#include "web/hostguard.h"
#include "web/httprequest.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

struct KindCase {
    const char* line;
    const char* kinds; // R root, T text file, I image, Q query
    const char* path;
};

std::string Kinds(const THTTPRequest& r) {
    return std::string(r.Root ? "R" : "") + (r.TextFile ? "T" : "") + (r.Image ? "I" : "") + (r.Query ? "Q" : "");
}

class RequestKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(RequestKind, FirstMatchingRuleDecides) {
    THTTPRequest request;
    request.Classify(GetParam().line);
    EXPECT_EQ(Kinds(request), GetParam().kinds);
    EXPECT_EQ(request.Path, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Lines, RequestKind,
                         ::testing::Values(KindCase{"GET / HTTP/1.0", "R", ""}, KindCase{"GET / HTTP/1.1", "R", ""},
                                           KindCase{"GET /index.html HTTP/1.0", "T", "index.html"},
                                           KindCase{"GET /index.html", "T", ""}, // no HTTP: no path
                                           KindCase{"GET /RESULT?mode=View+Log HTTP/1.0", "Q", ""},
                                           KindCase{"GET /x.gif?mode=View+Log HTTP/1.0", "I", "x.gif?mode=View+Log"},
                                           KindCase{"GET /a.htm?x=1 HTTP/1.0", "Q", ""},
                                           KindCase{"GET /images/zelto.gif HTTP/1.0", "I", "images/zelto.gif"},
                                           KindCase{"POST / HTTP/1.0", "", ""},
                                           KindCase{"GET /favicon.ico HTTP/1.1", "", ""},
                                           KindCase{"get / HTTP/1.0", "", ""},
                                           KindCase{"Referer: http://h/x.htm", "", ""}));

struct QueryCase {
    std::string line;
    int count;
    int index; // a field to check
    const char* name;
    const char* value;
};

class QueryFields : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryFields, TakenAsSentWithTheCuts) {
    TQueryParams params;
    EXPECT_EQ(ParseQuery(GetParam().line, params), GetParam().count);
    EXPECT_EQ(params[std::size_t(GetParam().index)], TQueryParam(GetParam().name, GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(Lines, QueryFields,
                         ::testing::Values(QueryCase{"GET /RESULT?a=x+Query+y&b HTTP/1.0", 2, 0, "a", "x"},
                                           QueryCase{"GET /RESULT?a=1&b HTTP/1.0", 2, 1, "", "b"},
                                           QueryCase{"GET /RESULT?a=1&b=x?c=2 HTTP/1.0", 2, 1, "c", "2"},
                                           QueryCase{"GET /RESULT?a=1&b=2", 0, 0, "", ""})); // no HTTP: nothing

// The status paths read the request line alone, strictly, and their query fields decoded, without
// the pages' cuts at "HTTP" and "+Query" or their limit of 30 fields.
struct TargetCase {
    const char* name;
    std::vector<std::string> lines;
    const char* path; // nullptr: no plain GET request line
    const char* q;
    const char* history;
    const char* authorization; // the first Authorization after the request line
};

class StatusTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(StatusTarget, RequestLineAndDecodedFields) {
    const TargetCase& c = GetParam();
    THTTPRequest request;
    for (const std::string& line : c.lines)
        request.Classify(line);
    EXPECT_EQ(request.PlainGet, c.path != nullptr);
    EXPECT_EQ(request.TargetPath, c.path ? c.path : "");
    EXPECT_EQ(request.QueryField("q"), c.q);
    EXPECT_EQ(request.QueryField("history"), c.history);
    EXPECT_EQ(request.Authorizations.empty() ? "" : request.Authorizations[0], c.authorization);
}

std::string ManyFieldsThenQ() {
    std::string target = "GET /status?";
    for (int i = 0; i < 35; ++i)
        target += "f" + std::to_string(i) + "=1&";
    return target + "q=shed HTTP/1.0";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StatusTarget,
    ::testing::Values(
        TargetCase{"decoded", {"GET /status?q=sh+ed%21%zz HTTP/1.1"}, "/status", "sh ed!%zz", "", ""},
        TargetCase{"no_cuts", {"GET /status?q=HTTPD+a+Query HTTP/1.0"}, "/status", "HTTPD a Query", "", ""},
        TargetCase{"first_of_a_name", {"GET /status.json?q=x&q=y&history=1 HTTP/1.0"}, "/status.json", "x", "1", ""},
        // Names are compared as sent; a bare name has no value.
        TargetCase{"names_as_sent", {"GET /status?%71=x&Q=y&q&history HTTP/1.0"}, "/status", "", "", ""},
        TargetCase{"no_field_limit", {ManyFieldsThenQ()}, "/status", "shed", "", ""},
        TargetCase{"two_spaces", {"GET /status  HTTP/1.0"}, nullptr, "", "", ""},
        TargetCase{"http_2", {"GET /status HTTP/2"}, nullptr, "", "", ""},
        TargetCase{"leading_space", {" GET /status HTTP/1.0"}, nullptr, "", "", ""},
        TargetCase{"not_the_first_line", {"X: 1", "GET /status?q=a HTTP/1.0"}, nullptr, "", "", ""},
        TargetCase{"first_authorization",
                   {"GET /metrics HTTP/1.0", "authorization:Basic a GET /", "Authorization: Basic b"},
                   "/metrics",
                   "",
                   "",
                   "Basic a GET /"},
        TargetCase{"authorization_before_the_request_line",
                   {"Authorization: Basic a", "GET / HTTP/1.0"},
                   nullptr,
                   "",
                   "",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct SiteCase {
    std::vector<std::string> lines;
    bool sameSite;
};

class SaveOrigin : public ::testing::TestWithParam<SiteCase> {};

TEST_P(SaveOrigin, OnlyTheSiteTheRequestWasSentToMaySave) {
    THTTPRequest request;
    for (const std::string& line : GetParam().lines)
        request.Classify(line);
    EXPECT_EQ(request.SameSite(), GetParam().sameSite);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, SaveOrigin,
    ::testing::Values(SiteCase{{"Host: 127.0.0.1:8000"}, true}, SiteCase{{}, true},
                      SiteCase{{"host: 127.0.0.1:8000", "REFERER: http://127.0.0.1:8000/RESULT?x"}, true},
                      SiteCase{{"Host: 127.0.0.1:8000", "Referer: http://evil.example/page"}, false},
                      SiteCase{{"Host: 127.0.0.1:8000", "Referer: http://127.0.0.1:8001/"}, false},
                      SiteCase{{"Host: 127.0.0.1:8000", "Referer: http://127.0.0.1:8000@evil.example/"}, false},
                      SiteCase{{"Host: 127.0.0.1:8000", "Origin: null"}, false},
                      SiteCase{{"Referer: http://127.0.0.1:8000/"}, false},
                      SiteCase{{"Host: 127.0.0.1:8000", "Sec-Fetch-Site: same-origin"}, true},
                      SiteCase{{"Host: 127.0.0.1:8000", "Sec-Fetch-Site: none"}, true},
                      SiteCase{{"Host: 127.0.0.1:8000", "sec-fetch-site: cross-site"}, false},
                      SiteCase{{"Host: 127.0.0.1:8000", "Sec-Fetch-Site: same-site"}, false}));

struct HostCase {
    std::string host;
    bool accepted;
};

class SaveHost : public ::testing::TestWithParam<HostCase> {};

// A save must name this machine (or a listed proxy name), so a hostile name that resolves here
// (DNS rebinding) cannot save.
TEST_P(SaveHost, OnlyThisMachinesNamesAndAddressesMaySave) {
    THostGuard guard;
    guard.Load(" proxy.example.org , Other.Example ");
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::string host = GetParam().host;
    if (host.starts_with("@HOST@")) host = name + host.substr(6);
    EXPECT_EQ(guard.Accepts(host), GetParam().accepted) << host;
}

INSTANTIATE_TEST_SUITE_P(Hosts, SaveHost,
                         ::testing::Values(HostCase{"127.0.0.1:8000", true}, HostCase{"127.3.4.5", true},
                                           HostCase{"[::1]:8000", true}, HostCase{"localhost:8000", true},
                                           HostCase{"LOCALHOST.", true}, HostCase{"@HOST@", true},
                                           HostCase{"@HOST@:8000", true}, HostCase{"proxy.example.org:443", true},
                                           HostCase{"other.example", true}, HostCase{"evil.example:8000", false},
                                           HostCase{"localhost.evil.example", false}, HostCase{"192.0.2.99", false},
                                           HostCase{"", false}));

TEST(UrlDecode, DecodesWhatABrowserEncodes) {
    EXPECT_EQ(UrlDecode("a+b%2Bc%25d%3De"), "a b+c%d=e");
    EXPECT_EQ(UrlDecode("%28local%29"), "(local)");
    EXPECT_EQ(UrlDecode("100%"), "100%");
    EXPECT_EQ(UrlDecode("%zz%4"), "%zz%4");
    EXPECT_EQ(UrlDecode("%C3%A9"), "\xC3\xA9");
}

} // namespace
