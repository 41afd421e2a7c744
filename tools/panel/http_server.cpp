#include "http_server.h"

// GCC 12 wants <utility> before Asio's headers.
#include <utility>

#if defined(_WIN32) && !defined(_WIN32_WINNT)
#define _WIN32_WINNT 0x0601
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <sstream>
#include <system_error>
#include <thread>

namespace gauge_panel::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
// A socket on its connection's own io_context.
using own_socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

std::string_view view(beast::string_view text) {
    return {text.data(), text.size()};
}

char lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower_char);
    return out;
}

bool same_text_any_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower_char(x) == lower_char(y); });
}

// A value from the request as a refusal shows it: printable ASCII, and not
// too much of it.
std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 100)) out += c >= 0x20 && c < 0x7F ? c : '?';
    return text.size() > 100 ? out + "..." : out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A Host header's value or an Origin's host: a name, a dotted number or a
// bracketed IPv6 address, then ":PORT" or nothing. The name in lower case.
struct host_port {
    std::string name;
    std::optional<int> port;
};

std::optional<host_port> split_host(std::string_view text) {
    std::string_view name = text, port;
    bool has_port = false;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = text.substr(0, close + 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            port = rest.substr(1);
            has_port = true;
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        port = text.substr(colon + 1);
        has_port = true;
        if (name.find(':') != std::string_view::npos) return std::nullopt;
    }
    if (name.empty()) return std::nullopt;
    host_port out{lower(name), std::nullopt};
    if (has_port) {
        if (port.empty() || port.size() > 5) return std::nullopt;
        int value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value > 65535) return std::nullopt;
        out.port = value;
    }
    return out;
}

std::string bracketed(std::string name) {
    return name.find(':') != std::string::npos && !name.starts_with('[') ? "[" + name + "]" : name;
}

// name=value&name=value, decoded; false when a part does not decode.
bool add_fields(std::string_view text, std::vector<std::pair<std::string, std::string>>& fields) {
    while (!text.empty()) {
        const auto end = std::min(text.find('&'), text.size());
        const std::string_view part = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (part.empty()) continue;
        const auto equals = std::min(part.find('='), part.size());
        auto name = percent_decode(part.substr(0, equals), true);
        auto value = percent_decode(part.substr(std::min(equals + 1, part.size())), true);
        if (!name || !value) return false;
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return true;
}

// Why a port cannot be listened on, in the same words on every system.
std::string bind_failure(const error_code& error, int port) {
    namespace errc = boost::system::errc;
    if (error == errc::address_in_use) return port == 0 ? "no free port" : "the port is in use";
    if (error == errc::address_not_available) return "no address of this machine";
    if (error == errc::permission_denied) return "not allowed to listen on this port";
    return error.message();
}

bool is_parse_error(const error_code& error) {
    if (error.category() != bhttp::make_error_code(bhttp::error::bad_target).category()) return false;
    switch (static_cast<bhttp::error>(error.value())) {
        case bhttp::error::end_of_stream:
        case bhttp::error::partial_message:
        case bhttp::error::need_more:
        case bhttp::error::short_read: return false;
        default: return true;
    }
}

#ifdef _WIN32
// Without it any other program may bind the same port and take its
// connections; SO_REUSEADDR there would even invite that.
struct exclusive_address_use {
    int value = 1;
    template <class Protocol>
    int level(const Protocol&) const {
        return SOL_SOCKET;
    }
    template <class Protocol>
    int name(const Protocol&) const {
        return SO_EXCLUSIVEADDRUSE;
    }
    template <class Protocol>
    const int* data(const Protocol&) const {
        return &value;
    }
    template <class Protocol>
    std::size_t size(const Protocol&) const {
        return sizeof value;
    }
};
#endif

struct route_entry {
    std::string method;
    std::string path;
    handler answer;
    stream_handler stream_answer;  // a stream route when set
};

// A stream whose client has not taken a piece for this long may be closed
// for a new connection.
constexpr std::chrono::milliseconds stream_stall{1000};

std::int64_t milliseconds_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr std::string_view busy_reason = "the server has too many connections open; try again";

}  // namespace

