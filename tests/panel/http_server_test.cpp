// The panel's HTTP server alone, with a few routes of the test's own, on
// loopback: which Host and Origin headers it acts for, its refusals (each
// a status and one line), percent-decoding, pipelining, slow clients, the
// connection limit, and stopping with connections and streams open.
// Ordinary requests go through cpp-httplib; what a client library would
// not send (a broken request line, a Host or Origin of the test's choice,
// an oversize header, a request cut short) goes through raw sockets.
#include <gtest/gtest.h>
#include <httplib.h>
#include <strings.h>

// GCC 12 wants <utility> before Asio's headers.
#include <utility>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
namespace http = gauge_panel::http;

// How long a raw client waits for the server before the test gives up on
// it (a fault shows as a failure, not as a test that never ends).
constexpr auto patience = 20s;

struct answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
        return "";
    }
};

// A client on a socket of its own: sends what it is given, byte for byte,
// and reads answers with a length (the server gives every answer but a
// stream one).
class raw_client {
public:
    explicit raw_client(int port, const std::string& address = "127.0.0.1") : socket_(io_) {
        socket_.connect({asio::ip::make_address(address), static_cast<unsigned short>(port)});
    }

    // False when the server has closed the connection or reset it.
    bool send(std::string_view bytes) {
        boost::system::error_code error;
        asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), error);
        return !error;
    }

    // One whole answer; nullopt when the connection ends first.
    std::optional<answer> read_answer() {
        std::size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
            if (!read_more(patience)) return std::nullopt;
        answer out;
        const std::string head = pending_.substr(0, end);
        std::size_t line_end = head.find("\r\n");
        const std::string status_line = head.substr(0, line_end);
        if (!status_line.starts_with("HTTP/1.")) return std::nullopt;
        out.status = std::stoi(status_line.substr(9, 3));
        while (line_end != std::string::npos && line_end < head.size()) {
            const std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            const std::string line = head.substr(start, line_end - start);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            out.headers.emplace_back(line.substr(0, colon), value);
        }
        pending_.erase(0, end + 4);
        const std::string length = out.header("Content-Length");
        const std::size_t size = length.empty() ? 0 : std::stoul(length);
        if (out.status != 100)
            while (pending_.size() < size)
                if (!read_more(patience)) return std::nullopt;
        out.body = pending_.substr(0, size);
        pending_.erase(0, size);
        return out;
    }

    // Reads until `text` has come; false when the connection ends first.
    bool read_until(std::string_view text) {
        while (pending_.find(text) == std::string::npos)
            if (!read_more(patience)) return false;
        return true;
    }

    // Reads until the server closes the connection; false when it does not
    // within `limit`.
    bool closed_within(std::chrono::steady_clock::duration limit) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (!closed_) {
            const auto left = give_up - std::chrono::steady_clock::now();
            if (left <= 0s || !read_more(left)) break;
        }
        return closed_;
    }

    // Starts reading in the background; poll() runs it for a while and
    // tells whether the connection has ended.
    void start_watching() {
        watch();
    }
    bool poll(std::chrono::milliseconds time) {
        io_.restart();
        io_.run_for(time);
        return closed_;
    }

    const std::string& received() const {
        return pending_;
    }

private:
    // One read, for at most `limit`; false when the connection ended (or
    // nothing came in time).
    bool read_more(std::chrono::steady_clock::duration limit) {
        bool done = false;
        boost::system::error_code result;
        std::size_t got = 0;
        socket_.async_read_some(asio::buffer(scratch_), [&](boost::system::error_code error, std::size_t n) {
            result = error;
            got = n;
            done = true;
        });
        io_.restart();
        io_.run_for(std::chrono::duration_cast<std::chrono::nanoseconds>(limit));
        if (!done) {
            socket_.cancel();
            io_.restart();
            io_.run();
            return false;
        }
        pending_.append(scratch_.data(), got);
        if (result) closed_ = true;
        return !result;
    }

    void watch() {
        socket_.async_read_some(asio::buffer(scratch_),
                                [this](boost::system::error_code error, std::size_t n) {
                                    pending_.append(scratch_.data(), n);
                                    if (error)
                                        closed_ = true;
                                    else
                                        watch();
                                });
    }

    asio::io_context io_;
    tcp::socket socket_;
    std::array<char, 4096> scratch_{};
    std::string pending_;
    bool closed_ = false;
};

