// Applying one research snapshot of 300 figures on the Research page, on the GUI thread: the
// tables refilled, the nine quote rows, the derived valuation and the price performance of a
// year of daily bars added. Goal: under 16 ms. Beside it, the research CSV of the same snapshot:
// the bytes alone and the atomic write into a folder of the benchmark's own.
#include "app/core/atomic_file.h"
#include "app/presentation/research_presentation.h"
#include "app/ui/pages/research_page.h"
#include "app/ui/shell/workstation_shell.h"
#include "app/ui/window/kelvoro_window.h"
#include "support/in_memory_credential_store.h"
#include "window_bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTabWidget>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using kelvoro::core::Decimal;
namespace research = kelvoro::research;

// Shared by the page fixture and the CSV byte benchmark, so their times refer to snapshots of the
// same size.
constexpr int FIGURES = 300;

// Builds the snapshot from the index alone, so each call with the same count gives the same
// figures. For i = 9 it stores "Revenue growth 9" in the third section, with value 1333.25, units
// percent and period FY2009.
research::ResearchSnapshot snapshot_of(int figures) {
    research::ResearchSnapshot snapshot;
    snapshot.symbol = "AAPL";
    snapshot.profile.name = "Apple Inc.";
    snapshot.profile.cik = "0000320193";
    const char* units[] = {"USD", "USD/shares", "shares", "ratio", "percent"};
    // Runs parallel to units: both are indexed by i % 5, so an entry added to or moved in one list
    // needs the same change in the other and in the modulus.
    const char* metrics[] = {"Revenue", "Diluted EPS", "Shares outstanding", "Gross margin",
                             "Revenue growth"};
    const auto& sections = research::SECTION_NAMES;
    for (int i = 0; i < figures; ++i) {
        research::ResearchValue value;
        value.value = Decimal::from_text(std::to_string(1000 + i * 37) + ".25");
        value.units = units[i % 5];
        value.period = "FY" + std::to_string(2000 + i % 25);
        value.source = "SEC companyfacts";
        value.filing_date = kelvoro::core::parse_iso_date("2025-11-01");
        value.selection_reason = "Latest annual 10-K value.";
        // Seven sections against five metrics: as 5 and 7 share no factor, every section gets
        // every metric. With 300 figures the first six sections receive 43 each and the seventh
        // 42. SECTION_NAMES must hold at least seven names.
        const std::string section(sections[static_cast<std::size_t>(i) % 7]);
        // The index in the name keeps the labels distinct; without it the five metric names would
        // repeat within a section.
        snapshot.sections[section].set(std::string(metrics[i % 5]) + " " + std::to_string(i),
                                       std::move(value));
    }
    // This name has no index, so it differs from the loop's "Diluted EPS 1" and its like. It comes
    // on top of the requested count: 300 figures make 301 set calls.
    snapshot.sections["Earnings"].set("Diluted EPS", [] {
        research::ResearchValue eps;
        eps.value = Decimal::from_text("6.08");
        eps.units = "USD/shares";
        return eps;
    }());
    return snapshot;
}