const std::string& request::param(std::string_view name) const {
    static const std::string none;
    for (const auto& [key, value] : params)
        if (key == name) return value;
    return none;
}

std::optional<std::string_view> request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_text_any_case(key, name)) return value;
    return std::nullopt;
}

response response::text(int status, std::string_view reason) {
    return {.status = status, .body = std::string(reason) + "\n"};
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            const int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
            const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
            if (low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plus_is_space) {
            c = ' ';
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        out += c;
    }
    return out;
}

struct server::impl {
    explicit impl(limits limits) : limit(limits), acceptor(accept_io) {}

    const limits limit;
    std::vector<route_entry> routes;
    std::vector<host_port> extra_hosts;
    std::vector<std::string> own_names;  // in lower case, IPv6 bracketed
    int port = 0;
    bool bound = false;

    asio::io_context accept_io;
    tcp::acceptor acceptor;
    std::thread accept_thread;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> open_connections{0};   // their threads not yet ended
    std::atomic<std::size_t> awaiting_requests{0};  // of those, waiting for (the rest of) a request

    // A connection on a thread of its own; all of its input and output on
    // that thread, through its own io_context.
    struct connection {
        explicit connection(impl& owner) : owner(owner) {}
        impl& owner;
        asio::io_context io;
        std::optional<beast::tcp_stream> stream;
        beast::flat_buffer buffer;
        std::thread thread;
        std::atomic<bool> done{false};

        // What it waits for, and since when (steady clock, milliseconds), for
        // the accepting thread to choose one to close when every place is
        // taken: a client that is slow to send its request, or one that does
        // not read its event stream, gives its place to a new connection.
        enum phase_kind : int { answering, awaiting_request, awaiting_piece, writing_stream };
        std::atomic<int> phase{answering};
        std::atomic<std::int64_t> since{0};
        std::atomic<std::int64_t> stream_since{-1};  // when its event stream began; -1: none
        std::atomic<bool> evicted{false};
        bool busy = false;  // every place was taken: it is answered 503 and closed

        void now_in(phase_kind p) {
            since = milliseconds_now();
            const int was = phase.exchange(p);
            if (was != awaiting_request && p == awaiting_request)
                ++owner.awaiting_requests;
            else if (was == awaiting_request && p != awaiting_request)
                --owner.awaiting_requests;
        }

        // Starts one operation and runs it to its end, or to `limit`.
        template <class Start>
        error_code run(std::chrono::milliseconds limit, Start&& start) {
            error_code result = asio::error::operation_aborted;
            stream->expires_after(limit);
            start([&result](error_code error, std::size_t = 0) { result = error; });
            io.restart();
            io.run();
            return result;
        }

        // As run(), for a read, up to `limit`. Past it the read is cancelled
        // and the socket stays open, so that the client can still be told
        // (the stream's own time limit would close it); `late` says so.
        template <class Start>
        error_code run_read(std::chrono::milliseconds limit, bool& late, Start&& start) {
            error_code result = asio::error::operation_aborted;
            bool finished = false;
            late = false;
            stream->expires_never();
            start([&](error_code error, std::size_t = 0) {
                result = error;
                finished = true;
            });
            io.restart();
            io.run_for(limit);
            // A read that began again after a cancel, from a part of it
            // that had come before, is cancelled too.
            while (!finished) {
                late = true;
                error_code ignored;
                stream->socket().cancel(ignored);
                io.restart();
                io.run_one();
            }
            return result;
        }

        void close() {
            error_code ignored;
            stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
            stream->socket().close(ignored);
        }

        void main() {
            try {
                if (busy)
                    refuse_and_drain(response::text(503, busy_reason));
                else
                    serve();
            } catch (const std::exception&) {
                // Out of memory or threads: the connection goes.
            }
            now_in(answering);  // no longer waiting for a request
            close();
            done = true;
            --owner.open_connections;
            asio::post(owner.accept_io, [&owner = owner] { owner.connection_ended(); });
        }