std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& more_headers = "", const std::string& body = "") {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + more_headers;
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// A refusal is one line of text.
void expect_one_line(const std::string& body, const std::string& reason, const std::string& what) {
    EXPECT_EQ(body, reason + "\n") << what;
    EXPECT_EQ(body.find('\n'), body.size() - 1) << what << ": " << body;
}

// The server under test, with routes of its own.
struct test_server {
    explicit test_server(http::limits limits = {}, const std::vector<std::string>& extra_hosts = {},
                         const std::string& address = "127.0.0.1")
        : web(limits) {
        web.route("GET", "/hello", [](const http::request&) { return http::response{.body = "hello\n"}; });
        // An answer that takes its time: its connection is busy, not slow.
        web.route("GET", "/wait", [](const http::request&) {
            std::this_thread::sleep_for(2s);
            return http::response{.body = "waited\n"};
        });
        // What the request was: its path and fields, a line each.
        auto echo = [](const http::request& req) {
            std::string out = req.method + " " + req.path + "\n";
            for (const auto& [name, value] : req.params) out += "[" + name + "]=[" + value + "]\n";
            return http::response{.body = out};
        };
        web.route("GET", "/echo", echo);
        web.route("POST", "/echo", echo);
        web.route("POST", "/change", [this](const http::request&) {
            return http::response{.body = "change " + std::to_string(++changes) + "\n"};
        });
        web.route("PUT", "/change", [this](const http::request&) {
            return http::response{.body = "change " + std::to_string(++changes) + "\n"};
        });
        web.route("GET", "/fails", [](const http::request&) -> http::response {
            throw std::runtime_error("out of paper\nand ink");
        });
        web.stream("/events", [](const http::request&) {
            auto count = std::make_shared<int>(0);
            return http::stream_response{.head = {.content_type = "text/event-stream"},
                                         .next = [count]() -> std::optional<std::string> {
                                             std::this_thread::sleep_for(10ms);
                                             return "data: " + std::to_string(++*count) + "\n\n";
                                         }};
        });
        // A stream of large pieces, as fast as they go: a client that does
        // not read it stalls at once.
        web.stream("/flood", [](const http::request&) {
            return http::stream_response{.head = {.content_type = "text/event-stream"},
                                         .next = []() -> std::optional<std::string> {
                                             return "data: " + std::string(256 * 1024, 'x') + "\n\n";
                                         }};
        });
        // A stream whose source fails after two pieces.
        web.stream("/breaks", [](const http::request&) {
            auto count = std::make_shared<int>(0);
            return http::stream_response{.head = {.content_type = "text/event-stream"},
                                         .next = [count]() -> std::optional<std::string> {
                                             if (++*count > 2) throw std::runtime_error("the source broke");
                                             return "data: " + std::to_string(*count) + "\n\n";
                                         }};
        });
        for (const std::string& name : extra_hosts) web.allow_host(name);
        port = web.bind(address, 0);
        web.start();
    }

    std::string host() const {
        return "127.0.0.1:" + std::to_string(port);
    }

    std::atomic<int> changes{0};
    http::server web;
    int port = 0;
};

// Whether `condition` holds within `limit`, asked every few milliseconds.
template <typename Condition>
bool holds_within(std::chrono::steady_clock::duration limit, Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

answer ask(int port, const std::string& text) {
    raw_client client(port);
    EXPECT_TRUE(client.send(text));
    auto got = client.read_answer();
    EXPECT_TRUE(got) << "no answer to " << text.substr(0, 200);
    return got.value_or(answer{});
}

TEST(HttpServerHost, TheServersOwnAddressesAndAllowedNamesAreAnswered) {
    test_server server({}, {"panel.example", "Fixed.Example:8080"});
    const std::string port = std::to_string(server.port);
    for (const std::string& host :
         {"127.0.0.1:" + port, "localhost:" + port, "LocalHost:" + port, "[::1]:" + port,
          "panel.example:" + port, "PANEL.example:" + port, std::string("fixed.example:8080")}) {
        const answer got = ask(server.port, request("GET", "/hello", host));
        EXPECT_EQ(got.status, 200) << host << ": " << got.body;
        EXPECT_EQ(got.body, "hello\n") << host;
    }
}

TEST(HttpServerHost, TheBoundAddressIsOneOfTheServers) {
    // Any 127.x.y.z is this machine's loopback.
    test_server server({}, {}, "127.0.0.2");
    raw_client client(server.port, "127.0.0.2");
    client.send(request("GET", "/hello", "127.0.0.2:" + std::to_string(server.port)));
    const auto got = client.read_answer();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200) << got->body;
    // Another loopback address is not, though it reaches the same machine.
    raw_client other(server.port, "127.0.0.2");
    other.send(request("GET", "/hello", "127.0.0.3:" + std::to_string(server.port)));
    const auto refused = other.read_answer();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
}

TEST(HttpServerHost, OtherHostsAreRefusedWithOneLine) {
    test_server server({}, {"panel.example", "fixed.example:8080"});
    const std::string port = std::to_string(server.port),
                      other_port = std::to_string(server.port == 1 ? 2 : server.port - 1);
    const std::string refused[] = {
        "evil.example:" + port,                 // a name pointed here (DNS rebinding)
        "evil.example",                         //
        "127.0.0.1:" + other_port,              // the right name, the wrong port
        "localhost:" + other_port,              //
        "127.0.0.1",                            // no port: port 80
        "localhost.evil.example:" + port,       // the right name as a part of another
        "127.0.0.1.evil.example:" + port,       //
        "evil.example:" + port + "@127.0.0.1",  // not a host at all
        "127.0.0.1:" + port + "@evil.example",  //
        "panel.example:" + other_port,          // allowed with the bound port only
        "panel.example",                        // (no port: port 80, another site's)
        "fixed.example:" + port,                // allowed with its own port only
        "fixed.example",                        //
        "::1:" + port,                          // IPv6 without brackets
        "[::1",                                 //
        "127.0.0.1:99999",                      //
        "127.0.0.1:",                           //
        "",                                     //
    };
    for (const std::string& host : refused) {
        const answer got = ask(server.port, request("GET", "/hello", host));
        EXPECT_EQ(got.status, 403) << host;
        expect_one_line(got.body, "host '" + host + "' is not an address of this server", host);
    }
    // A host the refusal cannot show as it is comes out as printable text.
    const answer odd = ask(server.port, request("GET", "/hello", "evil\xff.example"));
    EXPECT_EQ(odd.status, 403);
    expect_one_line(odd.body, "host 'evil?.example' is not an address of this server", "obs-text");
    // A POST refused for its host changes nothing.
    EXPECT_EQ(ask(server.port, request("POST", "/change", "evil.example:" + port)).status, 403);
    EXPECT_EQ(server.changes, 0);
}

TEST(HttpServerHost, ARequestWithoutOneHostIsABadRequest) {
    test_server server;
    struct {
        const char* text;
        const char* reason;
    } const cases[] = {
        {"GET /hello HTTP/1.1\r\n\r\n", "bad request: no Host header"},
        {"GET /hello HTTP/1.0\r\n\r\n", "bad request: no Host header"},
        {"GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n",
         "bad request: more than one Host header"},
    };
    for (const auto& c : cases) {
        const answer got = ask(server.port, c.text);
        EXPECT_EQ(got.status, 400) << c.text;
        expect_one_line(got.body, c.reason, c.text);
    }
}

TEST(HttpServerOrigin, ARequestThatChangesSomethingComesFromThisServersPageOrNoPage) {
    test_server server;
    const std::string port = std::to_string(server.port), host = server.host();
    struct {
        std::string origin;  // "" for none
        bool answered;
    } const cases[] = {
        {"", true},
        {"http://127.0.0.1:" + port, true},
        {"http://localhost:" + port, true},
        {"HTTP://LOCALHOST:" + port, true},
        {"http://[::1]:" + port, true},
        {"http://evil.example", false},
        {"http://evil.example:" + port, false},
        {"null", false},
        {"https://127.0.0.1:" + port, false},
        {"http://127.0.0.1:" + std::to_string(server.port - 1), false},
        {"http://127.0.0.1", false},
        {"http://", false},
    };
    int changes = 0;
    for (const auto& c : cases) {
        const std::string origin = c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n";
        for (const char* method : {"POST", "PUT"}) {
            const answer got = ask(server.port, request(method, "/change", host, origin));
            if (c.answered) {
                EXPECT_EQ(got.status, 200) << method << " " << c.origin;
                EXPECT_EQ(got.body, "change " + std::to_string(++changes) + "\n");
            } else {
                EXPECT_EQ(got.status, 403) << method << " " << c.origin;
                expect_one_line(got.body, "origin '" + c.origin + "' is not a page of this server", c.origin);
            }
        }
        // The event stream is opened only by this server's page too.
        raw_client events(server.port);
        events.send(request("GET", "/events", host, origin));
        if (c.answered) {
            EXPECT_TRUE(events.read_until("data: 1\n\n")) << c.origin << ": " << events.received();
            EXPECT_EQ(events.received().rfind("HTTP/1.1 200", 0), 0u) << events.received();
        } else {
            const auto got = events.read_answer();
            ASSERT_TRUE(got) << c.origin;
            EXPECT_EQ(got->status, 403) << c.origin;
        }
        // A page that only reads is answered whoever asks.
        const answer read = ask(server.port, request("GET", "/hello", host, origin));
        EXPECT_EQ(read.status, 200) << c.origin;
        EXPECT_EQ(read.body, "hello\n") << c.origin;
    }
    EXPECT_EQ(server.changes, changes);
}

TEST(HttpServerOrigin, AnotherSitesFormPostChangesNothing) {
    test_server server;
    // What a browser sends for a form on http://evil.example that posts here.
    const answer got = ask(server.port, request("POST", "/change", server.host(),
                                                "Origin: http://evil.example\r\n"
                                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                                "Referer: http://evil.example/form.html\r\n",
                                                "action=restart"));
    EXPECT_EQ(got.status, 403);
    expect_one_line(got.body, "origin 'http://evil.example' is not a page of this server", "form");
    EXPECT_EQ(server.changes, 0);
    // The same form from no page (a program, curl) is answered.
    const answer own =
        ask(server.port, request("POST", "/change", server.host(),
                                 "Content-Type: application/x-www-form-urlencoded\r\n", "action=restart"));
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(server.changes, 1);
}

TEST(HttpServerRefusals, EachIsAStatusAndOneLine) {
    http::limits limits;
    limits.header_bytes = 4096;
    limits.body_bytes = 1000;
    test_server server(limits);
    const std::string host = server.host();
    struct {
        std::string text;
        int status;
        std::string reason;  // the line, without its end
    } const cases[] = {
        {request("GET", "/nothing", host), 404, "no such page"},
        {request("GET", "/hello/", host), 404, "no such page"},
        {request("GET", "/HELLO", host), 404, "no such page"},
        {request("GET", "/change", host), 405, "use POST or PUT"},
        {request("DELETE", "/hello", host), 405, "use GET"},
        {request("POST", "/hello", host), 405, "use GET"},
        {request("POST", "/echo", host, "", std::string(1001, 'x')), 413, "the request's body is too large"},
        {"POST /echo HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" +
             std::string(1001, 'x') + "\r\n0\r\n\r\n",
         411, "a body in Transfer-Encoding 'chunked' is not taken; send it with a Content-Length"},
        {request("GET", "/hello", host, "X-Filler: " + std::string(5000, 'x') + "\r\n"), 431,
         "the request's header is too large"},
        {"GET /" + std::string(5000, 'x') + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 431,
         "the request's header is too large"},
        {"GARBAGE\r\n\r\n", 400, "bad request"},
        {"GET /hello\r\nHost: " + host + "\r\n\r\n", 400, "bad request"},
        {"GET /hello HTTP/2.0\r\nHost: " + host + "\r\n\r\n", 400, "bad request"},
        {"GET /hel lo HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 400, "bad request"},
        {"GET /hello HTTP/1.1\r\nHost " + host + "\r\n\r\n", 400, "bad request"},
        {request("POST", "/echo", host, "Content-Length: 4\r\n", "12345"), 400, "bad request"},
        {request("GET", "http://" + host + "/hello", host), 400, "bad request: the path must begin with '/'"},
        {request("GET", "*", host), 400, "bad request: the path must begin with '/'"},
        {request("GET", "/hel%zzlo", host), 400, "bad request: the path does not decode"},
        {request("GET", "/hello%00", host), 400, "bad request: the path does not decode"},
        {request("GET", "/hello%0d%0aX-Injected:%201", host), 400, "bad request: the path does not decode"},
        {request("GET", "/echo?a=%zz", host), 400, "bad request: the query does not decode"},
        {request("POST", "/echo", host, "Content-Type: application/x-www-form-urlencoded\r\n", "a=%0a"), 400,
         "bad request: the form does not decode"},
        {request("GET", "/fails", host), 500, "internal error: out of paper?and ink"},
    };
    for (const auto& c : cases) {
        const std::string shown = c.text.substr(0, 60);
        const answer got = ask(server.port, c.text);
        EXPECT_EQ(got.status, c.status) << shown << ": " << got.body;
        expect_one_line(got.body, c.reason, shown);
        EXPECT_EQ(got.header("Content-Type"), "text/plain; charset=utf-8") << shown;
    }
    EXPECT_EQ(ask(server.port, request("GET", "/change", host)).header("Allow"), "POST, PUT");
}

TEST(HttpServerRefusals, ARefusalIsReadAlthoughTheClientWasStillSending) {
    http::limits limits;
    limits.body_bytes = 1000;
    test_server server(limits);
    // The client sends the whole of a body past the limit, and the server
    // drains it rather than resetting the connection under the answer.
    raw_client client(server.port);
    ASSERT_TRUE(client.send(request("POST", "/echo", server.host(), "", std::string(256 * 1024, 'x'))));
    const auto got = client.read_answer();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 413);
    EXPECT_EQ(got->header("Connection"), "close");
    EXPECT_TRUE(client.closed_within(patience));
}

// A body is taken with a Content-Length only. Each body here carries a
// request that changes something: a server that took the body as empty, or
// read its chunks as requests, would answer it.
TEST(HttpServerRefusals, ABodyInATransferCodingIsRefusedAndNoneOfItIsARequest) {
    test_server server;
    const std::string host = server.host();
    const std::string inner = request("POST", "/change", host);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", inner.size());
    const std::string chunks = std::string(size) + "\r\n" + inner + "\r\n0\r\n\r\n";
    struct {
        std::string version;
        std::string headers;
        std::string coding;  // as the refusal names it
        std::string body;
    } const cases[] = {
        {"HTTP/1.1", "Transfer-Encoding: chunked\r\n", "chunked", chunks},
        {"HTTP/1.1", "Transfer-Encoding: CHUNKED\r\n", "CHUNKED", chunks},
        {"HTTP/1.0", "Transfer-Encoding: chunked\r\n", "chunked", chunks},
        {"HTTP/1.1", "Transfer-Encoding: gzip\r\n", "gzip", inner},
        {"HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n", "gzip, chunked", chunks},
        {"HTTP/1.1", "Transfer-Encoding: chunked, gzip\r\n", "chunked, gzip", inner},
        {"HTTP/1.1", "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", "chunked", chunks},
        // Refused before the client is asked to go on.
        {"HTTP/1.1", "Expect: 100-continue\r\nTransfer-Encoding: chunked\r\n", "chunked", ""},
    };
    for (const auto& c : cases) {
        const std::string what = c.version + " " + c.headers.substr(0, c.headers.size() - 2);
        raw_client client(server.port);
        ASSERT_TRUE(client.send("POST /echo " + c.version + "\r\nHost: " + host + "\r\n" + c.headers +
                                "\r\n" + c.body));
        const auto got = client.read_answer();
        ASSERT_TRUE(got) << what;
        EXPECT_EQ(got->status, 411) << what;
        expect_one_line(
            got->body,
            "a body in Transfer-Encoding '" + c.coding + "' is not taken; send it with a Content-Length",
            what);
        EXPECT_EQ(got->header("Connection"), "close") << what;
        EXPECT_TRUE(client.closed_within(patience)) << what;
        EXPECT_EQ(client.received(), "") << what << ": a second answer";
    }
    EXPECT_EQ(server.changes, 0);
    // Identity is no coding at all: the body is as long as its Content-Length.
    const answer identity = ask(
        server.port,
        request("POST", "/echo", host,
                "Transfer-Encoding: identity\r\nContent-Type: application/x-www-form-urlencoded\r\n", "a=b"));
    EXPECT_EQ(identity.status, 200) << identity.body;
    EXPECT_EQ(identity.body, "POST /echo\n[a]=[b]\n");
}

TEST(HttpServerRequests, QueryAndFormFieldsArriveDecodedInOrder) {
    test_server server;
    httplib::Client client("127.0.0.1", server.port);
    client.set_url_encode(false);  // the target as it is written here
    const auto got = client.Get("/echo?a=1&b=x+y&c=%E2%82%AC&d&=e&a=%2B&&f=");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body,
              "GET /echo\n[a]=[1]\n[b]=[x y]\n[c]=[\xE2\x82\xAC]\n[d]=[]\n[]=[e]\n[a]=[+]\n[f]=[]\n");
    // A form's fields follow the query's.
    const auto posted =
        client.Post("/echo?q=1", "token=561&value=671.4", "application/x-www-form-urlencoded");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->body, "POST /echo\n[q]=[1]\n[token]=[561]\n[value]=[671.4]\n");
    // Another body is not read as fields.
    const auto text = client.Post("/echo", "token=561", "text/plain");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->body, "POST /echo\n");
    // The path is decoded (but '+' is itself there).
    EXPECT_EQ(client.Get("/%65cho")->body, "GET /echo\n");
    EXPECT_EQ(client.Get("/echo+")->status, 404);
    // HEAD: the head of the GET answer, without its body.
    const auto head = client.Head("/hello");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "6");
    EXPECT_EQ(head->body, "");
    // A stream has no head of its own.
    EXPECT_EQ(client.Head("/events")->status, 405);
}

