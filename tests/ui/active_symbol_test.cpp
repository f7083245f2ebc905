// Making a symbol active from the window: which texts carry an identity, the destination page,
// and a refused symbol that changes nothing.
#include "app/ui/window/kelvoro_window.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QTabWidget>

namespace kelvoro::ui {
namespace {

TEST(SetActiveSymbol, PlainSourcesCarryNoIdentityAndTheDestinationFollowsTheChange) {
    uitest::WindowHarness harness;
    auto options = harness.options();
    options.auto_refresh = false;
    auto window = harness.build(std::move(options));

    const auto state = window->set_active_symbol("msft", "watchlist", 3);
    EXPECT_EQ(state.symbol, "MSFT");
    EXPECT_EQ(state.asset_class, "unknown");
    EXPECT_FALSE(state.instrument_id.has_value());
    EXPECT_EQ(window->shell().controls().tabs->currentIndex(), 3);
    EXPECT_EQ(window->current_symbol(), "MSFT");

    // A search text the local store cannot resolve falls back to the plain symbol.
    const auto searched = window->set_active_symbol("ZZZQ", "market-search");
    EXPECT_EQ(searched.symbol, "ZZZQ");
    EXPECT_FALSE(searched.instrument_id.has_value());
    EXPECT_EQ(window->shell().controls().tabs->currentIndex(), 3);

    // A refused symbol throws before anything changes, the page included.
    EXPECT_THROW(window->set_active_symbol("BAD SYMBOL!", "watchlist", 5), std::exception);
    EXPECT_EQ(window->current_symbol(), "ZZZQ");
    EXPECT_EQ(window->shell().controls().tabs->currentIndex(), 3);
}

} // namespace
} // namespace kelvoro::ui