        void serve() {
            while (!owner.stopping) {
                bhttp::request_parser<bhttp::string_body> parser;
                parser.header_limit(owner.limit.header_bytes);
                parser.body_limit(owner.limit.body_bytes);
                now_in(awaiting_request);
                bool late = false, whole_header = false;
                error_code error = run_read(owner.limit.idle, late, [&](auto done) {
                    bhttp::async_read_header(*stream, buffer, parser, std::move(done));
                });
                if (!error) {
                    whole_header = true;
                    if (auto refusal = refuse_transfer_coding(parser.get())) {
                        now_in(answering);
                        refuse_and_drain(std::move(*refusal));
                        return;
                    }
                }
                if (!error && !parser.is_done()) {
                    if (same_text_any_case(view(parser.get()[bhttp::field::expect]), "100-continue")) {
                        bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
                        error = run(owner.limit.write,
                                    [&](auto done) { bhttp::async_write(*stream, go_on, std::move(done)); });
                    }
                    if (!error)
                        error = run_read(owner.limit.idle, late, [&](auto done) {
                            bhttp::async_read(*stream, buffer, parser, std::move(done));
                        });
                }
                now_in(answering);
                if (error) {
                    if (late && error == asio::error::operation_aborted) {
                        // A connection waiting for its next request, with
                        // none of it come, just closes.
                        if (whole_header)
                            refuse_late("the request's body did not come in time");
                        else if (parser.got_some() || buffer.size() > 0)
                            refuse_late("the request did not come in time");
                    } else if (error == bhttp::error::header_limit) {
                        refuse_and_drain(response::text(431, "the request's header is too large"));
                    } else if (error == bhttp::error::body_limit) {
                        refuse_and_drain(response::text(413, "the request's body is too large"));
                    } else if (is_parse_error(error)) {
                        refuse_and_drain(response::text(400, "bad request"));
                    }
                    return;
                }
                if (!answer(parser.get())) return;
            }
        }

        // A body is taken with a Content-Length only: one in chunks (or in
        // any coding but identity) is refused before its body is read,
        // and the connection closes, so that none of it is read as a
        // request of its own.
        static std::optional<response> refuse_transfer_coding(
            const bhttp::request<bhttp::string_body>& message) {
            const auto [first, last] = message.equal_range(bhttp::field::transfer_encoding);
            for (auto field = first; field != last; ++field) {
                std::string_view coding = view(field->value());
                while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
                    coding.remove_prefix(1);
                while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
                    coding.remove_suffix(1);
                if (!same_text_any_case(coding, "identity"))
                    return response::text(411, "a body in Transfer-Encoding '" + shown(coding) +
                                                   "' is not taken; send it with a Content-Length");
            }
            return std::nullopt;
        }

        // Answers a request that did not come in time, and closes at once:
        // the answer goes only as far as the socket takes it without
        // waiting, and what else has come is read only as far as it is
        // there, so that a client that stalls keeps its place no longer
        // than it was given.
        void refuse_late(std::string_view reason) {
            std::ostringstream text;
            text << message_of(response::text(408, reason), 11, false);
            const std::string bytes = text.str();
            auto& socket = stream->socket();
            error_code error;
            socket.non_blocking(true, error);
            if (!error) asio::write(socket, asio::buffer(bytes), error);
            if (!error) socket.shutdown(tcp::socket::shutdown_send, error);
            // A socket closed with bytes unread resets the connection, and
            // the answer may be lost with it.
            std::array<char, 4096> scratch;
            for (std::size_t read = 0; !error && read < 1024 * 1024;)
                read += socket.read_some(asio::buffer(scratch), error);
        }

        // Answers a request that was not read to its end, then reads what
        // else comes for a moment, so that the client sees the answer and
        // not a reset connection.
        void refuse_and_drain(response refusal) {
            error_code error = send(std::move(refusal), 11, false, false);
            if (!error) stream->socket().shutdown(tcp::socket::shutdown_send, error);
            std::array<char, 4096> scratch;
            std::size_t drained = 0;
            // For a second at most in all: a client that goes on sending a
            // byte at a time does not keep the place.
            const std::int64_t until = milliseconds_now() + 1000;
            while (!error && drained < 4 * 1024 * 1024 && !owner.stopping && milliseconds_now() < until)
                error = run(std::chrono::milliseconds(std::max<std::int64_t>(1, until - milliseconds_now())),
                            [&](auto done) {
                                stream->async_read_some(asio::buffer(scratch),
                                                        [&, done](error_code e, std::size_t n) {
                                                            drained += n;
                                                            done(e, n);
                                                        });
                            });
        }