TEST(HttpServerRequests, PipelinedRequestsAreAnsweredInTurnOnOneConnection) {
    test_server server;
    raw_client client(server.port);
    ASSERT_TRUE(client.send(request("GET", "/echo?n=1", server.host()) +
                            request("POST", "/change", server.host(), "", "") +
                            request("GET", "/echo?n=3", server.host(), "Connection: close\r\n")));
    const auto first = client.read_answer(), second = client.read_answer(), third = client.read_answer();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->body, "GET /echo\n[n]=[1]\n");
    EXPECT_EQ(second->body, "change 1\n");
    EXPECT_EQ(third->body, "GET /echo\n[n]=[3]\n");
    EXPECT_TRUE(client.closed_within(patience));
}

TEST(HttpServerRequests, ABodyAfterOneHundredContinue) {
    test_server server;
    raw_client client(server.port);
    ASSERT_TRUE(client.send("POST /echo HTTP/1.1\r\nHost: " + server.host() +
                            "\r\nExpect: 100-continue\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: 3\r\n\r\n"));
    const auto go_on = client.read_answer();
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
    ASSERT_TRUE(client.send("a=b"));
    const auto got = client.read_answer();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "POST /echo\n[a]=[b]\n");
}

TEST(HttpServerRequests, AStreamWhoseSourceFailsEndsAsAStream) {
    test_server server;
    raw_client events(server.port);
    events.send(request("GET", "/breaks", server.host()));
    EXPECT_TRUE(events.closed_within(patience));
    const std::string& got = events.received();
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
    EXPECT_NE(got.find("data: 2\n\n"), std::string::npos) << got;
    // Its answer had begun: no second answer inside it, and its chunks end.
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with("\r\n0\r\n\r\n")) << got;
}

