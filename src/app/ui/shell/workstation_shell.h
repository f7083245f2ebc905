#pragma once
// The frame every page sits in: the header (brand, symbol search box, Open, utility buttons), the
// navigation rail, the page stack with the ticker ribbon's slot above or below it, and the footer
// (market state, offline banner, data freshness, company). The stack holds one slot per page;
// the window puts each page into its slot when the page is first built.
//
// Threads: GUI thread only.
#include "app/ui/window/window_context.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QFrame;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace kelvoro::ui {

class SymbolSearchBox;

struct PageSpec {
    std::string_view title;
    std::string_view letter;
    std::string_view start_id;
};
extern const std::array<PageSpec, PAGE_COUNT> PAGES;

class WorkstationShell final : public QWidget {
public:
    struct Controls {
        SymbolSearchBox* active_symbol_input = nullptr;
        QPushButton* global_search_action = nullptr;
        std::vector<QPushButton*> header_buttons;
        QListWidget* navigation = nullptr;
        QTabWidget* tabs = nullptr;
        QVBoxLayout* root_layout = nullptr;
        QFrame* ticker_ribbon = nullptr;
        QHBoxLayout* ticker_ribbon_layout = nullptr;
        QLabel* shell_market_state_text = nullptr;
        QLabel* offline_banner = nullptr;
        QLabel* shell_freshness_text = nullptr;
        QLabel* shell_company_text = nullptr;
    };

    // `search_box` is placed in the header. The rail opens the saved page; no handler of the
    // stack is connected yet, so nothing is saved.
    WorkstationShell(SymbolSearchBox* search_box, int start_page, const std::string& ribbon_position,
                     std::function<void()> open_settings, QWidget* parent = nullptr);

    const Controls& controls() const { return _controls; }
    // The slot of page `index` in the stack.
    QWidget* page_slot(int index) const { return _slots.at(static_cast<std::size_t>(index)); }

    void _place_ticker_ribbon(const std::string& position);
    void show_market_status(const QString& text, const QString& state);
    void set_freshness(const QString& text);
    void set_company(const QString& text);
    void show_offline_banner(const QString& text);
    void hide_offline_banner();

private:
    static QIcon _navigation_icon(const QString& letter);

    Controls _controls;
    std::array<QWidget*, PAGE_COUNT> _slots{};
    // Holds the ribbon while it is hidden.
    QWidget* _ribbon_holder = nullptr;
};

} // namespace kelvoro::ui
