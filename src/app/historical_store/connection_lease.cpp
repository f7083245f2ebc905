/*
 * Chooses the connection for one lease: the one the lender hands over, or one opened here that
 * lives as long as the lease. On a lent connection the busy timeout is changed at construction and
 * put back at destruction, so that connection object must outlive the lease.
 */
#include "app/historical_store/connection_lease.h"

#include <string>

namespace kelvoro::historical_store {

namespace {

std::optional<std::int64_t> busy_timeout_ms(sqlite::Connection& connection) {
    const std::optional<sqlite::Row> row = connection.query_one("PRAGMA busy_timeout");
    return row ? row->integer(std::size_t{0}) : std::nullopt;
}

void set_busy_timeout_ms(sqlite::Connection& connection, std::int64_t milliseconds) {
    // A number of our own; a pragma takes no bound parameter.
    connection.execute("PRAGMA busy_timeout = " + std::to_string(milliseconds));
}

} // namespace

ConnectionLease::ConnectionLease(const ConnectionLender& lender, const std::filesystem::path& path,
                                 const sqlite::OpenOptions& options) {
    sqlite::Connection* lent = lender ? lender() : nullptr;
    if (lent == nullptr) {
        _own.emplace(path, options);
        return;
    }
    const std::optional<std::int64_t> current = busy_timeout_ms(*lent);
    // The old wait is remembered only when it was really changed, so the destructor does nothing
    // if both waits were equal or the current one could not be read.
    if (current && *current != options.busy_timeout_ms) {
        set_busy_timeout_ms(*lent, options.busy_timeout_ms);
        _lender_timeout_ms = current;
    }
    _borrowed = lent;
}

ConnectionLease::~ConnectionLease() {
    if (_borrowed == nullptr || !_lender_timeout_ms) {
        return;
    }
    try {
        if (_borrowed->is_open() && _borrowed->on_owner_thread()) {
            set_busy_timeout_ms(*_borrowed, *_lender_timeout_ms);
        }
    } catch (...) {
        // A destructor must not throw; the connection keeps the lease's wait.
    }
}

} // namespace kelvoro::historical_store