TEST(HttpServerRequests, ASlowClientIsCutOffAndTheOthersAreAnswered) {
    http::limits limits;
    limits.idle = 300ms;
    test_server server(limits);
    raw_client slow(server.port);
    slow.start_watching();
    // One byte of the request at a time, never its end.
    const std::string trickle =
        "GET /hello HTTP/1.1\r\nHost: " + server.host() + "\r\nX-Slow: " + std::string(2000, 'x');
    bool cut_off = false;
    for (std::size_t i = 0; i < trickle.size() && !cut_off; ++i) {
        if (!slow.send(trickle.substr(i, 1))) cut_off = true;
        if (slow.poll(20ms)) cut_off = true;
        if (i == 3) {
            // Meanwhile another client is answered at once.
            httplib::Client other("127.0.0.1", server.port);
            const auto got = other.Get("/hello");
            ASSERT_TRUE(got);
            EXPECT_EQ(got->body, "hello\n");
        }
    }
    EXPECT_TRUE(cut_off) << "the slow client sent its whole header unhindered";
    EXPECT_EQ(slow.received().find("200"), std::string::npos) << slow.received();
    EXPECT_EQ(slow.received().rfind("HTTP/1.1 408 ", 0), 0u) << slow.received();
    // A connection left open between requests goes after the idle time too.
    raw_client idle(server.port);
    idle.send(request("GET", "/hello", server.host()));
    ASSERT_TRUE(idle.read_answer());
    EXPECT_TRUE(idle.closed_within(patience));
}

