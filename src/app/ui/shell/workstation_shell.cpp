/*
 * Builds the frame around the pages once, in the constructor, and keeps pointers to the parts that
 * change later in _controls. The remaining public methods reach the ribbon, the labels and the
 * page stack through those pointers. PAGES drives both navigation widgets: its order gives the
 * stack its slots and the rail its rows, so one index names the same page in either. A rail click
 * moves the stack through a signal, and a stack change moves the rail back the same way. The
 * ribbon is the one part that moves after construction, and it can only be placed once the stack
 * is in the content column.
 */
#include "app/ui/shell/workstation_shell.h"

#include "app/ui/guarded.h"
#include "app/ui/shell/symbol_search_box.h"
#include "app/ui/widgets/roles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvoro::ui {

// An entry's position is its page index in the stack, the rail and _slots alike. The ids and their
// order repeat STARTUP_TAB_INDEXES in startup_options.h, so a page that is moved or added has to
// change in both tables, or a start on "research" would open another page.
const std::array<PageSpec, PAGE_COUNT> PAGES{{
    {"Market", "M", "market"},
    {"Live Trader", "L", "live-trader"},
    {"Research", "R", "research"},
    {"Watchlists", "W", "watchlists"},
    {"Scanner", "S", "scanner"},
    {"Alerts", "A", "alerts"},
    {"Notes", "N", "notes"},
    {"Exports", "E", "exports"},
    {"Settings", "\u2699", "settings"},
}};

namespace {

// The frame starts without a parent, so the caller has to put it into a layout or give it a
// parent, which then owns it. The object name is the key that style sheet rules such as
// QFrame#navigation_rail match on.
QFrame* named_frame(const char* name) {
    auto* frame = new QFrame();
    frame->setObjectName(QString::fromLatin1(name));
    return frame;
}

// The page stack's own tab bar is never shown, yet the tab widget lays its tabs out whenever it
// is measured, styled or painted: the nine titles measured in the sheet's tab fonts, which no
// other widget of the start page uses (two font engines loaded for nothing before the first
// paint). While hidden its tabs take no room; shown, they measure as any tab bar's.
class HiddenTabBar final : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    // The hidden state is read on each call and decided before the base class is asked, so no
    // title is measured while the bar is hidden.
    QSize tabSizeHint(int index) const override { return isHidden() ? QSize(0, 0) : QTabBar::tabSizeHint(index); }
    // The minimum needs the same answer as the hint above, otherwise measuring it would load the
    // tab fonts after all.
    QSize minimumTabSizeHint(int index) const override {
        return isHidden() ? QSize(0, 0) : QTabBar::minimumTabSizeHint(index);
    }
};

class PageStack final : public QTabWidget {
public:
    // QTabWidget::setTabBar is protected, which is why a subclass is needed, and it has to run
    // before the first tab is added. Doing both steps here means the bar is already replaced and
    // hidden when the shell adds its slots.
    PageStack() {
        setTabBar(new HiddenTabBar(this));
        tabBar()->hide();
    }
};

} // namespace

