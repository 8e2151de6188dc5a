/*
 * Runs httpsPerform against a loopback HTTPS server that the fixture keeps in a temporary folder.
 * The fixture's request builds a request that trusts the server's own certificate authority, tests
 * then change the fields they care about, and fetch collects the body pieces and returns them
 * beside the response. An HTTP status such as 404 is an ordinary response, a failed transfer
 * arrives as HttpsError with flags for its kind, and unacceptable arguments raise
 * std::invalid_argument. The URL matching test needs no server.
 */
#include "platform/HttpsClient.h"
#include "platform/tests/TestSupport.h"
#include "platform/tests/support/HttpsTestServer.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using namespace pinloom::platform;
using pinloom::testing::HttpsAnswer;
using pinloom::testing::HttpsTestServer;

namespace {

struct HttpsClient : ::testing::Test {
    // Must stay above server: members are initialised in order of declaration and the server is
    // given this folder's path. Destruction runs in reverse, so the server goes before its folder.
    pinloom::testing::TempDir dir;
    HttpsTestServer server{dir.str()};

    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so a machine that cannot start the
        // server reports a skip and not a failure.
        if (!server.running()) GTEST_SKIP() << "no loopback HTTPS server: " << server.error();
    }
    HttpsRequest request(const std::string& path) {
        HttpsRequest r;
        r.url = server.url(path);
        r.totalSeconds = 20;
        r.route.caFile = server.caFile();
        return r;
    }
};

// The body of one request, with the response.
std::pair<HttpsResponse, std::string> fetch(const HttpsRequest& request, const HttpsProgress& progress = {}) {
    std::string body;
    // The sink copies the piece into body, then the comma operator yields true, which accepts it;
    // false would refuse the body.
    const auto response = httpsPerform(
        request, [&](std::string_view piece, long, int64_t) { return body.append(piece), true; }, progress);
    return {response, body};
}

}  // namespace

TEST_F(HttpsClient, answersWithStatusAndBodyAndFollowsRedirectsOnlyWhenAsked) {
    server.answer("/file", {200, "", "hello"});
    server.answer("/moved", {302, server.url("/file"), "see elsewhere"});
    server.answer("/missing", {404, "", "no"});

    const auto [plain, body] = fetch(request("/file"));
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(body, "hello");
    EXPECT_EQ(plain.effectiveURL, server.url("/file"));

    const auto [answered, redirectBody] = fetch(request("/moved"));
    EXPECT_EQ(answered.status, 302);
    EXPECT_EQ(answered.redirectURL, server.url("/file"));
    EXPECT_EQ(redirectBody, "see elsewhere");

    auto following = request("/moved");
    // An upper limit, of which this single redirect uses one. The redirect's own text must not
    // turn up in the body that is returned.
    following.followRedirects = 3;
    const auto [followed, followedBody] = fetch(following);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.effectiveURL, server.url("/file"));
    EXPECT_EQ(followedBody, "hello");

    EXPECT_EQ(fetch(request("/missing")).first.status, 404);  // a status is an answer, not a failure
}

TEST_F(HttpsClient, everyFailureIsAnErrorOfItsKindAndTheSinkCanStop) {
    server.answer("/big", {200, "", std::string(5000, 'x')});
    // Five bytes are well under the cap of 1000 set below, so the failure has to come from the
    // declared size of 1 << 20, which is 1048576.
    server.answer("/declared", {200, "", "short", 1 << 20});
    server.answer("/slow", {200, "", std::string(32 * 1024, 'x'), -1, 1500});
    server.answer("/file", {200, "", "hello"});

    struct Case {
        const char* name;
        HttpsRequest request;
        HttpsProgress progress;
        // At most one flag is set in a case. The untrusted certificate sets none: it is still an
        // HttpsError, but of no special kind.
        bool timedOut, cancelled, tooLarge;
    };
    auto big = request("/big");
    big.maximumBytes = 1000;
    auto declared = request("/declared");
    declared.maximumBytes = 1000;
    auto slow = request("/slow");
    slow.totalSeconds = 0.5;
    std::stop_source stopped;
    stopped.request_stop();
    auto cancelled = request("/file");
    cancelled.stop = stopped.get_token();
    auto untrusted = request("/file");
    untrusted.route.caFile.clear();  // the test authority is not the system's
    const Case cases[] = {
        {"body past the cap", big, {}, false, false, true},
        {"declared past the cap", declared, {}, false, false, true},
        {"stopped before", cancelled, {}, false, true, false},
        {"progress says stop", request("/file"), [](int64_t) { return false; }, false, true, false},
        {"untrusted certificate", untrusted, {}, false, false, false},
        {"past the time limit", slow, {}, true, false, false},  // last: the server is busy with it a while
    };
    for (const auto& c : cases) {
        try {
            fetch(c.request, c.progress);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const HttpsError& error) {
            EXPECT_EQ(error.timedOut(), c.timedOut) << c.name << ": " << error.what();
            EXPECT_EQ(error.cancelled(), c.cancelled) << c.name << ": " << error.what();
            EXPECT_EQ(error.tooLarge(), c.tooLarge) << c.name << ": " << error.what();
        }
    }

    // Calls httpsPerform directly because the sink in fetch accepts everything. A refusing sink is
    // no error: the response comes back with bodyRefused set.
    const auto refused = httpsPerform(request("/big"), [](std::string_view, long, int64_t) { return false; });
    EXPECT_TRUE(refused.bodyRefused);

    auto plainHttp = request("/file");
    plainHttp.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/file";
    EXPECT_THROW(fetch(plainHttp), std::invalid_argument);
    auto injected = request("/file");
    // The line break inside the value would end this header and start a second one, Host, so the
    // request must be rejected as a bad argument.
    injected.headers = {{"X-Test", "a\r\nHost: elsewhere"}};
    EXPECT_THROW(fetch(injected), std::invalid_argument);
}

TEST(HttpsURL, onlyHttpsToTheNamedHostMatches) {
    // The name must be the whole host, so a longer host that starts with it fails, and text before
    // an @ is user information, not the host. Port 443 is the HTTPS default and matches. The
    // scheme comparison is exact: upper case is refused although URL schemes ignore case.
    const std::pair<const char*, bool> cases[] = {
        {"https://downloads.example/a.zip", true},
        {"https://downloads.example:443/a.zip", true},
        {"HTTPS://downloads.example/a.zip", false},
        {"http://downloads.example/a.zip", false},
        {"https://downloads.example.evil/a.zip", false},
        {"https://evil@downloads.example.other/", false},
        {"not a url", false},
    };
    for (const auto& [url, matches] : cases) EXPECT_EQ(isHttpsURLOfHost(url, "downloads.example"), matches) << url;
}
