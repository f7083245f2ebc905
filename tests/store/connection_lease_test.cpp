// The store lending its connection for one call, and the lease that borrows or opens one.
#include "app/historical_store/connection_lease.h"

#include "app/historical_store/historical_store.h"
#include "app/historical_store/sqlite.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace kelvoro::historical_store {
namespace {

using sqlite::Connection;
using sqlite::SqliteError;

std::int64_t busy_timeout(Connection& connection) {
    return *connection.query_one("PRAGMA busy_timeout")->integer(std::size_t{0});
}

class ConnectionLeaseTest : public ::testing::Test {
protected:
    testing::TempFolder _folder;
    std::filesystem::path _path = _folder / "history.sqlite";
    std::optional<HistoricalStore> _store{std::in_place, _path};
};

// Only on the store's thread, outside a transaction and while the store and its connection are
// there; a lender kept beyond the store lends nothing.
TEST_F(ConnectionLeaseTest, TheStoreLendsItsConnectionOnlyWhereItMayBeUsed) {
    const ConnectionLender lender = _store->lender();
    Connection* lent = lender();
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(lent->path(), _path);

    Connection* elsewhere = lent;
    std::thread other([&] { elsewhere = lender(); });
    other.join();
    EXPECT_EQ(elsewhere, nullptr) << "another thread";

    {
        sqlite::Transaction transaction(*lent, sqlite::TransactionKind::deferred);
        EXPECT_EQ(lender(), nullptr) << "inside a transaction";
    }
    EXPECT_EQ(lender(), lent) << "after the transaction";

    _store->close();
    EXPECT_EQ(lender(), nullptr) << "closed";
    _store.reset();
    EXPECT_EQ(lender(), nullptr) << "destroyed";
}

TEST_F(ConnectionLeaseTest, ABorrowedConnectionWaitsAsAskedAndGetsItsOwnWaitBack) {
    const ConnectionLender lender = _store->lender();
    Connection* lent = lender();
    ASSERT_NE(lent, nullptr);
    const std::int64_t store_wait = busy_timeout(*lent);
    sqlite::OpenOptions options;
    options.busy_timeout_ms = 15000;
    options.create = false;
    {
        ConnectionLease lease(lender, _folder / "not-there.sqlite", options);
        EXPECT_TRUE(lease.borrowed());
        EXPECT_EQ(&lease.connection(), lent);
        EXPECT_EQ(busy_timeout(lease.connection()), 15000);
    }
    EXPECT_EQ(busy_timeout(*lent), store_wait);
}

// Without a lender, or one that lends nothing, the lease opens the path with the options, and a
// path it cannot open fails as a connection of its own would.
TEST_F(ConnectionLeaseTest, WithoutALoanTheLeaseOpensItsOwn) {
    sqlite::OpenOptions options;
    options.create = false;
    {
        ConnectionLease lease({}, _path, options);
        EXPECT_FALSE(lease.borrowed());
        EXPECT_NE(&lease.connection(), _store->lender()());
        EXPECT_TRUE(lease.connection().table_exists("ohlcv_bars"));
    }
    const ConnectionLender none = [] { return static_cast<Connection*>(nullptr); };
    EXPECT_THROW({ ConnectionLease lease(none, _folder / "not-there.sqlite", options); }, SqliteError);
}

} // namespace
} // namespace kelvoro::historical_store