// A request begun and not whole within the time it is given is answered
// 408 and closed, whichever part of it is missing.
TEST(HttpServerDeadlines, ARequestBegunAndNotWholeInTimeIsAnsweredWithOneLine) {
    http::limits limits;
    limits.idle = 300ms;
    test_server server(limits);
    const std::string host = server.host();
    const std::string no_request = "the request did not come in time",
                      no_body = "the request's body did not come in time";
    const std::string post = "POST /change HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 10\r\n";
    struct {
        const char* what;
        std::string text;
        int first;  // the status answered before, or 0
        std::string reason;
    } const cases[] = {
        {"a request line cut short", "GET /hel", 0, no_request},
        {"a header without its end", "GET /hello HTTP/1.1\r\nHost: " + host + "\r\n", 0, no_request},
        {"a body that does not come", post + "\r\n", 0, no_body},
        {"a body shorter than its length", post + "\r\n12345", 0, no_body},
        {"a body that does not come after 100 Continue", post + "Expect: 100-continue\r\n\r\n", 100, no_body},
        {"the next request on the connection begun",
         request("GET", "/hello", host) + "GET /hello HTTP/1.1\r\n", 200, no_request},
        {"the next request's body cut short", request("GET", "/hello", host) + post + "\r\nab", 200, no_body},
    };
    for (const auto& c : cases) {
        raw_client client(server.port);
        ASSERT_TRUE(client.send(c.text)) << c.what;
        if (c.first != 0) {
            const auto first = client.read_answer();
            ASSERT_TRUE(first) << c.what;
            EXPECT_EQ(first->status, c.first) << c.what;
        }
        const auto got = client.read_answer();
        ASSERT_TRUE(got) << c.what << ": " << client.received();
        EXPECT_EQ(got->status, 408) << c.what;
        expect_one_line(got->body, c.reason, c.what);
        EXPECT_EQ(got->header("Connection"), "close") << c.what;
        EXPECT_TRUE(client.closed_within(patience)) << c.what;
        EXPECT_EQ(client.received(), "") << c.what;
    }
    EXPECT_EQ(server.changes, 0);
}

