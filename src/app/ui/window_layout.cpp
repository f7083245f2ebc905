// The frame every page sits in: header, rail, ribbon slot, page stack and footer; the layout
// helpers every page builder uses; the wiring of the shared controls, shortcuts and completer.
#include "app/ui/guarded.h"
#include "app/ui/main_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStringListModel>
#include <QTabBar>
#include <QTableWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvoro::ui {

namespace {

// The object name is what the style sheets can select the frame by. The frame has no parent until
// a layout or a caller takes it.
QFrame* named_frame(const char* name) {
    auto* frame = new QFrame();
    frame->setObjectName(QString::fromLatin1(name));
    return frame;
}

} // namespace

// Builds the whole frame and returns it without a parent, for the caller to place. The settings,
// active_symbol_input and the two footer labels shell_freshness_text and shell_company_text must
// exist beforehand, since they are only placed here. The numbered steps depend on each other:
// pages come before rail items, the coupling before the saved page is selected, and the stack
// before the ribbon.
QWidget* KelvoroWindow::_build_root_ui() {
    // 1. Root.
    auto* root = new QWidget();
    root->setObjectName(QStringLiteral("workstation_root"));
    auto* root_box = new QVBoxLayout(root);
    root_box->setContentsMargins(0, 0, 0, 0);
    root_box->setSpacing(0);

    // 2. Header.
    QFrame* header = named_frame("active_symbol_header");
    // The margins of 8 above and below leave 40 pixels, enough for the 34-pixel utility buttons.
    header->setFixedHeight(56);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(16, 8, 16, 8);
    header_row->setSpacing(12);
    QLabel* brand = plain_label(QStringLiteral("\u25c9  Kelvoro"));
    brand->setObjectName(QStringLiteral("brand_label"));
    brand->setFixedWidth(300);
    brand->setToolTip(plain_tooltip(QStringLiteral("Kelvoro by Pellowan")));
    header_row->addWidget(brand);
    QLabel* search_mark = plain_label(QStringLiteral("\u2315"));
    search_mark->setObjectName(QStringLiteral("search_mark"));
    header_row->addWidget(search_mark);
    active_symbol_input->setPlaceholderText(QStringLiteral("Search symbols or companies..."));
    active_symbol_input->setObjectName(QStringLiteral("global_symbol_search"));
    active_symbol_input->setMaximumWidth(720);
    // The field takes the spare width of the header but stops growing at its maximum of 720
    // pixels.
    header_row->addWidget(active_symbol_input, 1);
    global_search_action = new QPushButton(QStringLiteral("Open"));
    global_search_action->setObjectName(QStringLiteral("global_search_action"));
    global_search_action->setProperty("primary", true);
    header_row->addWidget(global_search_action);
    // The button and the Return key lead to the same handler, so both ways of submitting behave
    // alike.
    connect(global_search_action, &QPushButton::clicked, this,
            guarded("global_search.open", [this](bool) { _on_global_symbol_submitted(); }));
    connect(active_symbol_input, &QLineEdit::returnPressed, this,
            guarded("global_search.return", [this] { _on_global_symbol_submitted(); }));
    header_row->addStretch();
    // The order matters: Settings has to stay last, because the connection below reaches it
    // through _header_buttons.back().
    for (const auto& [glyph, tip] : std::initializer_list<std::pair<const char*, const char*>>{
             {"\u25cb", "Notifications"}, {"?", "Help"}, {"\u2699", "Settings"}}) {
        auto* utility = new QPushButton(QString::fromUtf8(glyph));
        utility->setObjectName(QStringLiteral("header_utility"));
        utility->setFixedSize(34, 34);
        utility->setToolTip(plain_tooltip(QString::fromUtf8(tip)));
        header_row->addWidget(utility);
        _header_buttons.push_back(utility);
    }
    // 8 is the position of the Settings page in BUILDERS; it must change along with the page
    // order.
    connect(_header_buttons.back(), &QPushButton::clicked, this,
            guarded("header.settings", [this](bool) { _show_page(8); }));
    root_box->addWidget(header);

    // 3. Shell: rail and content column.
    auto* shell = new QWidget();
    auto* shell_row = new QHBoxLayout(shell);
    shell_row->setContentsMargins(0, 0, 0, 0);
    shell_row->setSpacing(0);
    QFrame* rail = named_frame("navigation_rail");
    // With margins of 8 on both sides, 124 pixels remain for the list.
    rail->setFixedWidth(140);
    auto* rail_box = new QVBoxLayout(rail);
    rail_box->setContentsMargins(8, 10, 8, 10);
    rail_box->setSpacing(6);
    navigation = new QListWidget();
    navigation->setObjectName(QStringLiteral("primary_navigation"));
    navigation->setIconSize(QSize(28, 28));
    navigation->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rail is narrow by design; a title a few pixels too wide for a fallback font is better
    // cut at the edge than replaced by an ellipsis.
    navigation->setTextElideMode(Qt::ElideNone);
    rail_box->addWidget(navigation, 1);
    QLabel* rail_footer = plain_label(QStringLiteral("\u00ab  Collapse"));
    rail_footer->setObjectName(QStringLiteral("rail_footer"));
    rail_box->addWidget(rail_footer);
    shell_row->addWidget(rail);
    auto* content = new QWidget();
    // Despite its name this is the layout of the content column beside the rail, not of root. It
    // holds the page stack and, unless hidden, the ribbon, and _place_ticker_ribbon works on it
    // later.
    root_layout = new QVBoxLayout(content);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->setSpacing(0);
    shell_row->addWidget(content, 1);
    root_box->addWidget(shell, 1);

    // 4. Ribbon.
    ticker_ribbon = named_frame("ticker_ribbon");
    // Margins of 3 above and below leave 38 pixels for the ribbon's content.
    ticker_ribbon->setFixedHeight(44);
    ticker_ribbon_layout = new QHBoxLayout(ticker_ribbon);
    ticker_ribbon_layout->setContentsMargins(10, 3, 10, 3);
    ticker_ribbon_layout->setSpacing(2);

    // 5. Page stack with its own tab bar hidden: the rail is the only visible navigation.
    tabs = new QTabWidget();
    tabs->tabBar()->hide();
    using Builder = QWidget* (KelvoroWindow::*)();
    // BUILDERS, fields and PAGES are read with the same index, so a page must have the same
    // position in all three. That position is also the rail row, the tab index, the shortcut
    // number less one and the saved last_page.
    static constexpr std::array<Builder, PAGE_COUNT> BUILDERS{
        &KelvoroWindow::_build_market_tab_r4,   &KelvoroWindow::_build_live_trader_tab_r4,
        &KelvoroWindow::_build_research_tab,    &KelvoroWindow::_build_watchlist_tab_r4,
        &KelvoroWindow::_build_scanner_tab,     &KelvoroWindow::_build_alert_tab_r4,
        &KelvoroWindow::_build_notes_tab_r4,    &KelvoroWindow::_build_exports_tab_r4,
        &KelvoroWindow::_build_settings_tab_r4,
    };
    // Addresses of the members, so that the loop can store each finished page in its own field.
    std::array<QWidget**, PAGE_COUNT> fields{&market_tab, &live_trader_tab, &research_tab,
                                             &watchlists_tab, &scanner_tab, &alerts_tab,
                                             &notes_tab, &exports_tab, &settings_tab};
    for (std::size_t i = 0; i < PAGE_COUNT; ++i) {
        // A page's field is set only after its builder returns. A builder can therefore rely on
        // the fields of the pages before it, but not on its own or on later ones.
        QWidget* page = (this->*BUILDERS[i])();
        *fields[i] = page;
        tabs->addTab(page, qs(PAGES[i].title));
    }

    // 6. Rail items.
    for (const PageSpec& page : PAGES)
        navigation->addItem(new QListWidgetItem(_navigation_icon(qs(page.letter)), qs(page.title)));

    // 7. Coupling, both ways.
    connect(navigation, &QListWidget::currentRowChanged, this, guarded("rail.row", [this](int row) {
                // The comparison ends the loop between the two handlers. Selecting row 3 sets tab
                // 3, the tab handler then finds the rail already on row 3 and does nothing. The
                // range check also drops row -1, which the list reports when no row is current.
                if (row >= 0 && row < tabs->count() && tabs->currentIndex() != row)
                    tabs->setCurrentIndex(row);
            }));
    // The other direction: a page opened by a shortcut, the header or other code moves the rail's
    // highlight along.
    connect(tabs, &QTabWidget::currentChanged, this, guarded("tabs.rail", [this](int index) {
                if (index >= 0 && navigation->currentRow() != index)
                    navigation->setCurrentRow(index);
            }));

    // 8. Last page, clamped; no page handler is connected yet, so nothing is saved.
    const std::int64_t saved_page = app->settings()->last_page;
    // A saved value of 42 selects the last page and -3 the first. Selecting the rail row is
    // enough, since the coupling above switches the tab. The clamp is done in 64 bits, so a huge
    // stored number is limited before it is narrowed to int.
    navigation->setCurrentRow(static_cast<int>(std::clamp<std::int64_t>(saved_page, 0, PAGE_COUNT - 1)));

    // 9 and 11. Ribbon placement and stack.
    root_layout->addWidget(tabs, 1);
    // Has to follow the line that adds tabs, because the ribbon's place is worked out from the
    // index of tabs in the layout.
    _place_ticker_ribbon(app->settings()->ticker_position);

    // 10. Footer.
    QFrame* footer = named_frame("status_footer");
    // Margins of 5 above and below leave 48 pixels for the labels.
    footer->setFixedHeight(58);
    auto* footer_row = new QHBoxLayout(footer);
    footer_row->setContentsMargins(22, 5, 22, 5);
    // A starting text until the first market status is shown.
    shell_market_state_text = plain_label(QStringLiteral("MARKET CLOSED"));
    _style_market_status(shell_market_state_text, QStringLiteral("CLOSED"));
    footer_row->addWidget(shell_market_state_text);
    footer_row->addWidget(plain_label(QStringLiteral("\u2022")));
    offline_banner = plain_label(QString());
    offline_banner->setObjectName(QStringLiteral("offline_banner"));
    // Takes no room in the footer while hidden.
    offline_banner->hide();
    footer_row->addWidget(offline_banner);
    // The stretch gives this text the spare width and pushes the company text to the right edge.
    footer_row->addWidget(shell_freshness_text, 1);
    footer_row->addWidget(shell_company_text);
    root_box->addWidget(footer);
    return root;
}

