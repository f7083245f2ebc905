// The window's search box over a store of 100,000 indexed instruments: one user edit of 2, 3 or
// 6 characters, from the edit handler's start to the completer's list replaced (local search,
// list and map, the drop-down opened; provider discovery only started), as the GUI thread pays
// for it. The keystrokes before the start's search preparation has run are measured apart.
// Also the catalyst lists: 32 correlated events and 20 news stories rendered into four lists.
#include "app/historical_store/migrations.h"
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"
#include "app/instruments/resolver.h"
#include "app/market_data/registry.h"
#include "app/ui/window/kelvoro_window.h"

#include "support/generated_instruments.h"
#include "support/in_memory_credential_store.h"
#include "window_bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>
#include <QThreadPool>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace hs = kelvoro::historical_store;
namespace sqlite = kelvoro::historical_store::sqlite;
namespace ui = kelvoro::ui;

constexpr std::int64_t STORE_SIZE = 100000;


// A data folder whose store holds the generated instruments and their index, and the window
// built over it (real application, no background services, no provider that can search).
class Workstation {
public:
    Workstation()
        : _folder(std::filesystem::temp_directory_path() /
                  ("kelvoro_bench_ui_search_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(_folder);
        std::filesystem::create_directories(_folder / "data");
        std::filesystem::create_directories(_folder / "program");
        {
            sqlite::Connection connection(_folder / "data" / "history.sqlite");
            hs::migrate_database(connection);
            sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
            kelvoro::testing::generate_instrument_store(connection, STORE_SIZE);
            hs::rebuild_instrument_search_index(connection);
            transaction.commit();
        }
        kelvoro::bench::offscreen_application();
        // What the program makes on a thread of its own from the process's start, done before
        // its window is built.
        kelvoro::instruments::InstrumentResolver::warm_search_statics();
        auto offline = std::make_shared<kelvoro::bench::OfflineSources>();
        ui::KelvoroWindowOptions o;
        o.application_options.data_dir = (_folder / "data").string();
        o.application_options.resource_root = _folder / "program";
        o.application_options.background_services_enabled = false;
        o.application_options.fabric_registry = std::make_shared<kelvoro::market_data::FabricRegistry>();
        o.credential_store = std::make_shared<kelvoro::testsupport::InMemoryCredentialStore>();
        o.market_data = offline;
        o.logo_source = offline;
        o.auto_refresh = false;
        o.sec_user_agent = "Kelvoro/1.3 Pellowan bench@example.com";
        window = ui::build_window(std::move(o));
        // A user types into a window that has painted: what the window starts after its first
        // frame has started when the first key comes.
        window->qt_window()->resize(1440, 900);
        window->show();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!window->performance_diagnostics().contains("startup_step_ms.first_paint")) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("The window did not paint its first frame.");
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }
    ~Workstation() {
        QThreadPool::globalInstance()->waitForDone();
        window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(_folder, ignored);
    }
    std::filesystem::path database() const { return _folder / "data" / "history.sqlite"; }

    std::unique_ptr<ui::KelvoroWindow> window;

private:
    std::filesystem::path _folder;
};

Workstation& workstation() {
    static Workstation instance;
    return instance;
}