// Holds the window and the snapshot that the page and file-writing benchmarks share. The snapshot
// is built by its member initializer, before the constructor body runs.
struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<kelvoro::ui::KelvoroWindow> window;
    research::ResearchSnapshot snapshot = snapshot_of(FIGURES);

    Fixture() {
        folder = kelvoro::bench::scratch_folder("research_apply");
        kelvoro::ui::KelvoroWindowOptions options;
        options.application_options.data_dir = (folder / "data").string();
        options.application_options.resource_root = folder / "program";
        options.application_options.background_services_enabled = false;
        options.credential_store = std::make_shared<kelvoro::testsupport::InMemoryCredentialStore>();
        options.market_data = std::make_shared<kelvoro::bench::OfflineSources>();
        options.sec_user_agent = "Kelvoro/1.3 Pellowan bench@example.com";
        // Answers every variable lookup with nothing, so settings in the machine's environment do
        // not reach the window through this option.
        options.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        options.auto_refresh = false;
        options.build_pages_when_idle = false;
        window = kelvoro::ui::build_window(std::move(options));
        // The quote and bars are put straight into the window's context, under the same symbol as
        // the snapshot, before anything is applied to the page.
        kelvoro::ui::WindowContext& context = window->context();
        kelvoro::models::QuoteSnapshot quote;
        quote.instrument.identifier.symbol = "AAPL";
        quote.last = Decimal::from_text("201.45");
        quote.previous_close = Decimal::from_text("199.20");
        quote.day_low = Decimal::from_text("198.10");
        quote.day_high = Decimal::from_text("202.00");
        quote.average_volume = 51234567;
        context.current_quote = quote;
        const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        // Counts down so that bars are added oldest first, one per calendar day with weekends
        // included, the last dated yesterday (UTC).
        for (int i = 252; i > 0; --i) {
            kelvoro::models::OhlcvBar bar;
            bar.instrument.symbol = "AAPL";
            bar.date = kelvoro::core::Date{today - std::chrono::days{i}};
            // Closes stay between 150.5 and 189.5 and repeat every 40 bars: i = 252 gives 186.5, i
            // = 1 gives 163.5.
            bar.close = Decimal::from_text(std::to_string(150 + (i * 13) % 40) + ".5");
            bar.open = bar.high = bar.low = bar.close;
            context.current_bars.push_back(bar);
        }
        window->qt_window()->resize(1440, 900);
        window->show();
        window->shell().controls().tabs->setCurrentIndex(2);
        // Handles the events queued by showing the window and changing the tab here, outside the
        // timed loops.
        QApplication::processEvents();
    }
};

// The application object must exist before any widget, hence the call ahead of the static. The
// fixture is built on first use and never deleted, so the window is not destroyed during exit.
Fixture& fixture() {
    kelvoro::bench::offscreen_application();
    static Fixture* made = new Fixture();
    return *made;
}

// Every pass applies the same snapshot, so from the second one on the page replaces figures it
// already shows.
void BM_ApplyResearchSnapshot(benchmark::State& state) {
    Fixture& f = fixture();
    kelvoro::ui::ResearchPage& page = f.window->research_page();
    for (auto _ : state) {
        page._apply_research_snapshot(f.snapshot);
        // repaint paints before it returns, which keeps the painting inside the measured time;
        // update would only queue it.
        page.repaint();
    }
    state.counters["figures"] = FIGURES;
}
BENCHMARK(BM_ApplyResearchSnapshot)->Unit(benchmark::kMillisecond);

// Needs no window, so it makes its own snapshot outside the timed loop.
void BM_ResearchCsvBytes(benchmark::State& state) {
    const research::ResearchSnapshot snapshot = snapshot_of(FIGURES);
    std::size_t size = 0;
    for (auto _ : state) {
        std::string bytes = kelvoro::presentation::research_csv_bytes(snapshot);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ResearchCsvBytes)->Unit(benchmark::kMicrosecond);

// The CSV is built anew in each pass, so the time covers formatting and writing;
// BM_ResearchCsvBytes gives the formatting share. The path is fixed, so passes after the first
// write over an existing file.
void BM_ResearchCsvWrite(benchmark::State& state) {
    Fixture& f = fixture();
    const std::filesystem::path path = f.folder / "exports" / "AAPL-research.csv";
    for (auto _ : state)
        kelvoro::core::write_file_atomic(path, kelvoro::presentation::research_csv_bytes(f.snapshot),
                                         kelvoro::core::AtomicWriteOptions{.create_parent_directories = true,
                                                                           .write_hook = {},
                                                                           .temporary_name = {}});
}
BENCHMARK(BM_ResearchCsvWrite)->Unit(benchmark::kMillisecond);

} // namespace