// A connection with nothing of a request come is closed after the same
// time without a word: a client may be sending its next request as the
// time runs out, and would take an answer for that request's.
TEST(HttpServerDeadlines, AConnectionWithNoRequestBegunClosesWithoutAWord) {
    http::limits limits;
    limits.idle = 300ms;
    test_server server(limits);
    const std::string host = server.host();
    struct {
        const char* what;
        std::string text;
        int answers;  // whole answers before it closes
    } const cases[] = {
        {"nothing at all", "", 0},
        {"nothing after an answer", request("GET", "/hello", host), 1},
        {"nothing after two", request("GET", "/hello", host) + request("GET", "/hello", host), 2},
    };
    for (const auto& c : cases) {
        raw_client client(server.port);
        ASSERT_TRUE(client.send(c.text)) << c.what;
        for (int i = 0; i < c.answers; ++i) {
            const auto got = client.read_answer();
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(got->status, 200) << c.what;
        }
        EXPECT_TRUE(client.closed_within(patience)) << c.what;
        EXPECT_EQ(client.received(), "") << c.what;
    }
}

TEST(HttpServerConnections, PastTheLimitAConnectionIsTurnedAwayWithOneLine) {
    http::limits limits;
    limits.connections = 2;
    test_server server(limits);
    // Two connections whose answers are on their way: busy, not slow.
    std::vector<std::unique_ptr<raw_client>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<raw_client>(server.port));
        held.back()->send(request("GET", "/wait", server.host()));
    }
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 3; ++i) {
        raw_client third(server.port);
        third.send(request("GET", "/hello", server.host()));
        const auto busy = third.read_answer();
        ASSERT_TRUE(busy);
        EXPECT_EQ(busy->status, 503);
        expect_one_line(busy->body, "the server has too many connections open; try again", "busy");
        EXPECT_TRUE(third.closed_within(patience));
    }
    // The held ones go on.
    for (const auto& client : held) {
        const auto got = client->read_answer();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->body, "waited\n");
    }
    // One goes; its place is free again (once the server has seen it go).
    held.pop_back();
    const auto give_up = std::chrono::steady_clock::now() + patience;
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < give_up) {
        raw_client next(server.port);
        next.send(request("GET", "/hello", server.host()));
        const auto got = next.read_answer();
        status = got ? got->status : 0;
        if (status != 200) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status, 200);
}

