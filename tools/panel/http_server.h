// A small HTTP/1.1 server for one page and its programs, on Boost.Beast, the
// same code on Linux and Windows.
//
// It listens on one address and port and answers each connection on a
// thread of its own, up to a number of them at once. A connection stays
// open between requests for a short idle time; a request's line and
// headers, and then its body, must each come within that time. When every
// place is taken, a new connection takes the place of the one that has
// waited longest for its request, or of an event stream its client has not
// read for a second, or, when streams hold more than half the places, of
// the oldest stream; with none of those, it is answered 503 and closed.
// Routes are a method and an exact path; the path is percent-decoded first,
// and nothing else is done with it: no request names a file.
//
// It acts only for its own page. A request whose Host header is not an
// address of this server (127.0.0.1, localhost, [::1] or the bound address,
// with the bound port, or a name given to allow_host()) is refused with 403,
// as a page loaded from another name after its name was pointed here (DNS
// rebinding) sends it. A request that can change something (any method but
// GET and HEAD) or opens an event stream, and that carries an Origin header,
// is refused with 403 unless the Origin is "http://" and one of those
// hosts: a form another site's page posts here changes nothing.
//
// Every refusal is a status and one line of text saying why.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gauge_panel::http {

class bind_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct request {
    std::string method;  // as sent: "GET", "POST", ...
    std::string path;    // percent-decoded, without the query
    // The query's fields, then an urlencoded form body's, decoded, in order.
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent

    // The first field named `name`; "" when there is none.
    const std::string& param(std::string_view name) const;
    // The first header named `name` (any case).
    std::optional<std::string_view> header(std::string_view name) const;
};

struct response {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // more of them

    // A refusal: `status` and `reason` as one line of text.
    static response text(int status, std::string_view reason);
};

// An open-ended answer: `head` first (its body unused), then each piece
// `next` gives, until it gives none or the client goes. Without `next`,
// `head` is answered as it is (a refusal).
struct stream_response {
    response head;
    std::function<std::optional<std::string>()> next;
};

using handler = std::function<response(const request&)>;
using stream_handler = std::function<stream_response(const request&)>;

struct limits {
    std::size_t connections = 32;          // open at once
    std::chrono::milliseconds idle{5000};  // waiting for (the rest of) a request
    std::chrono::milliseconds write{10000};
    std::uint32_t header_bytes = 16 * 1024;  // request line and headers: 431 past it
    std::uint64_t body_bytes = 64 * 1024;    // 413 past it
};

class server {
public:
    explicit server(limits limits = {});
    ~server();  // stops
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Routes, before start(). A path with routes answers another method with
    // 405; a path without any, 404 "no such page".
    void route(std::string method, std::string path, handler answer);
    // A GET route whose answer goes on (Server-Sent Events).
    void stream(std::string path, stream_handler answer);
    // One more host name (or name:port) requests may carry, before start().
    // A name without a port stands with the bound port or none. Throws
    // std::invalid_argument, saying why in one line, for a name that is not
    // a host name, a dotted number or a bracketed IPv6 address.
    void allow_host(std::string_view name);

    // Binds to `address` (a name or a number), port `port` (0: a free one)
    // and listens; returns the port. A port in use is refused. Throws
    // bind_error saying why.
    int bind(const std::string& address, int port);
    // Accepts connections on a thread of its own.
    void start();
    // Closes the listening socket and every connection; returns when every
    // thread has ended. A handler running then finishes first; a stream ends
    // after its current piece.
    void stop();
    bool stopping() const;
    // How many connections are open now (those refused as busy included
    // until they are closed), and how many of them wait for their request
    // or for the rest of it.
    std::size_t open_connections() const;
    std::size_t awaiting_requests() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Whether `name` is what allow_host() takes: a host name (letters, digits,
// '-', '.'), a dotted number or a bracketed IPv6 address, then ":PORT" or
// nothing.
bool is_host_name(std::string_view name);

// Whether `text` is what bind() listens on without asking a name service:
// an IPv4 or IPv6 address written out, or "localhost".
bool is_listen_address(const std::string& text);

// `text` with every %XX made the byte it stands for, and '+' a space when
// `plus_is_space`; nullopt when a '%' is not followed by two hex digits or
// the result holds a control character (below 0x20, or 0x7F).
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

}  // namespace gauge_panel::http