        // Answers one request; true when the connection goes on.
        bool answer(bhttp::request<bhttp::string_body>& message) {
            request req;
            req.method = std::string(view(message.method_string()));
            for (const auto& field : message)
                req.headers.emplace_back(std::string(view(field.name_string())),
                                         std::string(view(field.value())));
            const unsigned version = message.version();
            const bool keep_alive = message.keep_alive();
            const bool head = message.method() == bhttp::verb::head;
            const route_entry* route = nullptr;
            if (auto refusal = owner.check(req, view(message.target()), message.body(), route))
                return !send(std::move(*refusal), version, keep_alive, head) && keep_alive;
            std::optional<response> outcome;
            try {
                if (route->stream_answer) {
                    send_stream(route->stream_answer(req), version);
                    return false;
                }
                outcome = route->answer(req);
            } catch (const std::exception& failure) {
                send(response::text(500, std::string("internal error: ") + shown(failure.what())), version,
                     false, head);
                return false;
            }
            return !send(std::move(*outcome), version, keep_alive, head) && keep_alive;
        }

        static bhttp::response<bhttp::string_body> message_of(response answer, unsigned version,
                                                              bool keep_alive) {
            bhttp::response<bhttp::string_body> message{static_cast<bhttp::status>(answer.status), version};
            message.set(bhttp::field::content_type, answer.content_type);
            for (const auto& [name, value] : answer.headers) message.insert(name, value);
            message.body() = std::move(answer.body);
            message.keep_alive(keep_alive);
            message.prepare_payload();
            return message;
        }

        error_code send(response answer, unsigned version, bool keep_alive, bool head) {
            auto message = message_of(std::move(answer), version, keep_alive);
            error_code error;
            if (head) {
                bhttp::response_serializer<bhttp::string_body> serializer{message};
                error = run(owner.limit.write, [&](auto done) {
                    bhttp::async_write_header(*stream, serializer, std::move(done));
                });
            } else {
                error = run(owner.limit.write,
                            [&](auto done) { bhttp::async_write(*stream, message, std::move(done)); });
            }
            return error;
        }

        // An open-ended answer, chunked (HTTP/1.0: until the connection
        // closes); the connection closes after it.
        void send_stream(stream_response answer, unsigned version) {
            if (!answer.next) {
                send(std::move(answer.head), version, false, false);
                return;
            }
            bhttp::response<bhttp::empty_body> message{static_cast<bhttp::status>(answer.head.status),
                                                       version};
            message.set(bhttp::field::content_type, answer.head.content_type);
            for (const auto& [name, value] : answer.head.headers) message.insert(name, value);
            message.keep_alive(false);
            const bool chunked = version >= 11;
            if (chunked) message.chunked(true);
            bhttp::response_serializer<bhttp::empty_body> serializer{message};
            error_code error = run(owner.limit.write, [&](auto done) {
                bhttp::async_write_header(*stream, serializer, std::move(done));
            });
            stream_since = milliseconds_now();
            while (!error && !owner.stopping) {
                // The answer has begun: a source that fails ends it here,
                // with no second answer inside it.
                std::optional<std::string> piece;
                now_in(awaiting_piece);
                try {
                    piece = answer.next();
                } catch (const std::exception&) {
                    break;
                }
                if (!piece) break;
                if (piece->empty()) continue;  // an empty chunk would end the answer
                now_in(writing_stream);
                error = run(owner.limit.write, [&](auto done) {
                    if (chunked)
                        asio::async_write(*stream, bhttp::make_chunk(asio::buffer(*piece)), std::move(done));
                    else
                        asio::async_write(*stream, asio::buffer(*piece), std::move(done));
                });
                now_in(answering);
            }
            if (!error && chunked)
                run(owner.limit.write, [&](auto done) {
                    asio::async_write(*stream, bhttp::make_chunk_last(), std::move(done));
                });
        }
    };

