/*
 * Runs a small HTTP/1.1 server on the loopback interface, with optional TLS, and makes the
 * certificates for it. One thread accepts connections and starts a thread for each, which does the
 * handshake, reads one request, records it, runs the matching handler and closes. Sockets are
 * non-blocking, and their waits also watch a shared eventfd, so stop() can wake every thread
 * before joining it. A mutex guards the routes, the recorded requests and the thread list, and
 * handlers run outside it.
 */
#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvoro::testsupport {
namespace {

// The sizes are compared first because std::equal is given no end for b. Only ASCII letters are
// folded, whatever the locale.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Returns a view into the caller's text, which must outlive it. A text of only blanks gives an
// empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

const char* reason_for(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    // Any other code still gets a reason, so 418 gives "HTTP/1.1 418 Status".
    default:
        return "Status";
    }
}

void ignore_sigpipe_once() {
    // A client that gives up mid-body would otherwise kill the test process on the next write
    // (OpenSSL writes to the socket without MSG_NOSIGNAL).
    static std::once_flag once;
    // The setting applies to the whole process and stays in force after the server is gone.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// Owns the socket and the SSL object, and closes both in its destructor. The wake descriptor is
// borrowed from the server and must stay open longer than the connection.
class Connection final : public LoopbackConnection {
public:
    Connection(int fd, int wake_fd, SSL* ssl) : _fd(fd), _wake(wake_fd), _ssl(ssl) {}
    ~Connection() override {
        if (_ssl != nullptr) {
            // A close notice can be sent only after a finished handshake, and it is left out for a
            // reset, which should look abrupt to the client.
            if (!_reset && _handshaken) {
                SSL_shutdown(_ssl);
            }
            // SSL_set_fd leaves the descriptor open when the SSL object is freed, so the socket is
            // still valid for the option and the close below.
            SSL_free(_ssl);
        }
        if (_reset) {
            // Lingering switched on with a time of zero makes close() drop unsent data and send a
            // reset instead of an orderly end.
            linger option{1, 0};
            ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        }
        ::close(_fd);
    }

    // Waits for the socket (or the server's stop signal); false when stopping or timed out.
    bool wait_io(bool for_write, int timeout_ms = -1) {
        pollfd fds[2] = {{_fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0}, {_wake, POLLIN, 0}};
        while (true) {
            const int rc = ::poll(fds, 2, timeout_ms);
            if (rc < 0 && errno == EINTR) {
                continue;
            }
            // The stop signal wins even when the socket is ready too. Nobody reads the eventfd, so
            // it stays readable for all later waits. An error or hang-up on the socket counts as
            // ready, and the next read or write then reports it.
            if (rc <= 0 || (fds[1].revents & POLLIN) != 0) {
                return false;
            }
            return true;
        }
    }

    bool handshake() {
        if (_ssl == nullptr) {
            return true;
        }
        while (true) {
            // On a non-blocking socket SSL_accept stops whenever it needs more traffic, so it is
            // called again once the socket is ready in the direction it asked for.
            const int rc = SSL_accept(_ssl);
            if (rc == 1) {
                _handshaken = true;
                return true;
            }
            const int err = SSL_get_error(_ssl, rc);
            if (err == SSL_ERROR_WANT_READ) {
                if (!wait_io(false)) {
                    return false;
                }
            } else if (err == SSL_ERROR_WANT_WRITE) {
                if (!wait_io(true)) {
                    return false;
                }
            } else {
                // The OpenSSL error queue belongs to the thread and is consulted by SSL_get_error,
                // so entries left behind could distort the result of a later call.
                ERR_clear_error();
                return false;
            }
        }
    }

    // >0 bytes read, 0 peer closed, -1 failure or stopping.
    long read_some(char* buffer, std::size_t size) {
        while (true) {
            if (_ssl != nullptr) {
                const int rc = SSL_read(_ssl, buffer, static_cast<int>(size));
                if (rc > 0) {
                    return rc;
                }
                const int err = SSL_get_error(_ssl, rc);
                if (err == SSL_ERROR_ZERO_RETURN) {
                    return 0;
                }
                // The condition is true when reading must be given up. TLS may need to write in
                // order to read, so both directions are handled, and a successful wait falls
                // through to another turn of the loop.
                if (err == SSL_ERROR_WANT_READ    ? !wait_io(false)
                    : err == SSL_ERROR_WANT_WRITE ? !wait_io(true)
                                                  : true) {
                    ERR_clear_error();
                    return -1;
                }
            } else {
                const ssize_t rc = ::recv(_fd, buffer, size, 0);
                if (rc >= 0) {
                    return static_cast<long>(rc);
                }
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    return -1;
                }
                if (!wait_io(false)) {
                    return -1;
                }
            }
        }
    }

    bool write(std::string_view bytes) override {
        while (!bytes.empty()) {
            if (_ssl != nullptr) {
                // The length parameter is an int, so one call takes at most 1 MiB. After a wait
                // OpenSSL expects the same data again, which holds because the view moves forward
                // only after a successful write.
                const int rc = SSL_write(_ssl, bytes.data(),
                                         static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
                if (rc > 0) {
                    bytes.remove_prefix(static_cast<std::size_t>(rc));
                    continue;
                }
                const int err = SSL_get_error(_ssl, rc);
                if (err == SSL_ERROR_WANT_READ    ? !wait_io(false)
                    : err == SSL_ERROR_WANT_WRITE ? !wait_io(true)
                                                  : true) {
                    ERR_clear_error();
                    return false;
                }
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error return. A short write
                // just shortens the view, and the loop sends the rest.
                const ssize_t rc = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (rc > 0) {
                    bytes.remove_prefix(static_cast<std::size_t>(rc));
                    continue;
                }
                if (rc < 0 && errno == EINTR) {
                    continue;
                }
                if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    if (!wait_io(true)) {
                        return false;
                    }
                    continue;
                }
                return false;
            }
        }
        return true;
    }

    void wait_until_closed() override {
        char scratch[4096];
        while (true) {
            if (!wait_io(false)) {
                return;
            }
            // Reads the raw socket even under TLS and throws the bytes away, since only the end of
            // the connection matters. On a TLS connection no decrypted read can follow this.
            const ssize_t rc = ::recv(_fd, scratch, sizeof scratch, 0);
            if (rc == 0 || (rc < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                return;
            }
        }
    }

    void drip(std::string_view bytes, std::chrono::milliseconds interval) override {
        for (char c : bytes) {
            if (!write(std::string_view(&c, 1))) {
                return;
            }
            // Pacing, not synchronisation: the wait ends early when the peer leaves or the
            // server stops.
            pollfd fds[2] = {{_fd, POLLIN, 0}, {_wake, POLLIN, 0}};
            const int rc = ::poll(fds, 2, static_cast<int>(interval.count()));
            // Only a timeout continues the drip, so data arriving from the peer ends it just as a
            // close does. The wait also follows the last byte: 5 bytes at 100 ms take about 500
            // ms.
            if (rc != 0) {
                return;
            }
        }
    }

    // Only sets a mark; the reset happens when the connection is destroyed after the handler
    // returns.
    void reset_on_close() override { _reset = true; }

private:
    int _fd;
    int _wake;
    SSL* _ssl;
    bool _handshaken = false;
    bool _reset = false;
};

std::optional<ReceivedRequest> read_request(Connection& connection) {
    constexpr std::size_t MAX_HEAD = 1 << 20;
    std::string data;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    // Searches the whole buffer after each read, because the blank line that ends the head may be
    // split between two reads.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > MAX_HEAD) {
            return std::nullopt;
        }
        const long rc = connection.read_some(buffer, sizeof buffer);
        if (rc <= 0) {
            return std::nullopt;
        }
        data.append(buffer, static_cast<std::size_t>(rc));
    }
    ReceivedRequest request;
    std::string_view head(data.data(), head_end);
    // The head excludes its closing blank line, so a request without headers has no line break
    // here and the whole head is the request line.
    const std::size_t line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const std::size_t first = request_line.find(' ');
    const std::size_t second = request_line.find(' ', first == std::string_view::npos ? 0 : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
        return std::nullopt;
    }
    request.method = std::string(request_line.substr(0, first));
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4. It then splits into path "/a" and query "b=1".
    request.target = std::string(request_line.substr(first + 1, second - first - 1));
    const std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) {
        request.query = request.target.substr(question + 1);
    }
    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            request.headers.emplace_back(std::string(line.substr(0, colon)),
                                         std::string(trim(line.substr(colon + 1))));
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 2);
    }
    std::size_t length = 0;
    if (auto value = request.header("Content-Length")) {
        // A value that is not a number, or is too large, leaves length at 0, and then no further
        // body is awaited.
        std::from_chars(value->data(), value->data() + value->size(), length);
    }
    // The last head read may already have brought part of the body, so that part is taken first. A
    // peer that leaves before the stated length gives no request at all.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
        const long rc = connection.read_some(buffer, sizeof buffer);
        if (rc <= 0) {
            return std::nullopt;
        }
        request.body.append(buffer, static_cast<std::size_t>(rc));
    }
    return request;
}

} // namespace