// Every place taken by clients slow to send their request, or by event
// streams they do not read: a new connection is answered, and the one that
// has waited longest is closed for it.
TEST(HttpServerConnections, SlowAndStalledClientsGiveTheirPlaceToANewOne) {
    http::limits limits;
    limits.connections = 2;
    limits.idle = 60s;  // slow clients are not cut off by the time limit in this test
    limits.write = 60s;
    test_server server(limits);
    auto answered_now = [&] {
        raw_client fresh(server.port);
        fresh.send(request("GET", "/hello", server.host()));
        const auto got = fresh.read_answer();
        return got && got->status == 200 && got->body == "hello\n";
    };

    // One after the other: the server waits for the first before the second
    // comes.
    std::vector<std::unique_ptr<raw_client>> slow;
    for (std::size_t i = 0; i < 2; ++i) {
        slow.push_back(std::make_unique<raw_client>(server.port));
        slow.back()->send("GET /hello HTTP/1.1\r\nHost: " + server.host() + "\r\nX-Slow: ");
        ASSERT_TRUE(holds_within(patience, [&] { return server.web.awaiting_requests() == i + 1; }))
            << server.web.awaiting_requests();
    }
    EXPECT_TRUE(answered_now());
    EXPECT_TRUE(slow[0]->closed_within(patience)) << "the slowest client keeps its place";
    EXPECT_EQ(slow[0]->received(), "");
    slow.clear();
    ASSERT_TRUE(holds_within(patience, [&] { return server.web.open_connections() == 0; }));

    std::vector<std::unique_ptr<raw_client>> stalled;
    for (int i = 0; i < 2; ++i) {
        stalled.push_back(std::make_unique<raw_client>(server.port));
        stalled.back()->send(request("GET", "/flood", server.host()));
    }
    // As soon as the server takes them for stalled (a newcomer before is
    // told the server is busy), one newcomer and the next are answered.
    EXPECT_TRUE(holds_within(patience, answered_now));
    EXPECT_TRUE(holds_within(patience, answered_now));
    stalled.clear();
    ASSERT_TRUE(holds_within(patience, [&] { return server.web.open_connections() == 0; }));

    // Streams read as they come, holding more than half the places: the
    // oldest gives way.
    std::vector<std::unique_ptr<raw_client>> streams;
    for (int i = 0; i < 2; ++i) {
        streams.push_back(std::make_unique<raw_client>(server.port));
        streams.back()->send(request("GET", "/events", server.host()));
        ASSERT_TRUE(streams.back()->read_until("data: 1\n\n"));
    }
    EXPECT_TRUE(answered_now());
    EXPECT_TRUE(streams[0]->closed_within(patience));
}