    // Connections past the limit: answered 503 on the accepting thread.
    struct refusal {
        explicit refusal(tcp::socket socket) : stream(std::move(socket)) {}
        beast::tcp_stream stream;
        bhttp::response<bhttp::string_body> message;
        std::array<char, 4096> scratch;
        std::size_t drained = 0;
        std::chrono::steady_clock::time_point until;
    };

    // Accepting thread only; after it has ended, stop().
    std::list<std::shared_ptr<connection>> connections;
    std::vector<std::weak_ptr<refusal>> refusals;
    bool refusing = false;  // the accept waiting now is for a refusal
    std::optional<asio::steady_timer> retry;

    // Why the request is refused, or its route; fills in the request.
    std::optional<response> check(request& req, std::string_view target, const std::string& body,
                                  const route_entry*& route) const {
        const auto hosts = std::count_if(req.headers.begin(), req.headers.end(),
                                         [](const auto& h) { return same_text_any_case(h.first, "host"); });
        if (hosts != 1)
            return response::text(
                400, hosts == 0 ? "bad request: no Host header" : "bad request: more than one Host header");
        const std::string_view host = *req.header("host");
        if (!allowed(host))
            return response::text(403, "host '" + shown(host) + "' is not an address of this server");

        if (!target.starts_with('/')) return response::text(400, "bad request: the path must begin with '/'");
        const auto question = std::min(target.find('?'), target.size());
        auto path = percent_decode(target.substr(0, question), false);
        if (!path) return response::text(400, "bad request: the path does not decode");
        req.path = std::move(*path);

        std::vector<std::string_view> methods;
        for (const route_entry& r : routes) {
            if (r.path != req.path) continue;
            if (r.method == req.method || (req.method == "HEAD" && r.method == "GET" && !r.stream_answer)) {
                route = &r;
                break;
            }
            if (std::find(methods.begin(), methods.end(), r.method) == methods.end())
                methods.push_back(r.method);
        }
        if (route == nullptr) {
            if (methods.empty()) return response::text(404, "no such page");
            std::string use, allow;
            for (const std::string_view method : methods) {
                use += (use.empty() ? "use " : " or ") + std::string(method);
                allow += (allow.empty() ? "" : ", ") + std::string(method);
            }
            response refusal = response::text(405, use);
            refusal.headers.emplace_back("Allow", allow);
            return refusal;
        }

        if (route->stream_answer || (req.method != "GET" && req.method != "HEAD"))
            if (const auto origin = req.header("origin"); origin && !allowed_origin(*origin))
                return response::text(403, "origin '" + shown(*origin) + "' is not a page of this server");

        if (question < target.size() && !add_fields(target.substr(question + 1), req.params))
            return response::text(400, "bad request: the query does not decode");
        const auto type = req.header("content-type");
        if (type &&
            same_text_any_case(type->substr(0, std::min(type->find(';'), type->size())),
                               "application/x-www-form-urlencoded") &&
            !add_fields(body, req.params))
            return response::text(400, "bad request: the form does not decode");
        return std::nullopt;
    }

    // A Host header's value or an Origin's host and port: one of ours, or a
    // name given to allow_host(), with the port given with it or else the
    // port listened on (no port is port 80).
    bool allowed(std::string_view host) const {
        const auto given = split_host(host);
        if (!given) return false;
        const int given_port = given->port.value_or(80);
        for (const std::string& name : own_names)
            if (given->name == name && given_port == port) return true;
        for (const host_port& extra : extra_hosts)
            if (given->name == extra.name && given_port == extra.port.value_or(port)) return true;
        return false;
    }

    bool allowed_origin(std::string_view origin) const {
        constexpr std::string_view scheme = "http://";
        return origin.size() > scheme.size() && same_text_any_case(origin.substr(0, scheme.size()), scheme) &&
               allowed(origin.substr(scheme.size()));
    }