// Can be called again at any time to move the ribbon. Every value other than "hidden" and "bottom"
// puts it above the pages.
void KelvoroWindow::_place_ticker_ribbon(const std::string& position) {
    // Taken out first so that the index of tabs below is counted without the ribbon. On the first
    // call the ribbon is not in the layout yet and this does nothing.
    root_layout->removeWidget(ticker_ribbon);
    if (position == "hidden") {
        // Leaving the layout does not change the parent, so the ribbon is moved to the _unplaced
        // holder and stays alive there for a later return.
        ticker_ribbon->setParent(_unplaced);
        ticker_ribbon->hide();
        return;
    }
    // With tabs alone in the layout this is 0: "bottom" inserts at 1, below the pages, and the
    // other positions at 0, which pushes the pages down.
    const int stack_index = root_layout->indexOf(tabs);
    root_layout->insertWidget(position == "bottom" ? stack_index + 1 : stack_index, ticker_ribbon);
    // Needed after "hidden", because an explicit hide() outlasts the move back into a layout.
    ticker_ribbon->show();
}

// Returns the card and its inner layout: the caller fills the layout and places the frame, which
// has no parent yet. Children added to the layout come below the title.
std::pair<QFrame*, QVBoxLayout*> KelvoroWindow::_card(const QString& title, const QString& subtitle) {
    auto* frame = new QFrame();
    frame->setProperty("dashboardCard", true);
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(11, 9, 11, 9);
    box->setSpacing(6);
    QLabel* title_label = plain_label(title.toUpper());
    title_label->setObjectName(QStringLiteral("card_title"));
    box->addWidget(title_label);
    // An empty subtitle gets no label, so it leaves no blank line and no extra spacing in the
    // card.
    if (!subtitle.isEmpty()) {
        QLabel* subtitle_label = plain_label(subtitle);
        subtitle_label->setObjectName(QStringLiteral("card_subtitle"));
        subtitle_label->setWordWrap(true);
        box->addWidget(subtitle_label);
    }
    return {frame, box};
}

