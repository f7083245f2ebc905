#pragma once
// What the window benchmarks share: one offscreen application for the whole process (never
// destroyed, so that no toolkit global outlives it at exit) and sources that never reach the
// network.
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/pipelines/news_pipeline.h"
#include "app/ui/shell/symbol_search_box.h"
#include "app/ui/window/kelvoro_window.h"
#include "app/watchlists/watchlist_store.h"

#include <QApplication>
#include <QByteArray>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace kelvoro::bench {

// The nearest-rank percentile of the samples (0 for none), p in [0, 1].
inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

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

// A fresh scratch folder for one benchmark window, named after the benchmark and this process,
// holding "home" (where HOME now points). The window over it is never destroyed, so the folder
// cannot go with it: it is removed when the process exits, or every run would leave its store
// (hundreds of megabytes for ten years of bars) in the temporary folder.
inline std::filesystem::path scratch_folder(std::string_view name) {
    static std::vector<std::filesystem::path>* const made = [] {
        auto* folders = new std::vector<std::filesystem::path>;
        std::atexit([] {
            for (const std::filesystem::path& folder : *made) {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        });
        return folders;
    }();
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("kelvoro_bench_" + std::string(name) + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "home");
    qputenv("HOME", QByteArray::fromStdString((folder / "home").string()));
    made->push_back(folder);
    return folder;
}

// That folder with "data" holding one watchlist "bench" of `watched`.
inline std::filesystem::path watched_scratch_folder(std::string_view name, const std::vector<std::string>& watched) {
    const std::filesystem::path folder = scratch_folder(name);
    std::filesystem::create_directories(folder / "data");
    watchlists::WatchlistStore lists(folder / "data" / "watchlists.json");
    lists.create("bench", "Bench");
    for (const std::string& symbol : watched)
        lists.add_symbol("bench", symbol);
    return folder;
}

// A window over that folder that starts nothing by itself and never reaches the network: no
// background services, no automatic refresh, no catalyst sources, offline market data and logos.
inline ui::KelvoroWindowOptions offline_window_options(const std::filesystem::path& folder,
                                                       std::shared_ptr<security::CredentialStore> credentials) {
    ui::KelvoroWindowOptions options;
    options.application_options.data_dir = (folder / "data").string();
    options.application_options.resource_root = folder / "program";
    options.application_options.background_services_enabled = false;
    options.credential_store = std::move(credentials);
    options.market_data = std::make_shared<OfflineSources>();
    options.sec_user_agent = "Kelvoro/1.3 Pellowan bench@example.com";
    options.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    options.auto_refresh = false;
    options.catalyst_sources = std::vector<application::CatalystSource>{};
    return options;
}

} // namespace kelvoro::bench