// The outer box stacks header, body and footer, and only the body has a stretch, so it takes all
// height the two fixed bars leave. Widgets created without a parent are adopted by the layout they
// are added to. Both search_box and open_settings are used without a test, so the caller must pass
// a real box and a callable function.
WorkstationShell::WorkstationShell(SymbolSearchBox* search_box, int start_page, const std::string& ribbon_position,
                                   std::function<void()> open_settings, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("workstation_root"));
    auto* root_box = new QVBoxLayout(this);
    root_box->setContentsMargins(0, 0, 0, 0);
    root_box->setSpacing(0);

    // Header.
    QFrame* header = named_frame("active_symbol_header");
    // The 8 pixel margins above and below leave 40 of the 56 pixels for the row, enough for the 34
    // pixel utility buttons.
    header->setFixedHeight(56);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(16, 8, 16, 8);
    header_row->setSpacing(12);
    QLabel* brand = plain_label(QStringLiteral("\u25c9  Kelvoro"));
    brand->setObjectName(QStringLiteral("brand_label"));
    // A fixed brand width keeps the search field's start independent of the font: 16 margin + 300
    // + 12 spacing puts the search mark at 328 pixels.
    brand->setFixedWidth(300);
    brand->setToolTip(plain_tooltip(QStringLiteral("Kelvoro by Pellowan")));
    header_row->addWidget(brand);
    QLabel* search_mark = plain_label(QStringLiteral("\u2315"));
    search_mark->setObjectName(QStringLiteral("search_mark"));
    header_row->addWidget(search_mark);
    _controls.active_symbol_input = search_box;
    // Stretch 1 gives the search box the row's spare width ahead of the zero-stretch spacer that
    // follows the Open button.
    header_row->addWidget(search_box, 1);
    _controls.global_search_action = new QPushButton(QStringLiteral("Open"));
    _controls.global_search_action->setObjectName(QStringLiteral("global_search_action"));
    // The sheets colour this button through QPushButton[primary="true"]. Setting the property
    // before the button is first styled means no restyling is needed.
    _controls.global_search_action->setProperty("primary", true);
    header_row->addWidget(_controls.global_search_action);
    // The search box is also the connection's context object, so the connection ends with it and
    // the captured pointer is not used after its destruction.
    connect(_controls.global_search_action, &QPushButton::clicked, search_box,
            guarded("global_search.open", [search_box](bool) { search_box->_on_global_symbol_submitted(); }));
    header_row->addStretch();
    // Settings has to stay last in this list, because the connection after the loop picks its
    // button with back().
    for (const auto& [glyph, tip] : std::initializer_list<std::pair<const char*, const char*>>{
             {"\u25cb", "Notifications"}, {"?", "Help"}, {"\u2699", "Settings"}}) {
        auto* utility = new QPushButton(QString::fromUtf8(glyph));
        utility->setObjectName(QStringLiteral("header_utility"));
        utility->setFixedSize(34, 34);
        utility->setToolTip(plain_tooltip(QString::fromUtf8(tip)));
        header_row->addWidget(utility);
        _controls.header_buttons.push_back(utility);
    }
    // The callback is moved into the handler, so open_settings is empty from here on and must not
    // be used further down.
    connect(_controls.header_buttons.back(), &QPushButton::clicked, this,
            guarded("header.settings", [open = std::move(open_settings)](bool) { open(); }));
    root_box->addWidget(header);

    // Rail and content column.
    auto* body = new QWidget();
    auto* body_row = new QHBoxLayout(body);
    body_row->setContentsMargins(0, 0, 0, 0);
    body_row->setSpacing(0);
    QFrame* rail = named_frame("navigation_rail");
    rail->setFixedWidth(140);
    auto* rail_box = new QVBoxLayout(rail);
    rail_box->setContentsMargins(8, 10, 8, 10);
    rail_box->setSpacing(6);
    auto* navigation = new QListWidget();
    _controls.navigation = navigation;
    navigation->setObjectName(QStringLiteral("primary_navigation"));
    // This matches the 28 by 28 pixmap drawn by _navigation_icon, so the icons are shown without
    // scaling.
    navigation->setIconSize(QSize(28, 28));
    navigation->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rail is narrow by design; a title a few pixels too wide for a fallback font is better
    // cut at the edge than replaced by an ellipsis.
    navigation->setTextElideMode(Qt::ElideNone);
    rail_box->addWidget(navigation, 1);
    QLabel* rail_footer = plain_label(QStringLiteral("\u00ab  Collapse"));
    rail_footer->setObjectName(QStringLiteral("rail_footer"));
    rail_box->addWidget(rail_footer);
    body_row->addWidget(rail);
    auto* content = new QWidget();
    // Despite its name this is the layout of the content column beside the rail, not the shell's
    // outermost box. The page stack and the visible ribbon are its items.
    _controls.root_layout = new QVBoxLayout(content);
    _controls.root_layout->setContentsMargins(0, 0, 0, 0);
    _controls.root_layout->setSpacing(0);
    body_row->addWidget(content, 1);
    root_box->addWidget(body, 1);

    // Ribbon.
    _ribbon_holder = new QWidget(this);
    _ribbon_holder->hide();
    // The ribbon has no parent until _place_ticker_ribbon puts it into the content column or the
    // holder.
    _controls.ticker_ribbon = named_frame("ticker_ribbon");
    _controls.ticker_ribbon->setFixedHeight(44);
    _controls.ticker_ribbon_layout = new QHBoxLayout(_controls.ticker_ribbon);
    _controls.ticker_ribbon_layout->setContentsMargins(10, 3, 10, 3);
    _controls.ticker_ribbon_layout->setSpacing(2);

    // Page stack with its own tab bar hidden: the rail is the only visible navigation. Each
    // slot takes its page when the page is built.
    QTabWidget* tabs = new PageStack();
    _controls.tabs = tabs;
    // The slots are added before any signal is connected, so the currentChanged that the first tab
    // triggers reaches no handler of the shell.
    for (std::size_t i = 0; i < PAGE_COUNT; ++i) {
        auto* slot = new QWidget();
        slot->setObjectName(QStringLiteral("page_slot"));
        auto* slot_box = new QVBoxLayout(slot);
        slot_box->setContentsMargins(0, 0, 0, 0);
        slot_box->setSpacing(0);
        _slots[i] = slot;
        tabs->addTab(slot, qs(PAGES[i].title));
    }
    for (const PageSpec& page : PAGES)
        navigation->addItem(new QListWidgetItem(_navigation_icon(qs(page.letter)), qs(page.title)));

    // Rail and stack follow each other both ways.
    connect(navigation, &QListWidget::currentRowChanged, this, guarded("rail.row", [tabs](int row) {
                if (row >= 0 && row < tabs->count() && tabs->currentIndex() != row)
                    tabs->setCurrentIndex(row);
            }));
    connect(tabs, &QTabWidget::currentChanged, this, guarded("tabs.rail", [navigation](int index) {
                if (index >= 0 && navigation->currentRow() != index)
                    navigation->setCurrentRow(index);
            }));
    // This comes after both connections so that the stack follows the rail to the start page. An
    // index outside the table is pulled to the nearest page: with nine pages, -3 opens 0 and 42
    // opens 8.
    navigation->setCurrentRow(std::clamp(start_page, 0, PAGE_COUNT - 1));

    // The stack must be in the column before the ribbon is placed, because its position there
    // decides where the ribbon goes. Without it indexOf would give -1 and the ribbon would simply
    // be appended.
    _controls.root_layout->addWidget(tabs, 1);
    _place_ticker_ribbon(ribbon_position);

    // Footer.
    QFrame* footer = named_frame("status_footer");
    footer->setFixedHeight(58);
    auto* footer_row = new QHBoxLayout(footer);
    footer_row->setContentsMargins(22, 5, 22, 5);
    _controls.shell_market_state_text = plain_label(QStringLiteral("MARKET CLOSED"));
    _controls.shell_market_state_text->setObjectName(QStringLiteral("market_state"));
    // The role goes through the same call as in show_market_status, so the starting text is
    // coloured by the sheet's marketState rules from the first paint.
    set_role(_controls.shell_market_state_text, "marketState", market_state_role(QStringLiteral("CLOSED")));
    footer_row->addWidget(_controls.shell_market_state_text);
    footer_row->addWidget(plain_label(QStringLiteral("\u2022")));
    _controls.offline_banner = plain_label(QString());
    _controls.offline_banner->setObjectName(QStringLiteral("offline_banner"));
    // A hidden widget takes no room in the row, so the freshness text closes up to the bullet
    // until show_offline_banner is called.
    _controls.offline_banner->hide();
    footer_row->addWidget(_controls.offline_banner);
    _controls.shell_freshness_text = plain_label(QStringLiteral("DATA READY \u2022 provider state pending"));
    // The stretch gives this label the spare width and so pushes the company text to the right
    // edge.
    footer_row->addWidget(_controls.shell_freshness_text, 1);
    _controls.shell_company_text = plain_label(QStringLiteral("Market intelligence workstation"));
    footer_row->addWidget(_controls.shell_company_text);
    root_box->addWidget(footer);
}