    int bind(const std::string& address, int wanted) {
        if (wanted < 0 || wanted > 65535) throw bind_error("no port " + std::to_string(wanted));
        error_code error;
        tcp::resolver resolver(accept_io);
        const auto found = resolver.resolve(address, std::to_string(wanted),
                                            tcp::resolver::passive | tcp::resolver::numeric_service, error);
        if (error) throw bind_error(error.message());
        std::string why = "no such address";
        for (const auto& entry : found) {
            const tcp::endpoint endpoint = entry.endpoint();
            tcp::acceptor candidate(accept_io);
            candidate.open(endpoint.protocol(), error);
#ifdef _WIN32
            if (!error) candidate.set_option(exclusive_address_use{}, error);
#else
            // A restarted server has its port back at once; a port in use
            // is still refused (no SO_REUSEPORT).
            if (!error) candidate.set_option(tcp::acceptor::reuse_address(true), error);
#endif
            if (!error) candidate.bind(endpoint, error);
            if (!error) candidate.listen(asio::socket_base::max_listen_connections, error);
            if (error) {
                why = bind_failure(error, wanted);
                continue;
            }
            acceptor = std::move(candidate);
            port = acceptor.local_endpoint().port();
            own_names = {"127.0.0.1", "localhost", "[::1]", bracketed(lower(address)),
                         bracketed(endpoint.address().to_string())};
            bound = true;
            return port;
        }
        throw bind_error(why);
    }

    void forget_ended_connections() {
        std::erase_if(connections, [](const std::shared_ptr<connection>& c) {
            if (!c->done) return false;
            c->thread.join();
            return true;
        });
    }

    void arm() {
        if (stopping) return;
        forget_ended_connections();
        std::erase_if(refusals, [](const std::weak_ptr<refusal>& r) { return r.expired(); });
        // Every place taken when a connection comes: the one that has waited
        // longest for its request, or whose event stream has not been read
        // for a while, is closed for it, or else it is answered 503 on a
        // thread of its own. Those closed and not yet gone, and those
        // refused, may take as many places again; past that, 503 here.
        refusing = connections.size() >= 2 * limit.connections;
        if (!refusing) {
            auto c = std::make_shared<connection>(*this);
            acceptor.async_accept(c->io, [this, c](error_code error, own_socket socket) {
                if (!error) {
                    forget_ended_connections();
                    c->busy = connections.size() >= limit.connections && !close_a_slow_connection();
                    begin(c, std::move(socket));
                }
                accepted(error);
            });
        } else {
            acceptor.async_accept([this](error_code error, tcp::socket socket) {
                if (!error) refuse_busy(std::move(socket));
                accepted(error);
            });
        }
    }

    // The connection to close for a new one: the one that has waited longest
    // for its request or for its stream to be read (of two waiting since the
    // same millisecond, the one accepted first); or else, when event
    // streams hold more than half the places, the oldest stream (a page
    // opens one, and its browser opens it again).
    bool close_a_slow_connection() {
        const std::int64_t now = milliseconds_now();
        connection *slowest = nullptr, *oldest_stream = nullptr;
        std::int64_t slowest_since = now, oldest_stream_since = now;
        std::size_t streams = 0;
        for (const auto& c : connections) {
            if (c->done || c->evicted || c->busy) continue;
            const int phase = c->phase;
            const std::int64_t since = c->since, stream_since = c->stream_since;
            const bool slow = phase == connection::awaiting_request ||
                              (phase == connection::writing_stream && now - since >= stream_stall.count());
            if (slow && since <= now && (slowest == nullptr || since < slowest_since)) {
                slowest_since = since;
                slowest = c.get();
            }
            if (stream_since >= 0) {
                ++streams;
                if (stream_since <= now && (oldest_stream == nullptr || stream_since < oldest_stream_since)) {
                    oldest_stream_since = stream_since;
                    oldest_stream = c.get();
                }
            }
        }
        if (slowest == nullptr && 2 * streams > limit.connections) slowest = oldest_stream;
        if (slowest == nullptr) return false;
        slowest->evicted = true;
        asio::post(slowest->io, [slowest] { slowest->close(); });
        return true;
    }

    void accepted(const error_code& error) {
        if (stopping) return;
        if (!error || error == asio::error::operation_aborted) return arm();
        // Out of descriptors, say: a moment's rest, not a busy loop.
        retry.emplace(accept_io, std::chrono::milliseconds(100));
        retry->async_wait([this](error_code) { arm(); });
    }

