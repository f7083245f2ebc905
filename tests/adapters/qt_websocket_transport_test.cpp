// The Qt WebSocket transport with the real streaming connection and Finnhub codecs against
// loopback servers on 127.0.0.1, made by the production factory through the WebSocket module
// beside this program or, where a test needs the class alone, linked in. Each wait is a local
// event loop capped in time; reconnects are run by hand through the manual scheduler.
#include "app/adapters/provider_stream_transport.h"
#include "app/adapters/websocket/qt_websocket_transport.h"
#include "app/streaming/finnhub_codec.h"
#include "app/streaming/streaming_connection.h"

#include "support/fake_clock.h"
#include "support/loopback_http_server.h"
#include "support/scratch_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kelvoro::adapters {
namespace {

using streaming::StreamState;
using streaming::StreamStatus;
using streaming::TradeEvent;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Waits end as soon as their condition holds, so a passing test does not spend this time; it
// bounds only one that hangs.
constexpr int WAIT_CAP_MS = 5000;

// Runs the event loop until `done` holds or the cap passes; false when capped.
bool wait_until(const std::function<bool()>& done, int cap_ms = WAIT_CAP_MS) {
    // A condition that already holds returns without running the loop, so no further socket events
    // are handled in that case.
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer poll;
    // The poll timer shares the loop with the sockets, so the condition is checked between their
    // events on the same thread and needs no lock.
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() > cap_ms) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    // Asked once more rather than remembering why the loop ended: a condition that came true at
    // the very last poll still counts as met.
    return done();
}

// A WebSocket server that records each handshake's query and every text frame it receives.
class WsServer {
public:
    explicit WsServer(QWebSocketServer::SslMode mode = QWebSocketServer::NonSecureMode)
        : server(QStringLiteral("kelvoro-test"), mode) {
        // The handlers write to this object's members through `this`, so a server has to stay
        // where it was built.
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (server.hasPendingConnections()) {
                QWebSocket* socket = server.nextPendingConnection();
                sockets.push_back(socket);
                queries.push_back(socket->requestUrl().query().toStdString());
                // Goes up with a finished handshake and down with a disconnect, while `sockets`
                // keeps closed ones too. Tests read it to learn how many connections are really
                // open.
                ++live;
                QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                                 [this](const QString& text) { received.push_back(text.toStdString()); });
                QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket] {
                    --live;
                    // Recorded in the order the connections end, which need not be the order they
                    // were made.
                    close_codes.push_back(socket->closeCode());
                });
            }
        });
    }
    // The server does not own the sockets it hands out.
    ~WsServer() {
        // Handlers are detached before the delete, because deleting an open socket can emit
        // disconnected and would call back into a server that is being torn down.
        for (QWebSocket* socket : sockets) {
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            delete socket;
        }
    }
    // Port 0 lets the system choose a free port, so port() has a usable value only after this
    // succeeds.
    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }
    // The most recently accepted socket, open or not; there must have been at least one handshake.
    QWebSocket* last() const { return sockets.back(); }

    QWebSocketServer server;
    std::vector<QWebSocket*> sockets;
    std::vector<std::string> queries;
    std::vector<std::string> received;
    std::vector<int> close_codes;
    int live = 0;
};

// A TCP listener that accepts and then says nothing (or, with `handshake`, answers the WebSocket
// upgrade and then ignores everything, including a close frame).
class SilentServer {
public:
    explicit SilentServer(bool handshake = false) {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, handshake] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                sockets.push_back(socket);
                // Counts the connections that ended, which is how a test learns that the transport
                // really dropped its socket.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { ++disconnects; });
                if (handshake) {
                    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                     [socket] { answer_upgrade(*socket); });
                }
            }
        });
    }
    // The accepted sockets are children of `server`, which deletes them. As the first member it is
    // destroyed last, after `disconnects`, so a handler still attached could write to a counter
    // that is gone.
    ~SilentServer() {
        for (QTcpSocket* socket : sockets) {
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
        }
    }
    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }

    // Does the least a client accepts as a WebSocket upgrade. The state lives in properties on the
    // socket, so each connection has its own.
    static void answer_upgrade(QTcpSocket& socket) {
        if (socket.property("upgraded").toBool()) {
            return; // never reads again: frames, the close frame included, pile up unread
        }
        // The request may arrive in pieces, so what has come so far is kept on the socket and
        // joined with the new bytes.
        QByteArray request = socket.property("request").toByteArray() + socket.readAll();
        socket.setProperty("request", request);
        // A blank line ends the HTTP headers; until it is there, wait for the next readyRead.
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        QByteArray key;
        for (const QByteArray& line : request.split('\n')) {
            // Header names are compared in lower case because HTTP ignores their case. Splitting
            // on the line feed leaves a carriage return at the end, which trimmed() takes off.
            if (line.toLower().startsWith("sec-websocket-key:")) {
                key = line.mid(line.indexOf(':') + 1).trimmed();
            }
        }
        // RFC 6455 has the client check this value against the key it sent, so a constant answer
        // would fail the handshake.
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                .toBase64();
        socket.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " +
                     accept + "\r\n\r\n");
        socket.setProperty("upgraded", true);
    }

    QTcpServer server;
    std::vector<QTcpSocket*> sockets;
    int disconnects = 0;
};