// Prefixes of the generated names' words, lower case, of one length.
std::vector<QString> typed_texts(std::size_t length) {
    std::vector<QString> texts;
    for (const std::string_view word : kelvoro::testing::INSTRUMENT_NAME_WORDS) {
        if (word.size() < length)
            continue;
        std::string text(word.substr(0, length));
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        texts.push_back(QString::fromStdString(text));
    }
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

using kelvoro::bench::percentile;

// `settle`: the previous keystroke's discovery has finished before the next key (a typist's pace
// over a fabric that answers at once); otherwise keys come back to back and every discovery
// search runs beside the next keystrokes' local searches.
std::vector<double> type_each(ui::KelvoroWindow& window, const std::vector<QString>& texts, bool settle = false) {
    std::vector<double> durations;
    for (const QString& text : texts) {
        const auto start = std::chrono::steady_clock::now();
        window.search_box()._on_symbol_search_edited(text);
        durations.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (settle)
            QThreadPool::globalInstance()->waitForDone();
        // Reports of discovery come back between keystrokes, as they would while the user types.
        QCoreApplication::processEvents();
    }
    return durations;
}

bool g_cold_measured = false;
std::vector<double> g_cold;

void BM_SearchKeystroke(benchmark::State& state) {
    Workstation& ws = workstation();
    const std::vector<QString> texts = typed_texts(static_cast<std::size_t>(state.range(0)));
    if (!g_cold_measured) {
        // Before the start's preparation of the search forms: the first keystrokes of a session.
        g_cold = type_each(*ws.window, typed_texts(2));
        kelvoro::instruments::InstrumentResolver::prepare_search_memos(ws.database(), STORE_SIZE);
        g_cold_measured = true;
    }
    std::vector<double> durations;
    for (auto _ : state) {
        const std::vector<double> pass = type_each(*ws.window, texts, state.range(1) != 0);
        durations.insert(durations.end(), pass.begin(), pass.end());
    }
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // The local search alone on the same texts, with no discovery running beside it: what of a
    // keystroke is the database's and what is the window's.
    std::vector<double> search_only;
    for (const QString& text : texts) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ws.window->local_instrument_search().search(text.toStdString(), 12));
        search_only.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // And the list, map and drop-down replaced from hits already found.
    std::vector<double> list_only;
    for (const QString& text : texts) {
        const auto hits = ws.window->local_instrument_search().search(text.toStdString(), 12);
        const auto start = std::chrono::steady_clock::now();
        ws.window->search_box()._show_search_matches(hits);
        list_only.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["list_only_p50_ms"] = percentile(list_only, 0.50);
    state.counters["list_only_p99_ms"] = percentile(list_only, 0.99);
    state.counters["search_only_p50_ms"] = percentile(search_only, 0.50);
    state.counters["search_only_p99_ms"] = percentile(search_only, 0.99);
    state.SetLabel(state.range(1) ? "discovery settled between keys" : "keys back to back");
    state.counters["texts"] = static_cast<double>(texts.size());
    state.counters["p50_ms"] = percentile(durations, 0.50);
    state.counters["p99_ms"] = percentile(durations, 0.99);
    state.counters["worst_ms"] = percentile(durations, 1.0);
    state.counters["before_preparation_p50_ms"] = percentile(g_cold, 0.50);
    state.counters["before_preparation_p99_ms"] = percentile(g_cold, 0.99);
}
BENCHMARK(BM_SearchKeystroke)->ArgsProduct({{2, 3, 6}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RenderCatalystLists(benchmark::State& state) {
    Workstation& ws = workstation();
    ui::KelvoroWindow& window = *ws.window;
    // The lists that exist: the Market page's insight list and the Live Trader's (built here).
    window.live_trader_page();
    const kelvoro::core::UtcTime now = kelvoro::core::system_utc_clock().now();
    std::vector<kelvoro::catalysts::CorrelatedEvent> official;
    for (int i = 0; i < 32; ++i) {
        kelvoro::catalysts::CorrelatedEvent entry;
        entry.event.event_id = "sec-" + std::to_string(i);
        entry.event.source = i % 2 ? "SEC" : "White House";
        entry.event.title = "Company " + std::to_string(i) + " filed 8-K";
        entry.event.source_url = "https://www.sec.gov/Archives/edgar/data/" + std::to_string(i);
        if (i % 2)
            entry.event.symbols = {window.current_symbol()};
        entry.event.published_at = now - std::chrono::minutes(i * 7);
        official.push_back(entry);
    }
    std::vector<kelvoro::models::CatalystEvent> news;
    for (int i = 0; i < 20; ++i) {
        kelvoro::models::CatalystEvent story;
        story.source = "Finnhub";
        story.title = "Story " + std::to_string(i);
        story.source_url = "https://news.example.com/" + std::to_string(i);
        story.symbols = {window.current_symbol()};
        story.published_at = now - std::chrono::minutes(i * 11);
        story.category = "company_news";
        news.push_back(story);
    }
    window.news_pipeline().replace_events(news);
    std::vector<double> durations;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        window.set_catalyst_events(official);
        durations.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["items_per_list"] = static_cast<double>(window.live_trader_page().controls().catalyst_list->count());
    state.counters["p50_ms"] = percentile(durations, 0.50);
    state.counters["p99_ms"] = percentile(durations, 0.99);
}
BENCHMARK(BM_RenderCatalystLists)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