// Unlike _card it keeps the title's case, adds the subtitle label even for an empty text and hands
// back the frame alone, since nothing more is meant to go inside.
QFrame* KelvoroWindow::_surface_heading(const QString& title, const QString& subtitle) {
    QFrame* frame = named_frame("surface_heading");
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(2, 2, 2, 5);
    QLabel* title_label = plain_label(title);
    title_label->setObjectName(QStringLiteral("surface_title"));
    box->addWidget(title_label);
    QLabel* subtitle_label = plain_label(subtitle);
    subtitle_label->setObjectName(QStringLiteral("surface_subtitle"));
    subtitle_label->setWordWrap(true);
    box->addWidget(subtitle_label);
    return frame;
}

void KelvoroWindow::_configure_table(QTableWidget* table, int rows) {
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->verticalHeader()->setVisible(false);
    // Reserves 28 pixels for each expected row, but at least 150: 4 rows would need 112 and get
    // 150, 10 rows get 280. This only sets the height; no rows are created.
    table->setMinimumHeight(std::max(150, rows * 28));
    // The columns share the full width evenly, which also means that the user cannot drag them to
    // another size.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

// The scroll area takes ownership of the widget; the caller places the returned area instead of
// the widget itself.
QScrollArea* KelvoroWindow::_scrollable(QWidget* widget) {
    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("surface_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the widget follow the width of the viewport. Without it the page would keep its own
    // size, and with the horizontal bar switched off anything beyond the edge could not be
    // reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(widget);
    return scroll;
}

// The widgets become children of the new row and appear in the order given.
QWidget* KelvoroWindow::_hbox(const std::vector<QWidget*>& widgets) {
    auto* row = new QWidget();
    // A layout-only container: the sheets keep it transparent so it takes its card's colour.
    row->setObjectName(QStringLiteral("surface_row"));
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    for (QWidget* widget : widgets)
        box->addWidget(widget);
    // Takes up the spare width at the end, so the widgets stay together on the left.
    box->addStretch();
    return row;
}

// Draws a rounded tile with the letter in its middle, at the 28 by 28 size the rail uses for its
// icons.
QIcon KelvoroWindow::_navigation_icon(const QString& letter) {
    QPixmap pixmap(28, 28);
    // A new pixmap has undefined content, so it is cleared before the corners outside the tile can
    // show it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Without a working painter the rail item gets an empty icon and keeps its title.
    if (!painter.isActive())
        return QIcon();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by one pixel on each side, from 1 to 27, so that the outline drawn along the edge is
    // not cut off by the pixmap.
    path.addRoundedRect(QRectF(1, 1, 26, 26), 6, 6);
    painter.fillPath(path, QColor(QStringLiteral("#10243a")));
    painter.setPen(QPen(QColor(QStringLiteral("#29445f")), 1));
    painter.drawPath(path);
    // Text is drawn in the pen's colour, so the outline pen has to be replaced before drawText.
    painter.setPen(QPen(QColor(QStringLiteral("#9ec5ff")), 1.5));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(8);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 28, 28), Qt::AlignCenter, letter);
    // The painter must let go of the pixmap before the icon is made from it.
    painter.end();
    return QIcon(pixmap);
}

