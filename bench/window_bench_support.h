#pragma once
// What the window benchmarks share: one offscreen application for the whole process (never
// destroyed, so that no toolkit global outlives it at exit) and sources that never reach the
// network.
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/pipelines/news_pipeline.h"
#include "app/ui/shell/symbol_search_box.h"
#include "app/ui/window/kelvoro_window.h"

#include <QApplication>

#include <memory>
#include <stdexcept>
#include <string>

namespace kelvoro::bench {

// The process's application on the offscreen platform unless another one is named.
inline QApplication& offscreen_application() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "kelvoro_bench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Every request fails at once; an instrument resolves to its bare symbol. With automatic refresh
// off only the live timer could ask, and a benchmark must not reach the network when it does.
class OfflineSources final : public ui::MarketDataSource, public ui::CompanyLogoSource {
public:
    providers::ProviderResult fetch_quote(const std::string&, const market_data::QuoteFetchOptions&) override {
        throw std::runtime_error("offline benchmark");
    }
    providers::ProviderResult fetch_historical(const models::InstrumentIdentifier&, std::optional<core::UtcTime>,
                                               std::optional<core::UtcTime>,
                                               const market_data::HistoryFetchOptions&) override {
        throw std::runtime_error("offline benchmark");
    }
    providers::ProviderResult fetch_news(const std::string&, int) override {
        throw std::runtime_error("offline benchmark");
    }
    models::Instrument resolve_instrument(const std::string& symbol) override {
        models::Instrument instrument;
        instrument.identifier.symbol = symbol;
        return instrument;
    }
    std::shared_ptr<const company_logos::CompanyLogoAsset> cached(std::string_view, std::string_view,
                                                                  std::string_view) const override {
        return nullptr;
    }
    company_logos::CompanyLogoAsset resolve(std::string_view, std::string_view, std::string_view, bool) override {
        throw std::runtime_error("offline benchmark");
    }
};

} // namespace kelvoro::bench
