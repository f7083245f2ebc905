#pragma once
// A component's connection to history.sqlite for one call: the store's own when the store lends
// it, else one the component opens. Every open reads the whole schema again (some five million
// instructions with this one), and on the way to the window's first paint the reference seeder,
// the local snapshot and the start symbol's search each opened one on the GUI thread, beside the
// store's, which is open there already.
//
// Threading: a lease lives within one call on one thread; the lender answers on any thread, and
// lends only on the thread the connection belongs to.
#include "app/historical_store/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace kelvoro::historical_store {

// A connection open on the calling thread and inside no transaction, lent for one call; nullptr
// when there is none to lend (the caller then opens its own).
using ConnectionLender = std::function<sqlite::Connection*()>;

class ConnectionLease {
public:
    // The lender's connection when it lends one, waiting up to `options.busy_timeout_ms` for a
    // lock during the lease; else a connection opened on `path` with `options` (whose errors are
    // raised here).
    ConnectionLease(const ConnectionLender& lender, const std::filesystem::path& path,
                    const sqlite::OpenOptions& options);
    // Gives the lender's connection its own lock wait back.
    ~ConnectionLease();
    ConnectionLease(const ConnectionLease&) = delete;
    ConnectionLease& operator=(const ConnectionLease&) = delete;

    sqlite::Connection& connection() { return _borrowed != nullptr ? *_borrowed : *_own; }
    bool borrowed() const { return _borrowed != nullptr; }

private:
    sqlite::Connection* _borrowed = nullptr;
    std::optional<sqlite::Connection> _own;
    std::optional<std::int64_t> _lender_timeout_ms;
};

} // namespace kelvoro::historical_store