// Names match without regard to case, and the first of several equal headers is returned.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// The descriptors and the TLS context are set before the acceptor starts and are then read without
// the lock. The mutex guards the routes, fallback, requests, connections, count and stopped flag.
struct LoopbackHttpServer::Impl {
    int listen_fd = -1;
    int wake_fd = -1;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ssl_ctx;
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, Handler>> routes;
    Handler fallback = LoopbackHttpServer::respond(404, {}, "not found");
    std::vector<ReceivedRequest> requests;
    std::vector<std::thread> connections;
    std::size_t connection_count = 0;
    bool stopped = false;

    Handler handler_for(const std::string& path) {
        std::lock_guard lock(mutex);
        // The path must match exactly, without the query, and the earliest route for a path wins.
        // The handler is returned as a copy, so it can run after the lock is released.
        for (const auto& [route_path, handler] : routes) {
            if (route_path == path) {
                return handler;
            }
        }
        return fallback;
    }

    void serve(int fd) {
        SSL* ssl = nullptr;
        if (ssl_ctx) {
            ssl = SSL_new(ssl_ctx.get());
            if (ssl == nullptr) {
                ::close(fd);
                return;
            }
            SSL_set_fd(ssl, fd);
        }
        // From here on the connection closes the descriptor on every way out.
        Connection connection(fd, wake_fd, ssl);
        if (!connection.handshake()) {
            return;
        }
        auto request = read_request(connection);
        if (!request) {
            return;
        }
        {
            std::lock_guard lock(mutex);
            // Recorded before the handler runs, so a test can see a request whose answer is still
            // being held back.
            requests.push_back(*request);
        }
        Handler handler = handler_for(request->path);
        // The handler may block without holding up other connections. It must not throw, because
        // an exception leaving a thread function ends the process.
        handler(*request, connection);
    }