// The text is made to be recognisable: the tests look for it in the query the server receives and
// expect_no_key() looks for it in status messages.
security::ProviderCredentials test_key() {
    return security::ProviderCredentials("finnhub", {{"api_key", "TESTKEY1234"}});
}

providers::FinnhubEndpoints endpoints_for(quint16 port, const char* scheme = "ws") {
    providers::FinnhubEndpoints endpoints;
    endpoints.stream_url = std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
    endpoints.allow_insecure_stream = true;
    return endpoints;
}

// The production pieces: the factory's transport, the Finnhub codecs, the connection (limit 50).
class Live {
public:
    explicit Live(const providers::FinnhubEndpoints& endpoints, StreamTransportOptions options = {})
        : Live(make_provider_stream_transport("finnhub", test_key(), endpoints, std::move(options))) {}

    // Takes any transport, so the same connection, codecs and recording can also be run over one
    // that did not come from the production factory.
    explicit Live(std::unique_ptr<streaming::StreamTransport> made) {
        // The raw pointer is taken before ownership moves into the connection. It lets a test act
        // on the transport without the connection asking for it, and is valid while the connection
        // keeps the transport.
        transport = made.get();
        streaming::StreamingConnectionOptions connection_options;
        connection_options.subscription_limit = 50;
        connection_options.clock = &clock;
        connection_options.schedule = scheduler.schedule_fn();
        connection = std::make_unique<streaming::StreamingConnection>("finnhub", test_key(), std::move(made),
                                                                      streaming::finnhub_codecs(),
                                                                      std::move(connection_options));
        connection->add_status_listener([this](const StreamStatus& status) {
            // Two records of the same statuses: tests clear `statuses` between steps to look at
            // one step alone, while `all_statuses` keeps the whole run for the key check.
            statuses.push_back(status);
            all_statuses.push_back(status);
        });
        connection->add_trade_listener([this](const TradeEvent& trade) { trades.push_back(trade); });
    }

    // Each status becomes "state|message|attempt", such as "reconnecting|Provider stream reconnect
    // scheduled.|1", so that one comparison covers the order, the text and the retry count.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& s : statuses) {
            out.push_back(std::string(streaming::to_text(s.state)) + "|" + s.message + "|" +
                          std::to_string(s.attempt));
        }
        return out;
    }
    // Looks at everything since `statuses` was last cleared, not at the current state. A test
    // waiting for a state that has occurred before must clear the list first, or the wait ends at
    // once.
    bool saw(StreamState state) const {
        for (const auto& s : statuses) {
            if (s.state == state) {
                return true;
            }
        }
        return false;
    }
    bool wait_for(StreamState state) {
        return wait_until([&] { return saw(state); });
    }

    // The clock and the scheduler are declared before the connection and so are destroyed after
    // it; its options point to the one and take their schedule function from the other.
    fakes::FakeUtcClock clock;
    fakes::ManualScheduler scheduler;
    streaming::StreamTransport* transport = nullptr;
    std::unique_ptr<streaming::StreamingConnection> connection;
    std::vector<StreamStatus> statuses;
    std::vector<StreamStatus> all_statuses;
    std::vector<TradeEvent> trades;
};

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void expect_no_key(const std::vector<StreamStatus>& statuses) {
    // Searches for the start of the key rather than all of it, so a message holding a shortened
    // key fails too.
    for (const auto& status : statuses) {
        EXPECT_EQ(status.message.find("TESTKEY"), std::string::npos) << status.message;
    }
}