TEST(HttpServerStop, AStreamEndsWhenTheServerStops) {
    auto server = std::make_unique<test_server>();
    raw_client events(server->port);
    events.send(request("GET", "/events", server->host()));
    ASSERT_TRUE(events.read_until("data: 3\n\n")) << events.received();
    EXPECT_NE(events.received().find("Transfer-Encoding: chunked"), std::string::npos) << events.received();
    server->web.stop();
    EXPECT_TRUE(server->web.stopping());
    EXPECT_TRUE(events.closed_within(patience));
}

TEST(HttpServerStop, StopReturnsWithConnectionsOpenAndClosesThem) {
    auto server = std::make_unique<test_server>();
    const int port = server->port;
    std::vector<std::unique_ptr<raw_client>> open;
    // Between requests, halfway through one, before one, and on a stream.
    open.push_back(std::make_unique<raw_client>(port));
    open.back()->send(request("GET", "/hello", server->host()));
    ASSERT_TRUE(open.back()->read_answer());
    open.push_back(std::make_unique<raw_client>(port));
    open.back()->send("GET /hello HTTP/1.1\r\nHost: ");
    open.push_back(std::make_unique<raw_client>(port));
    open.push_back(std::make_unique<raw_client>(port));
    open.back()->send(request("GET", "/events", server->host()));
    ASSERT_TRUE(open.back()->read_until("data: 1\n\n"));
    server->web.stop();
    for (std::size_t i = 0; i < open.size(); ++i) EXPECT_TRUE(open[i]->closed_within(patience)) << i;
    // Nothing listens any more.
    EXPECT_THROW(raw_client{port}, boost::system::system_error);
    server.reset();  // stop() again, from the destructor
}

TEST(HttpServerStop, AStoppedServerStaysStopped) {
    http::server web;
    const int port = web.bind("127.0.0.1", 0);
    web.stop();
    web.start();  // too late: nothing starts
    EXPECT_TRUE(web.stopping());
    EXPECT_THROW(raw_client{port}, boost::system::system_error);
}

TEST(HttpServerBind, APortInUseAndABadAddressAreRefused) {
    http::server first;
    const int port = first.bind("127.0.0.1", 0);
    EXPECT_GT(port, 0);
    http::server second;
    EXPECT_THROW(second.bind("127.0.0.1", port), http::bind_error);
    http::server third;
    EXPECT_THROW(third.bind("203.0.113.255", 0), http::bind_error);  // not an address of this machine
    http::server fourth;
    EXPECT_THROW(fourth.bind("127.0.0.1", 65536), http::bind_error);
}

TEST(HttpServerAllowHost, ANameThatIsNoHostIsRefused) {
    http::server web;
    for (const char* bad : {"", "http://panel.example", "panel.example/", "panel example",
                            "panel.example:", "panel.example:http", "panel.example:70000", "[::1", "::1",
                            "[]", "[panel.example]", "a@b", "panel.example:80:80"})
        EXPECT_THROW(web.allow_host(bad), std::invalid_argument) << bad;
    for (const char* good : {"panel.example", "panel.example:8080", "PANEL-2.example", "192.168.1.20",
                             "[fe80::1]", "[::1]:8362", "gauges"})
        EXPECT_NO_THROW(web.allow_host(good)) << good;
    EXPECT_TRUE(http::is_host_name("panel.example:8362"));
    EXPECT_FALSE(http::is_host_name("panel.example:8362/"));
}

TEST(PercentDecode, BytesAndRefusals) {
    struct {
        const char* text;
        bool plus_is_space;
        std::optional<std::string> decoded;
    } const cases[] = {
        {"", false, ""},
        {"/api/panel", false, "/api/panel"},
        {"%41%62%2f", false, "Ab/"},
        {"%e2%82%AC", false, "\xE2\x82\xAC"},
        {"100%25", false, "100%"},
        {"a+b", false, "a+b"},
        {"a+b", true, "a b"},
        {"a%2Bb", true, "a+b"},
        {"%20", false, " "},
        {"%7e", false, "~"},
        {"%", false, std::nullopt},
        {"%4", false, std::nullopt},
        {"abc%", true, std::nullopt},
        {"%zz", false, std::nullopt},
        {"%g0", false, std::nullopt},
        {"%0g", false, std::nullopt},
        {"%%41", false, std::nullopt},
        {"% 41", false, std::nullopt},
        {"%00", false, std::nullopt},
        {"a%0Ab", false, std::nullopt},
        {"%0d", true, std::nullopt},
        {"%1F", false, std::nullopt},
        {"%7F", false, std::nullopt},
        {"a\tb", false, std::nullopt},
        {"a\x7f", false, std::nullopt},
        {"%80%ff", false, "\x80\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(http::percent_decode(c.text, c.plus_is_space), c.decoded) << c.text;
}

}  // namespace