    void accept_loop() {
        while (true) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            const int rc = ::poll(fds, 2, -1);
            if (rc < 0 && errno == EINTR) {
                continue;
            }
            if (rc < 0 || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            // The accepted socket must be non-blocking, or a read could hang where the stop signal
            // is not watched.
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                continue;
            }
            std::lock_guard lock(mutex);
            ++connection_count;
            // Finished threads stay in the list until stop() joins them.
            connections.emplace_back([this, fd] { serve(fd); });
        }
    }
};

LoopbackHttpServer::LoopbackHttpServer(std::optional<TlsFiles> tls) : _impl(std::make_unique<Impl>()) {
    ignore_sigpipe_once();
    if (tls) {
        _impl->ssl_ctx.reset(SSL_CTX_new(TLS_server_method()));
        if (!_impl->ssl_ctx ||
            SSL_CTX_use_certificate_chain_file(_impl->ssl_ctx.get(), tls->certificate_chain.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(_impl->ssl_ctx.get(), tls->private_key.c_str(), SSL_FILETYPE_PEM) !=
                1) {
            throw std::runtime_error("loopback server: TLS set-up failed");
        }
    }
    _impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    _impl->wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (_impl->listen_fd < 0 || _impl->wake_fd < 0) {
        throw std::runtime_error("loopback server: socket failed");
    }
    const int yes = 1;
    ::setsockopt(_impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so servers can run side by side; the chosen number
    // is read back below.
    address.sin_port = 0;
    if (::bind(_impl->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_impl->listen_fd, 64) != 0) {
        throw std::runtime_error("loopback server: bind failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(_impl->listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    // Started last, because the loop uses both descriptors and the TLS context at once.
    _impl->acceptor = std::thread([impl = _impl.get()] { impl->accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The threads poll both descriptors, so they must have ended before these are closed.
    stop();
    ::close(_impl->listen_fd);
    ::close(_impl->wake_fd);
}

void LoopbackHttpServer::stop() {
    {
        std::lock_guard lock(_impl->mutex);
        // A repeated call returns here, which lets a test stop the server before the destructor
        // does so again.
        if (_impl->stopped) {
            return;
        }
        _impl->stopped = true;
    }
    // An eventfd accepts only writes of at least 8 bytes, hence the 64-bit value.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(_impl->wake_fd, &one, sizeof one);
    // Joined first, so that no connection thread can be added after the list is taken below.
    _impl->acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(_impl->mutex);
        // The threads are moved out and joined without the lock, since a connection still being
        // served needs the mutex to finish.
        connections.swap(_impl->connections);
    }
    for (std::thread& t : connections) {
        t.join();
    }
}

void LoopbackHttpServer::route(std::string path, Handler handler) {
    std::lock_guard lock(_impl->mutex);
    _impl->routes.emplace_back(std::move(path), std::move(handler));
}

void LoopbackHttpServer::set_fallback(Handler handler) {
    std::lock_guard lock(_impl->mutex);
    _impl->fallback = std::move(handler);
}

std::string LoopbackHttpServer::base_url(std::string_view host) const {
    return std::string(_impl->ssl_ctx ? "https://" : "http://") + std::string(host) + ":" +
           std::to_string(_port);
}

std::vector<ReceivedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->requests;
}

std::size_t LoopbackHttpServer::request_count() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->requests.size();
}

// Counts accepted connections, including those that failed the handshake or never sent a full
// request, so it can exceed request_count().
std::size_t LoopbackHttpServer::connection_count() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->connection_count;
}

// Adds no headers of its own, so a handler that writes its own body must pass the length or close
// the connection to mark the end.
std::string LoopbackHttpServer::head(int status, const net::HeaderList& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_for(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\r\n";
    }
    out += "\r\n";
    return out;
}

LoopbackHttpServer::Handler LoopbackHttpServer::respond(int status, net::HeaderList headers,
                                                        std::string body) {
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    // Each connection serves a single request, and this header tells the client not to reuse it.
    headers.emplace_back("Connection", "close");
    std::string bytes = head(status, headers) + body;
    return respond_raw(std::move(bytes));
}

// The bytes go out unchanged, so a test can also send malformed or cut-off answers. The handler
// owns them and can serve them repeatedly.
LoopbackHttpServer::Handler LoopbackHttpServer::respond_raw(std::string bytes) {
    return [bytes = std::move(bytes)](const ReceivedRequest&, LoopbackConnection& connection) {
        connection.write(bytes);
    };
}

LoopbackHttpServer::Handler LoopbackHttpServer::redirect(int status, std::string location) {
    return respond(status, {{"Location", std::move(location)}}, "");
}

namespace {

void run_openssl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = "openssl";
    argv.push_back(program.data());
    // execvp takes pointers to writable text, so the arguments are copied. The copies must stay
    // unchanged while argv points into them.
    std::vector<std::string> owned = args;
    for (std::string& arg : owned) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Everything that allocates is done before the fork, because the child of a process with
    // several threads may make only async-signal-safe calls until it executes the program.
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        ::execvp("openssl", argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child exits with 127 when the program cannot be started, so a missing openssl command
    // ends up here as well.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("openssl failed while making test certificates");
    }
}

} // namespace

// Works in three steps that depend on each other: a self-signed CA, a server key with its request,
// and the server certificate signed by that CA. The folder must already exist and be writable.
TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                        const std::vector<std::string>& dns_names) {
    TestCertificates out;
    out.ca_certificate = folder / "test-ca.pem";
    const auto ca_key = folder / "test-ca.key";
    out.server.certificate_chain = folder / "server.pem";
    out.server.private_key = folder / "server.key";
    const auto request = folder / "server.csr";
    const auto extensions = folder / "server.ext";

    // TLS clients check the host against these names. Passing "a.test" appends ",DNS:a.test" to
    // the two loopback entries.
    std::string names = "subjectAltName=DNS:localhost,IP:127.0.0.1";
    for (const std::string& name : dns_names) {
        names += ",DNS:" + name;
    }
    {
        // The inner scope closes the stream, so the text is on disk before openssl reads it.
        std::ofstream ext(extensions);
        ext << names << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
            << "extendedKeyUsage=serverAuth\n";
    }
    // The keys are written without a passphrase, so the server can load them unattended. Both
    // certificates last two days, so they should be made afresh for a test run.
    run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", ca_key.string(), "-out", out.ca_certificate.string(), "-days", "2", "-subj",
                 "/CN=Kelvoro Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
    run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 out.server.private_key.string(), "-out", request.string(), "-subj", "/CN=localhost"});
    run_openssl({"x509", "-req", "-in", request.string(), "-CA", out.ca_certificate.string(), "-CAkey",
                 ca_key.string(), "-CAcreateserial", "-out", out.server.certificate_chain.string(), "-days",
                 "2", "-extfile", extensions.string()});
    return out;
}

} // namespace kelvoro::testsupport
