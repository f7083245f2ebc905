/*
 * Answers market-data requests from functions a test sets and keeps a record of the calls for it
 * to check. A fetch first notes its arguments under the mutex and then runs the matching function
 * with the mutex released, so a blocked answer holds up neither other calls nor the test's reads.
 * A fetch with no function set throws, while resolving a symbol falls back to a bare instrument.
 * The functions themselves are read without the lock, so they must be set before calls can arrive.
 */
#pragma once
// A market-data source scripted per call: each call records its arguments and thread, then
// runs the test's function (which may block on a latch, throw, or answer).
#include "app/ui/seams.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::fakes {

class ScriptedMarketDataSource final : public ui::MarketDataSource {
public:
    struct QuoteCall {
        std::string symbol;
        market_data::QuoteFetchOptions options;
        // Kept for comparing with the GUI thread; it is not owned here.
        QThread* thread = nullptr;
    };
    struct HistoryCall {
        models::InstrumentIdentifier identifier;
        std::optional<core::UtcTime> start, end;
        market_data::HistoryFetchOptions options;
        QThread* thread = nullptr;
    };

    std::function<providers::ProviderResult(const std::string&, const market_data::QuoteFetchOptions&)> on_quote;
    std::function<providers::ProviderResult(const models::InstrumentIdentifier&)> on_history;
    std::function<providers::ProviderResult(const std::string&)> on_news;
    std::function<models::Instrument(const std::string&)> on_resolve;

    providers::ProviderResult fetch_quote(const std::string& symbol,
                                          const market_data::QuoteFetchOptions& options) override {
        {
            // The inner block ends the lock before the scripted function runs, which may wait for
            // the test.
            std::lock_guard lock(_mutex);
            _quotes.push_back({symbol, options, QThread::currentThread()});
        }
        // The call is already recorded at this point, so quotes() counts it even though it fails.
        if (!on_quote) throw std::runtime_error("no quote scripted");
        return on_quote(symbol, options);
    }
    providers::ProviderResult fetch_historical(const models::InstrumentIdentifier& identifier,
                                               std::optional<core::UtcTime> start, std::optional<core::UtcTime> end,
                                               const market_data::HistoryFetchOptions& options) override {
        {
            std::lock_guard lock(_mutex);
            _histories.push_back({identifier, start, end, options, QThread::currentThread()});
            // Added under the same lock as the call, so entry i belongs to histories()[i]. A value
            // of 2 means that two quotes had been announced when that history was asked for.
            announced_before_history.push_back(_announced.size());
        }
        if (!on_history) throw std::runtime_error("no history scripted");
        return on_history(identifier);
    }
    providers::ProviderResult fetch_news(const std::string& symbol, int days) override {
        {
            std::lock_guard lock(_mutex);
            news_days.push_back(days);
        }
        if (!on_news) throw std::runtime_error("no news scripted");
        return on_news(symbol);
    }
    void expect_quote(std::chrono::milliseconds hold) override {
        std::lock_guard lock(_mutex);
        _announced.push_back(hold);
        // Counts calls made from any thread but the application's own, so a test can expect zero.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++announced_off_gui_thread;
    }
    models::Instrument resolve_instrument(const std::string& symbol) override {
        {
            std::lock_guard lock(_mutex);
            resolved.push_back(symbol);
        }
        if (on_resolve) return on_resolve(symbol);
        models::Instrument instrument;
        instrument.identifier.symbol = symbol;
        return instrument;
    }

    // Returns a copy, so a test can look through it while workers add further calls.
    std::vector<QuoteCall> quotes() const {
        std::lock_guard lock(_mutex);
        return _quotes;
    }
    std::vector<HistoryCall> histories() const {
        std::lock_guard lock(_mutex);
        return _histories;
    }

    std::vector<std::chrono::milliseconds> announced() const {
        std::lock_guard lock(_mutex);
        return _announced;
    }

    // This and the other public records are written under the lock but read without it, so read
    // them once no call is running.
    std::vector<int> news_days;
    // For each history call, how many quotes had been announced before it.
    std::vector<std::size_t> announced_before_history;
    int announced_off_gui_thread = 0;
    std::vector<std::string> resolved;

private:
    mutable std::mutex _mutex;
    std::vector<QuoteCall> _quotes;
    std::vector<HistoryCall> _histories;
    std::vector<std::chrono::milliseconds> _announced;
};

// A fetched answer of one provider.
inline providers::ProviderResult provider_answer(providers::ProviderPayload payload, std::string provider_id = "yahoo",
                                                 std::string provider_name = "Yahoo Finance") {
    // Metadata other than the provider's id and name keeps its defaults.
    providers::ProviderResult result;
    result.payload = std::move(payload);
    result.metadata.provider_id = std::move(provider_id);
    result.metadata.provider_name = std::move(provider_name);
    return result;
}

} // namespace kelvoro::fakes