// Sockets cut off by the transport are deleted later; each test ends by running those deletions.
class QtWebSocketTransportTest : public ::testing::Test {
protected:
    // A null receiver means the pending deletions of every object, not those of one socket.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

// A transport alone, with counting callbacks.
struct Counted {
    // The callbacks hold `this`, so the counter has to stay in place while the transport may call
    // them. Message contents are dropped; of a failure the latest text is kept.
    explicit Counted(streaming::StreamTransport& transport) {
        transport.set_callbacks(streaming::StreamCallbacks{
            [this] { ++opened; }, [this](const std::string&) { ++messages; }, [this] { ++closed; },
            [this](const std::string& text) {
                ++failed;
                last_failure = text;
            }});
    }
    int opened = 0;
    int messages = 0;
    int closed = 0;
    int failed = 0;
    std::string last_failure;
};

TEST_F(QtWebSocketTransportTest, StreamsSubscribesDecodesAndReconnectsOverLoopback) {
    WsServer server;
    ASSERT_TRUE(server.listen());
    Live live(endpoints_for(server.port()));
    // Subscribing before connecting sends nothing yet; the symbols are held until the stream is
    // up.
    live.connection->subscribe({"MSFT", "AAPL"});
    live.connection->connect();
    // Only the first status is there because the handshake needs the event loop, which has not run
    // since connect().
    EXPECT_THAT(live.lines(), ElementsAre("connecting|Connecting to provider stream.|0"));
    // Waiting for the subscribe frames rather than for the state covers both, since they can be
    // sent only on a connected stream.
    ASSERT_TRUE(wait_until([&] { return server.received.size() >= 2; }));
    EXPECT_THAT(live.lines(), ElementsAre("connecting|Connecting to provider stream.|0",
                                          "connected|Provider stream connected.|0"));
    EXPECT_THAT(server.queries, ElementsAre("token=TESTKEY1234"));
    // Sent as one frame per symbol in alphabetical order, although MSFT was asked for first.
    EXPECT_THAT(server.received, ElementsAre(R"({"type": "subscribe", "symbol": "AAPL"})",
                                             R"({"type": "subscribe", "symbol": "MSFT"})"));

    // A trade frame gives the exact trade.
    server.last()->sendTextMessage(QStringLiteral(
        R"({"type":"trade","data":[{"s":"aapl","p":187.5,"v":100,"t":1700000000000,"c":["1","12"]}]})"));
    ASSERT_TRUE(wait_until([&] { return !live.trades.empty(); }));
    // The expected trade shows what decoding changes: "aapl" becomes "AAPL", and 1700000000000
    // milliseconds become 22:13:20 UTC on 14 November 2023. The receipt time comes from the fake
    // clock, so the whole event can be compared exactly.
    TradeEvent expected;
    expected.provider = "finnhub";
    expected.symbol = "AAPL";
    expected.price = core::Decimal::from_text("187.5");
    expected.size = core::Decimal(100);
    expected.timestamp = *core::parse_iso_utc("2023-11-14T22:13:20+00:00");
    expected.conditions = {"1", "12"};
    expected.received_at = live.clock.now();
    ASSERT_EQ(live.trades.size(), 1u);
    EXPECT_EQ(live.trades[0], expected);
    EXPECT_EQ(live.trades[0].price.to_string(), "187.5");

    // A binary frame is not read; a ping counts as traffic.
    live.clock.advance(5s);
    server.last()->sendBinaryMessage(QByteArray("\x00\x01 binary", 9));
    server.last()->sendTextMessage(QStringLiteral(R"({"type":"ping"})"));
    // The clock was moved 5 s, so the last frame time can equal now only through a frame that
    // arrived afterwards. The binary frame was sent ahead of the ping on the same connection, so
    // it has been passed over by the time the ping is seen.
    ASSERT_TRUE(wait_until([&] { return live.connection->last_frame_at() == live.clock.now(); }));
    // Neither frame may add to the two statuses and one trade seen so far.
    EXPECT_EQ(live.statuses.size(), 2u);
    EXPECT_EQ(live.trades.size(), 1u);

    // An undecodable frame: ERROR, then a reconnect of 1 s; running it gives a second handshake.
    live.statuses.clear();
    server.last()->sendTextMessage(QStringLiteral("not json"));
    ASSERT_TRUE(live.wait_for(StreamState::reconnecting));
    EXPECT_THAT(live.lines(), ElementsAre("error|Provider returned an invalid streaming message.|0",
                                          "reconnecting|Provider stream reconnect scheduled.|1"));
    // The delay is read from the manual scheduler, so nothing here waits a real second.
    EXPECT_THAT(live.scheduler.requested_delays(), ElementsAre(1000ms));
    live.statuses.clear();
    live.clock.advance(1s);
    // The clock and the scheduler are moved separately. The result is the number of jobs that ran,
    // and exactly one reconnect must have been due.
    ASSERT_EQ(live.scheduler.advance(1s), 1u);
    ASSERT_TRUE(live.wait_for(StreamState::connected));
    // The attempt is 1 while reconnecting and returns to 0 once connected.
    EXPECT_THAT(live.lines(), ElementsAre("connecting|Reconnecting to provider stream.|1",
                                          "connected|Provider stream connected.|0"));
    EXPECT_EQ(server.queries.size(), 2u);
    // The old socket is gone and the new one resubscribed.
    ASSERT_TRUE(wait_until([&] { return server.live == 1 && server.received.size() == 4; }));

    // disconnect(): STOPPING, DISCONNECTED, the normal close code, nothing scheduled.
    live.statuses.clear();
    live.connection->disconnect();
    ASSERT_TRUE(live.wait_for(StreamState::disconnected));
    EXPECT_THAT(live.lines(), ElementsAre("stopping|Closing provider stream.|0",
                                          "disconnected|Provider stream disconnected.|0"));
    // A wanted disconnect must not leave a retry behind that would open the stream again.
    EXPECT_EQ(live.scheduler.scheduled_count(), 0u);
    ASSERT_TRUE(wait_until([&] { return server.live == 0; }));
    EXPECT_EQ(server.close_codes.back(), QWebSocketProtocol::CloseCodeNormal);
    expect_no_key(live.all_statuses);
}

// The server closing an established stream is followed by a retry without an error status, unlike
// a connection that could not be made.
TEST_F(QtWebSocketTransportTest, AServerCloseGivesReconnecting) {
    WsServer server;
    ASSERT_TRUE(server.listen());
    Live live(endpoints_for(server.port()));
    live.connection->connect();
    ASSERT_TRUE(live.wait_for(StreamState::connected));
    live.statuses.clear();
    server.last()->close();
    ASSERT_TRUE(live.wait_for(StreamState::reconnecting));
    EXPECT_THAT(live.lines(), ElementsAre("reconnecting|Provider stream reconnect scheduled.|1"));
    EXPECT_EQ(live.scheduler.scheduled_count(), 1u);
}

TEST_F(QtWebSocketTransportTest, AVanishedServerGivesTheFixedText) {
    quint16 port = 0;
    {
        // Listening and then leaving the scope gives a port that was free a moment ago and now has
        // no listener, so the connection is refused quickly.
        WsServer gone;
        ASSERT_TRUE(gone.listen());
        port = gone.port();
    }
    Live live(endpoints_for(port));
    live.connection->connect();
    ASSERT_TRUE(live.wait_for(StreamState::reconnecting));
    // The error text is fixed and holds nothing of the address, whose query carries the key; the
    // check at the end covers every status of the run.
    EXPECT_THAT(live.lines(), ElementsAre("connecting|Connecting to provider stream.|0",
                                          "error|Provider WebSocket connection failed.|0",
                                          "reconnecting|Provider stream reconnect scheduled.|1"));
    EXPECT_EQ(live.scheduler.scheduled_count(), 1u);
    expect_no_key(live.all_statuses);
}

TEST_F(QtWebSocketTransportTest, AReopenLeavesOneServerConnectionAndOneReconnect) {
    WsServer server;
    ASSERT_TRUE(server.listen());
    Live live(endpoints_for(server.port()));
    live.connection->connect();
    ASSERT_TRUE(live.wait_for(StreamState::connected));
    // Reopen while the first connection is up: the first socket is cut off without a word.
    live.transport->open();
    // Two handshakes with one open connection show that the first socket was dropped, not left
    // running beside the second.
    ASSERT_TRUE(wait_until([&] { return server.queries.size() == 2 && server.live == 1; }));
    // Connecting, connected and one more from the second opening. The loss of the first socket
    // must not add a status of its own.
    ASSERT_TRUE(wait_until([&] { return live.statuses.size() == 3; }));
    live.statuses.clear();
    // Closing the surviving connection must give a single reconnect. Had the first socket still
    // been wired up, its end could have scheduled another.
    server.last()->close();
    ASSERT_TRUE(live.wait_for(StreamState::reconnecting));
    ASSERT_TRUE(wait_until([&] { return server.live == 0; }));
    EXPECT_THAT(live.lines(), ElementsAre("reconnecting|Provider stream reconnect scheduled.|1"));
    EXPECT_EQ(live.scheduler.scheduled_count(), 1u);
}

TEST_F(QtWebSocketTransportTest, ASilentListenerTripsTheHandshakeWatchdog) {
    SilentServer silent;
    ASSERT_TRUE(silent.listen());
    StreamTransportOptions options;
    // The listener accepts TCP but does not answer the upgrade, so the timeout has to end the
    // attempt. 150 ms is far below the 5 s cap of the waits.
    options.handshake_timeout = 150ms;
    Live live(endpoints_for(silent.port()), options);
    live.connection->connect();
    ASSERT_TRUE(live.wait_for(StreamState::reconnecting));
    EXPECT_EQ(silent.sockets.size(), 1u);
    EXPECT_THAT(live.lines(), ElementsAre("connecting|Connecting to provider stream.|0",
                                          "error|Provider WebSocket connection failed.|0",
                                          "reconnecting|Provider stream reconnect scheduled.|1"));
    // The aborted socket says nothing more.
    ASSERT_TRUE(wait_until([&] { return silent.disconnects == 1; }));
    // Checked after the server saw the disconnect, when any late signal of the aborted socket
    // would already have had a chance to add a status.
    EXPECT_EQ(live.statuses.size(), 3u);
}

TEST_F(QtWebSocketTransportTest, CloseDuringTheHandshakeReportsOnlyOneClosed) {
    SilentServer silent;
    ASSERT_TRUE(silent.listen());
    // Built directly, without the factory or a connection, so the counts are exactly the callbacks
    // the transport makes.
    QtWebSocketTransport transport(
        [port = silent.port()] { return "ws://127.0.0.1:" + std::to_string(port); }, "finnhub");
    Counted counted(transport);
    transport.open();
    // The TCP connection is accepted but no upgrade answer will come, so the close below falls in
    // the middle of the handshake.
    ASSERT_TRUE(wait_until([&] { return silent.sockets.size() == 1; }));
    transport.close();
    // No event loop runs between the call and this check, so the callback must come from within
    // close() itself.
    EXPECT_EQ(counted.closed, 1);
    transport.close();
    EXPECT_EQ(counted.closed, 2); // a close of nothing answers at once
    // Runs the loop until the peer has seen the socket go, so that a late failure or opening would
    // show up in the counts below.
    ASSERT_TRUE(wait_until([&] { return silent.disconnects == 1; }));
    EXPECT_EQ(counted.opened, 0);
    EXPECT_EQ(counted.failed, 0);
}

TEST_F(QtWebSocketTransportTest, AClosePeerThatNeverAnswersStillGivesOneClosed) {
    // The peer upgrades and then never reads, so it never answers the close frame. (Qt 6.4 ends the
    // TCP connection itself after sending the close frame; the close watchdog guards the case where
    // that disconnect never comes.)
    SilentServer peer(/*handshake=*/true);
    ASSERT_TRUE(peer.listen());
    QtWebSocketTransportOptions options;
    // Short enough for the watchdog to fire well within the wait if the socket's own disconnect
    // does not come first. Either way exactly one closed is expected.
    options.close_timeout = 150ms;
    QtWebSocketTransport transport([port = peer.port()] { return "ws://127.0.0.1:" + std::to_string(port); },
                                   "finnhub", options);
    Counted counted(transport);
    transport.open();
    // Opening succeeds because the peer computes a valid accept value; after that it reads
    // nothing.
    ASSERT_TRUE(wait_until([&] { return counted.opened == 1; }));
    transport.send(R"({"type": "subscribe", "symbol": "AAPL"})");
    transport.close();
    // Waits for at least one closed, not exactly one, and also for the peer's disconnect. A second
    // report would then be counted and fail the next check instead of passing unseen.
    ASSERT_TRUE(wait_until([&] { return counted.closed >= 1 && peer.disconnects == 1; }));
    EXPECT_EQ(counted.closed, 1);
    EXPECT_EQ(counted.failed, 0);
    EXPECT_EQ(counted.messages, 0);
}

TEST_F(QtWebSocketTransportTest, AnOrderlyCloseReportsOneClosed) {
    WsServer server;
    ASSERT_TRUE(server.listen());
    QtWebSocketTransport transport(
        [port = server.port()] { return "ws://127.0.0.1:" + std::to_string(port); }, "finnhub");
    Counted counted(transport);
    transport.open();
    ASSERT_TRUE(wait_until([&] { return counted.opened == 1; }));
    transport.close();
    // Frames the server sends while the close is under way are not delivered.
    server.last()->sendTextMessage(QStringLiteral(R"({"type":"ping"})"));
    ASSERT_TRUE(wait_until([&] { return counted.closed == 1 && server.live == 0; }));
    EXPECT_EQ(counted.closed, 1);
    EXPECT_EQ(counted.failed, 0);
    EXPECT_EQ(counted.messages, 0);
    // One entry with the normal code shows that a proper close frame reached the server, rather
    // than the connection being cut off.
    EXPECT_EQ(server.close_codes, (std::vector<int>{QWebSocketProtocol::CloseCodeNormal}));
}

TEST_F(QtWebSocketTransportTest, AnOversizedMessageEndsTheConnection) {
    WsServer server;
    ASSERT_TRUE(server.listen());
    Live live(endpoints_for(server.port()));
    live.connection->connect();
    ASSERT_TRUE(live.wait_for(StreamState::connected));
    live.statuses.clear();
    // One character beyond 1 MiB: 1048577 letters, each a single byte in UTF-8.
    server.last()->sendTextMessage(QString(1024 * 1024 + 1, QLatin1Char('x')));
    ASSERT_TRUE(live.wait_for(StreamState::reconnecting));
    // The text is not JSON, so had it been delivered the codec would have rejected it with this
    // very message. Its absence shows that the connection ended before the decoder saw anything.
    for (const auto& status : live.statuses) {
        EXPECT_NE(status.message, "Provider returned an invalid streaming message."); // never delivered
    }
    ASSERT_TRUE(wait_until([&] { return server.live == 0; }));
}

TEST_F(QtWebSocketTransportTest, AFailingListenerEndsItsHandlerOnly) {
    WsServer server;
    ASSERT_TRUE(server.listen());
    Live live(endpoints_for(server.port()));
    // Added beside the recorder that Live registers, so each trade meets both a listener that
    // works and one that throws.
    live.connection->add_trade_listener([](const TradeEvent&) { throw std::runtime_error("listener"); });
    live.connection->connect();
    ASSERT_TRUE(live.wait_for(StreamState::connected));
    // Two frames are needed: the second trade arrives only if the exception from the first neither
    // ended the connection nor stopped later delivery. The volumes 0 and 1 tell the two apart.
    for (int i = 0; i < 2; ++i) {
        server.last()->sendTextMessage(
            QStringLiteral(R"({"type":"trade","data":[{"s":"A","p":1,"v":%1,"t":1700000000000}]})").arg(i));
    }
    ASSERT_TRUE(wait_until([&] { return live.trades.size() == 2; }));
    EXPECT_EQ(live.connection->state(), StreamState::connected);
}

TEST_F(QtWebSocketTransportTest, SendNeedsAConnectedSocket) {
    // open() is not called, so there is no socket when send() is tried, and the address plays no
    // part.
    QtWebSocketTransport transport([] { return std::string("ws://127.0.0.1:1"); }, "finnhub");
    try {
        transport.send("x");
        FAIL() << "sent";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The provider stream is not connected.");
    }
}

TEST_F(QtWebSocketTransportTest, AFailingAddressIsReportedWithTheFixedText) {
    providers::FinnhubEndpoints insecure;
    insecure.stream_url = "ws://127.0.0.1:1"; // ws:// without the loopback allowance
    auto transport = make_provider_stream_transport("finnhub", test_key(), insecure);
    // Confirms that the module was loaded and its real class made, so the failure below comes from
    // the refused address and not from the loading.
    ASSERT_NE(dynamic_cast<QtWebSocketTransport*>(transport.get()), nullptr); // not the stand-in
    Counted counted(*transport);
    transport->open();
    // Reported from within open(): no event loop has run, and building the address fails before
    // there is anything to wait for.
    EXPECT_EQ(counted.failed, 1);
    EXPECT_EQ(counted.last_failure, "Provider WebSocket connection failed.");
}

TEST_F(QtWebSocketTransportTest, FactoryServesFinnhubOnly) {
    // The name must match exactly: another case, a leading space or an empty name is refused just
    // like an unknown provider.
    for (const char* provider : {"yahoo", "FINNHUB", " finnhub", ""}) {
        SCOPED_TRACE(provider);
        try {
            make_provider_stream_transport(provider, test_key());
            FAIL() << "made";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Selected provider does not support a WebSocket stream.");
        }
    }
    const auto transport = make_provider_stream_transport("finnhub", test_key());
    ASSERT_NE(transport, nullptr);
    // The module's class is this one (built from the same objects), and the loader's type
    // identity is by name, so the cast reaches across the module boundary.
    const auto* qt = dynamic_cast<const QtWebSocketTransport*>(transport.get());
    ASSERT_NE(qt, nullptr);
    EXPECT_EQ(qt->provider(), "finnhub");
}

TEST_F(QtWebSocketTransportTest, SecureStreamTrustsOnlyTheGivenTestCa) {
    ASSERT_TRUE(QSslSocket::supportsSsl());
    testing::ScratchFolder folder("kelvoro-wss-");
    // The certificates are made for this test in a scratch folder, so no system trust store is
    // expected to know their authority.
    const auto certificates = testsupport::make_test_certificates(folder.path());
    QFile key_file(QString::fromStdString(certificates.server.private_key.string()));
    ASSERT_TRUE(key_file.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(
        QSslCertificate::fromPath(QString::fromStdString(certificates.server.certificate_chain.string())));
    // The key is read as an elliptic-curve key; QSslKey has to be told the algorithm and gives a
    // null key when it does not match.
    tls.setPrivateKey(QSslKey(key_file.readAll(), QSsl::Ec));
    // On the server's side this means that no client certificate is asked for. The client's check
    // of the server is what the test is about, and this setting does not touch it.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    WsServer server(QWebSocketServer::SecureMode);
    server.server.setSslConfiguration(tls);
    ASSERT_TRUE(server.listen());
    const auto ca = QSslCertificate::fromPath(QString::fromStdString(certificates.ca_certificate.string()));
    ASSERT_EQ(ca.size(), 1);

    {
        SCOPED_TRACE("trusted");
        StreamTransportOptions options;
        // Takes the PEM text itself, not a path.
        options.test_ca_certificates_pem = {read_file(certificates.ca_certificate)};
        Live live(endpoints_for(server.port(), "wss"), options);
        live.connection->connect();
        // Waits for either result, so a rejected certificate fails at the comparison below with
        // its statuses shown, not after the full cap.
        ASSERT_TRUE(
            wait_until([&] { return live.saw(StreamState::connected) || live.saw(StreamState::error); }));
        EXPECT_THAT(live.lines(), ElementsAre("connecting|Connecting to provider stream.|0",
                                              "connected|Provider stream connected.|0"));
        EXPECT_THAT(server.queries, ElementsAre("token=TESTKEY1234"));
        live.connection->disconnect();
        ASSERT_TRUE(live.wait_for(StreamState::disconnected));
    }
    {
        SCOPED_TRACE("untrusted");
        // The same server and certificate, but no extra authority in the options, so verification
        // must fail.
        Live live(endpoints_for(server.port(), "wss"));
        live.connection->connect();
        ASSERT_TRUE(live.wait_for(StreamState::reconnecting));
        EXPECT_THAT(live.lines(), ElementsAre("connecting|Connecting to provider stream.|0",
                                              "error|Provider WebSocket connection failed.|0",
                                              "reconnecting|Provider stream reconnect scheduled.|1"));
        // Still the one query from the first block: the client gave up during TLS, before sending
        // the upgrade request whose address holds the key.
        EXPECT_EQ(server.queries.size(), 1u);
    }
}

// What the production factory would ask for, aimed at a loopback port.
WebSocketTransportRequest loopback_request(quint16 port) {
    // The address is a function, as in the factory's request, so it is built when the stream is
    // opened and not when the request is made. Fields not set here keep their defaults.
    WebSocketTransportRequest request;
    request.url_factory = [port] { return "ws://127.0.0.1:" + std::to_string(port); };
    request.provider = "finnhub";
    return request;
}

TEST_F(QtWebSocketTransportTest, TheFactoryStreamsThroughTheModuleBesideThisProgram) {
    // The production factory looks for the module at this path. The checks on its name and folder
    // come first, so a build that put it elsewhere fails here with the path shown.
    const std::filesystem::path module = websocket_module_path();
    EXPECT_EQ(module.filename(), "libkelvoro_websocket.so");
    ASSERT_TRUE(std::filesystem::is_regular_file(module)) << module;
    // Compares the folders themselves and not their spelling, so a symbolic link in either path
    // does no harm.
    EXPECT_TRUE(std::filesystem::equivalent(module.parent_path(),
                                            QCoreApplication::applicationDirPath().toStdString()));
    WsServer server;
    ASSERT_TRUE(server.listen());
    auto transport = make_provider_stream_transport("finnhub", test_key(), endpoints_for(server.port()));
    // The factory opened that very file (RTLD_NOLOAD only finds a module already loaded).
    void* loaded = ::dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A null handle would mean that the transport was made without loading this file, for example
    // from the class linked into the test program.
    ASSERT_NE(loaded, nullptr);
    ::dlclose(loaded); // the reference this check took, not the factory's
    ASSERT_NE(dynamic_cast<QtWebSocketTransport*>(transport.get()), nullptr);

    Counted counted(*transport);
    transport->open();
    ASSERT_TRUE(wait_until([&] { return counted.opened == 1; }));
    EXPECT_THAT(server.queries, ElementsAre("token=TESTKEY1234"));
    // The Finnhub splitter crossed into the module with the request: one frame per symbol.
    transport->send(*streaming::finnhub_subscribe({"AAPL", "MSFT"}));
    // One send() has to arrive as two frames, because the call's text holds both subscriptions.
    ASSERT_TRUE(wait_until([&] { return server.received.size() == 2; }));
    EXPECT_THAT(server.received, ElementsAre(R"({"type": "subscribe", "symbol": "AAPL"})",
                                             R"({"type": "subscribe", "symbol": "MSFT"})"));
    server.last()->sendTextMessage(QStringLiteral(R"({"type":"ping"})"));
    ASSERT_TRUE(wait_until([&] { return counted.messages == 1; }));
    transport->close();
    ASSERT_TRUE(wait_until([&] { return counted.closed == 1 && server.live == 0; }));
    EXPECT_EQ(counted.failed, 0);
}

TEST_F(QtWebSocketTransportTest, AModuleThatGivesNoTransportLeavesOneThatFailsEachOpen) {
    testing::ScratchFolder folder("kelvoro-module-");
    const std::filesystem::path not_a_library = folder.path() / "libkelvoro_websocket.so";
    // A file that exists under the right name but cannot be loaded, which is a different failure
    // from an absent one.
    std::ofstream(not_a_library) << "not a shared object\n";
    // The module without the entry does load: its case is the missing entry, not a failed open.
    void* without_entry = ::dlopen(KELVORO_TEST_MODULE_WITHOUT_ENTRY, RTLD_NOW | RTLD_LOCAL);
    // If this module did not load, the "no entry" case below would silently repeat the "not a
    // library" case.
    ASSERT_NE(without_entry, nullptr) << ::dlerror();
    ::dlclose(without_entry);
    WsServer server;
    ASSERT_TRUE(server.listen());
    const struct {
        const char* name;
        std::filesystem::path module;
    } cases[] = {
        {"missing", folder.path() / "absent" / "libkelvoro_websocket.so"},
        {"not a library", not_a_library},
        {"no entry", KELVORO_TEST_MODULE_WITHOUT_ENTRY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<streaming::StreamTransport> transport;
        // A module that cannot be used must not throw at creation; the trouble is reported later
        // through the failed callback, where the connection can handle it.
        ASSERT_NO_THROW(transport = make_module_stream_transport(c.module, loopback_request(server.port())));
        ASSERT_NE(transport, nullptr);
        // Makes sure the case really took the fallback path: the Qt class would mean that a usable
        // module had been found.
        EXPECT_EQ(dynamic_cast<QtWebSocketTransport*>(transport.get()), nullptr);
        Counted counted(*transport);
        transport->open();
        // Each open reports one failure at once, without the event loop, and the second call below
        // must do the same, so that retries keep getting an answer.
        EXPECT_EQ(counted.failed, 1);
        EXPECT_EQ(counted.last_failure, "Provider WebSocket connection failed.");
        transport->open();
        EXPECT_EQ(counted.failed, 2);
        try {
            transport->send("x");
            ADD_FAILURE() << "sent";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The provider stream is not connected.");
        }
        // Closing still answers with one closed, although nothing was ever open, as the Qt
        // transport does.
        transport->close();
        EXPECT_EQ(counted.closed, 1);
        EXPECT_EQ(counted.opened, 0);
        EXPECT_EQ(counted.messages, 0);
    }
    // Lets a connection that was started after all reach the server, so the empty list below has
    // some meaning.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.queries.empty());
}

TEST_F(QtWebSocketTransportTest, WithoutTheModuleTheConnectionFailsAndRetriesAsForANetworkFailure) {
    // The same steps over a server that has gone and over the stand-in give the same states.
    const auto run = [](Live& live) {
        live.connection->connect();
        EXPECT_TRUE(live.wait_for(StreamState::reconnecting));
        live.clock.advance(1s);
        EXPECT_EQ(live.scheduler.advance(1s), 1u);
        // wait_for() would return at once on the first reconnecting status, so the second one is
        // counted instead.
        EXPECT_TRUE(wait_until([&] {
            return std::count_if(live.statuses.begin(), live.statuses.end(), [](const StreamStatus& status) {
                       return status.state == StreamState::reconnecting;
                   }) == 2;
        }));
        live.connection->disconnect();
        EXPECT_TRUE(live.wait_for(StreamState::disconnected));
        return live.lines();
    };
    quint16 port = 0;
    {
        WsServer gone;
        ASSERT_TRUE(gone.listen());
        port = gone.port();
    }
    Live network(endpoints_for(port));
    const std::vector<std::string> network_lines = run(network);
    // Uses the same dead port as the network run, so the transport is what differs between the
    // two.
    Live stand_in(make_module_stream_transport(KELVORO_TEST_MODULE_WITHOUT_ENTRY, loopback_request(port)));
    const std::vector<std::string> stand_in_lines = run(stand_in);
    ASSERT_GE(stand_in_lines.size(), 3u);
    // The opening statuses are spelled out because the comparison below would also pass if both
    // runs were wrong in the same way.
    EXPECT_THAT(std::vector<std::string>(stand_in_lines.begin(), stand_in_lines.begin() + 3),
                ElementsAre("connecting|Connecting to provider stream.|0",
                            "error|Provider WebSocket connection failed.|0",
                            "reconnecting|Provider stream reconnect scheduled.|1"));
    EXPECT_EQ(stand_in_lines, network_lines);
    // The retry delays must match too: a module that cannot be used is retried at the same pace as
    // a network failure.
    EXPECT_EQ(stand_in.scheduler.requested_delays(), network.scheduler.requested_delays());
    expect_no_key(stand_in.all_statuses);
}

TEST_F(QtWebSocketTransportTest, ATestCaTextWithoutACertificateTrustsNothing) {
    WsServer server;
    ASSERT_TRUE(server.listen());
    StreamTransportOptions options;
    // Text that yields no certificate must not fall back to the usual trust settings. The factory
    // gives a transport that fails each open, although this server is up and speaks plain ws.
    options.test_ca_certificates_pem = {"not a certificate"};
    auto transport =
        make_provider_stream_transport("finnhub", test_key(), endpoints_for(server.port()), options);
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(dynamic_cast<QtWebSocketTransport*>(transport.get()), nullptr);
    Counted counted(*transport);
    transport->open();
    EXPECT_EQ(counted.failed, 1);
    EXPECT_EQ(counted.last_failure, "Provider WebSocket connection failed.");
    transport->close();
    EXPECT_EQ(counted.closed, 1);
    QCoreApplication::processEvents();
    // No handshake reached the server, so the key in the address was not sent either.
    EXPECT_TRUE(server.queries.empty());
}

} // namespace
} // namespace kelvoro::adapters