    void begin(const std::shared_ptr<connection>& c, own_socket socket) {
        c->stream.emplace(std::move(socket));
        ++open_connections;
        try {
            c->thread = std::thread([raw = c.get()] { raw->main(); });
        } catch (const std::system_error&) {
            --open_connections;
            c->close();
            return;
        }
        connections.push_back(c);
    }

    // On the accepting thread: a place is free again.
    void connection_ended() {
        if (refusing && !stopping) acceptor.cancel();  // arm() again, for a connection
    }

    void refuse_busy(tcp::socket socket) {
        auto r = std::make_shared<refusal>(std::move(socket));
        refusals.push_back(r);
        r->message = {bhttp::status::service_unavailable, 11};
        r->message.set(bhttp::field::content_type, "text/plain; charset=utf-8");
        r->message.body() = std::string(busy_reason) + "\n";
        r->message.keep_alive(false);
        r->message.prepare_payload();
        r->stream.expires_after(limit.write);
        bhttp::async_write(r->stream, r->message, [this, r](error_code error, std::size_t) {
            if (error) return;
            r->stream.socket().shutdown(tcp::socket::shutdown_send, error);
            drain(r);
        });
    }

    // For a second at most in all, as refuse_and_drain().
    void drain(const std::shared_ptr<refusal>& r) {
        if (r->drained == 0) r->until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
        r->stream.expires_at(r->until);
        r->stream.async_read_some(asio::buffer(r->scratch), [this, r](error_code error, std::size_t n) {
            r->drained += n;
            if (!error && r->drained < 1024 * 1024) drain(r);
        });
    }

    void start() {
        if (!bound || stopping || accept_thread.joinable()) return;
        accept_thread = std::thread([this] {
            arm();
            accept_io.run();
        });
    }

    void stop() {
        if (stopping.exchange(true)) return;
        accept_io.stop();
        if (accept_thread.joinable()) accept_thread.join();
        error_code ignored;
        acceptor.close(ignored);
        for (const auto& r : refusals)
            if (const auto open = r.lock()) open->stream.socket().close(ignored);
        for (const auto& c : connections) asio::post(c->io, [raw = c.get()] { raw->close(); });
        for (const auto& c : connections) c->thread.join();
        connections.clear();
    }
};

server::server(limits limits) : impl_(std::make_unique<impl>(limits)) {}

server::~server() {
    stop();
}

void server::route(std::string method, std::string path, handler answer) {
    impl_->routes.push_back({std::move(method), std::move(path), std::move(answer), {}});
}

void server::stream(std::string path, stream_handler answer) {
    impl_->routes.push_back({"GET", std::move(path), {}, std::move(answer)});
}

void server::allow_host(std::string_view name) {
    if (!is_host_name(name))
        throw std::invalid_argument("'" + shown(name) +
                                    "' is not a host name or address, with or without :PORT");
    impl_->extra_hosts.push_back(*split_host(name));
}

bool is_listen_address(const std::string& text) {
    if (text == "localhost") return true;
    error_code error;
    asio::ip::make_address(text, error);
    return !error;
}

bool is_host_name(std::string_view name) {
    const auto host = split_host(name);
    if (!host) return false;
    const std::string_view text = host->name;
    if (text.starts_with('[')) {
        // An IPv6 address: hex digits, ':' and '.' (an IPv4 tail) in brackets.
        const std::string_view inside = text.substr(1, text.size() - 2);
        return inside.find(':') != std::string_view::npos &&
               std::all_of(inside.begin(), inside.end(),
                           [](char c) { return hex_digit(c) >= 0 || c == ':' || c == '.'; });
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

int server::bind(const std::string& address, int port) {
    return impl_->bind(address, port);
}

void server::start() {
    impl_->start();
}

void server::stop() {
    impl_->stop();
}

bool server::stopping() const {
    return impl_->stopping;
}

std::size_t server::open_connections() const {
    return impl_->open_connections;
}

std::size_t server::awaiting_requests() const {
    return impl_->awaiting_requests;
}

}  // namespace gauge_panel::http