// Ignores an index outside the stack. Switching the tab is enough, as the coupling from
// _build_root_ui moves the rail.
void KelvoroWindow::_show_page(int index) {
    if (index >= 0 && index < tabs->count())
        tabs->setCurrentIndex(index);
}

// Sets up the completer with the stored recent symbols, which are what it offers before the first
// keystroke. active_symbol_input and recent_symbols must exist by then.
void KelvoroWindow::_configure_recent_symbol_search() {
    const std::vector<std::string> recent = recent_symbols->values();
    QStringList texts;
    for (const std::string& symbol : recent) {
        texts << qs(symbol);
        // A recent symbol is shown as itself, so it maps to itself. The entry lets a chosen text
        // be looked up the same way whatever kind of suggestion it came from.
        _search_display_to_instrument[qs(symbol)] = qs(symbol);
    }
    // The window is the parent of the model and the completer, so both live as long as it does and
    // not just as long as the input field.
    _recent_symbol_model = new QStringListModel(texts, _qt_window.get());
    _recent_symbol_completer = new QCompleter(_recent_symbol_model, _qt_window.get());
    _recent_symbol_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Every entry is offered whatever the prefix: the list is refilled per keystroke.
    _recent_symbol_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    active_symbol_input->setCompleter(_recent_symbol_completer);
    // textEdited: only what the user types, never text the program sets.
    connect(active_symbol_input, &QLineEdit::textEdited, this,
            guarded("search.edited", [this](const QString& text) { _on_symbol_search_edited(text); }));
    // One signal for a mouse click and the keyboard alike.
    connect(_recent_symbol_completer, qOverload<const QString&>(&QCompleter::activated), this,
            guarded("search.activated", [this](const QString& text) { _activate_search_display(text); }));
}