// Can be called again at any time after construction to move the ribbon. "hidden" parks it and
// "bottom" puts it below the stack; any other text puts it above.
void WorkstationShell::_place_ticker_ribbon(const std::string& position) {
    QFrame* ribbon = _controls.ticker_ribbon;
    // Taking the ribbon out first makes the stack's index count without it. With the ribbon at 0
    // and the stack at 1, a move to the bottom finds the stack at 0 and inserts at 1. On the first
    // call the ribbon is in no layout and this does nothing.
    _controls.root_layout->removeWidget(ribbon);
    if (position == "hidden") {
        ribbon->setParent(_ribbon_holder);
        ribbon->hide();
        return;
    }
    const int stack_index = _controls.root_layout->indexOf(_controls.tabs);
    _controls.root_layout->insertWidget(position == "bottom" ? stack_index + 1 : stack_index, ribbon);
    // A ribbon that comes back from the holder was hidden explicitly, and inserting it into a
    // layout does not undo that.
    ribbon->show();
}

// The two arguments are independent: text is displayed as given, while state only selects the role
// that colours it.
void WorkstationShell::show_market_status(const QString& text, const QString& state) {
    set_plain_text(_controls.shell_market_state_text, text);
    set_role(_controls.shell_market_state_text, "marketState", market_state_role(state));
}

void WorkstationShell::set_freshness(const QString& text) { set_plain_text(_controls.shell_freshness_text, text); }

void WorkstationShell::set_company(const QString& text) { set_plain_text(_controls.shell_company_text, text); }

void WorkstationShell::show_offline_banner(const QString& text) {
    set_plain_text(_controls.offline_banner, text);
    _controls.offline_banner->show();
}

// The old text stays in the label, which does no harm to the next showing because
// show_offline_banner sets the text before it shows the label.
void WorkstationShell::hide_offline_banner() { _controls.offline_banner->hide(); }

// Draws the letter on a rounded tile. The colours are fixed here rather than taken from a style
// sheet, so the icons look the same in the dark and the light theme.
QIcon WorkstationShell::_navigation_icon(const QString& letter) {
    QPixmap pixmap(28, 28);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // If painting could not start on the pixmap, the rail item gets an empty icon and still shows
    // its title.
    if (!painter.isActive())
        return QIcon();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The one pixel inset leaves room for the outline: a pen of width 1 is centred on the edge, so
    // it covers 0.5 to 27.5 of the 28 pixels and is not clipped.
    path.addRoundedRect(QRectF(1, 1, 26, 26), 6, 6);
    painter.fillPath(path, QColor(QStringLiteral("#10243a")));
    painter.setPen(QPen(QColor(QStringLiteral("#29445f")), 1));
    painter.drawPath(path);
    painter.setPen(QPen(QColor(QStringLiteral("#9ec5ff")), 1.5));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(8);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 28, 28), Qt::AlignCenter, letter);
    // Painting is ended before the pixmap is handed to the icon, so no painter is still open on it
    // while it is copied.
    painter.end();
    return QIcon(pixmap);
}

} // namespace kelvoro::ui