// Connects the shared controls to their handlers. It has to run after _build_root_ui has created
// tabs and once the controls exist, because connecting a null sender only gives a warning and
// leaves the control dead.
void KelvoroWindow::_wire_events() {
    // currentIndexChanged also fires when the program changes a combo, so one filled or preset
    // after this point runs its handler. The handler pointer is captured by value, as it is a
    // parameter that is gone when the signal arrives.
    auto index_handler = [this](QComboBox* combo, const char* where, void (KelvoroWindow::*handler)(int)) {
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                guarded(where, [this, handler](int index) { (this->*handler)(index); }));
    };
    // clicked passes a checked flag that the handlers do not take; the lambda drops it.
    auto click_handler = [this](QPushButton* target, const char* where, void (KelvoroWindow::*handler)()) {
        connect(target, &QPushButton::clicked, this, guarded(where, [this, handler](bool) { (this->*handler)(); }));
    };
    index_handler(provider_combo, "provider_combo", &KelvoroWindow::_on_provider_mode_changed);
    click_handler(data_providers_btn, "data_providers", &KelvoroWindow::_open_data_providers);
    click_handler(update_company_database_btn, "update_company_database", &KelvoroWindow::_on_update_company_database);
    click_handler(refresh_company_logos_btn, "refresh_company_logos", &KelvoroWindow::_on_refresh_company_logos);
    index_handler(company_update_schedule_combo, "company_schedule", &KelvoroWindow::_on_company_schedule_changed);
    // Shares its handler with the company schedule above, and the index passed on does not say
    // which of the two combos changed.
    index_handler(logo_refresh_schedule_combo, "logo_schedule", &KelvoroWindow::_on_company_schedule_changed);
    click_handler(check_local_database_btn, "check_local_database", &KelvoroWindow::_on_check_local_database);
    click_handler(export_preferences_btn, "export_preferences", &KelvoroWindow::_on_export_preferences);
    click_handler(import_preferences_btn, "import_preferences", &KelvoroWindow::_on_import_preferences);
    click_handler(clear_recent_symbols_btn, "clear_recent_symbols", &KelvoroWindow::_on_clear_recent_symbols);
    // Uses the text and not the index, because _apply_theme takes the preference as text.
    connect(theme_combo, &QComboBox::currentTextChanged, this,
            guarded("theme_combo", [this](const QString& text) { _apply_theme(text); }));
    click_handler(provider_details_btn, "provider_details", &KelvoroWindow::_toggle_provider_details);
    index_handler(refresh_interval_combo, "refresh_interval", &KelvoroWindow::_on_refresh_interval_changed);
    index_handler(ticker_position_combo, "ticker_position", &KelvoroWindow::_on_ticker_position_changed);
    index_handler(live_candle_interval, "live_candle_interval", &KelvoroWindow::_on_live_candle_interval_changed);
    index_handler(research_period_combo, "research_period", &KelvoroWindow::_on_research_period_changed);
    // A second connection to the same signal as the rail coupling. It is made here and not in
    // _build_root_ui, so that selecting the saved page at the start does not write the setting
    // back.
    connect(tabs, &QTabWidget::currentChanged, this,
            guarded("surface_changed", [this](int index) { _on_surface_changed(index); }));
}

// The shortcuts belong to the window and work from every page, whichever control has the focus,
// while the window is active.
void KelvoroWindow::_configure_shortcuts() {
    auto add = [this](const QKeySequence& keys, const char* where, std::function<void()> action) {
        auto* shortcut = new QShortcut(keys, _qt_window.get());
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, guarded(where, std::move(action)));
        _shortcuts.emplace_back(shortcut);
    };
    add(QKeySequence(QStringLiteral("Ctrl+K")), "shortcut.search", [this] { _focus_symbol_search(); });
    add(QKeySequence(QStringLiteral("Ctrl+R")), "shortcut.refresh", [this] { _on_refresh(); });
    // Keys count from 1 and pages from 0: Ctrl+1 opens page 0 and Ctrl+9 page 8. page is captured
    // by value, since a reference to the loop variable would be dangling by the time a key is
    // pressed.
    for (int page = 0; page < PAGE_COUNT; ++page)
        add(QKeySequence(QStringLiteral("Ctrl+%1").arg(page + 1)), "shortcut.page", [this, page] { _show_page(page); });
}

// Runs on every change of page, whether it came from the rail, a shortcut or the header.
void KelvoroWindow::_on_surface_changed(int index) {
    // Saved first and on its own: a failing save must not keep the page from loading.
    run_guarded("surface_changed.save", [&] {
        // QTabWidget reports -1 when it has no current page; that is stored as 0, so last_page
        // never becomes negative here.
        _replace_settings([index](configuration::AppSettings& s) { s.last_page = std::max(0, index); });
    });
    // Loading research when its page becomes visible comes with the Research page.
}

} // namespace kelvoro::ui
