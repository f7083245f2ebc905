/*
 * Holds two complete style sheets as raw text and hands out one of them by a flag. Rules find
 * their widgets by class, by object name such as navigation_rail, or by a property such as
 * marketState, so these strings are a contract with the code that sets them: a name changed on one
 * side alone drops the styling without an error. Where two rules weigh the same, the later one
 * wins, so their order matters. A rule with a property outweighs the same rule without it, which
 * is why the tone colours of hero_change hold although its plain rule comes later.
 */
#include "app/ui/stylesheets.h"

namespace kelvoro::ui {

namespace {

// Qt 6.4's style-sheet parser takes numeric font weights as given (750 and 800 included) and
// fractional point sizes; the style tests probe both.
// The spin boxes' buttons and arrows come from the library's own images: once a spin box is
// styled, the platform style's arrows shrink to dark slivers nobody can read or hit. The symbol
// avatar is a tile, so a ticker monogram reads as the placeholder of a logo, not as a stray word.
// The two sheets differ in colours only: every font size, padding, margin and border width is the
// same in both, so a page laid out to fit the smallest window in one theme fits in the other.
// Each text colour reads at 4.5:1 or more against the background it is drawn on; a disabled
// control's greyed text at 3:1 or more, well below its enabled form, on a flatter surface.
// The disabled rules come last in each sheet: they outrank the hover, checked and role rules of
// equal weight.
// Selectors open their list as a plain list under the field (combobox-popup: 0): the menu-style
// pop-up pads the list with bands the sheet cannot colour. The search box's completion list is a
// window of its own that no sheet of the window reaches: the box gives it the sheet itself.
const char* const DARK_SHEET = R"css(
QMainWindow, QWidget { background: #07121f; color: #d8e4f3; font-family: "Segoe UI", "Segoe UI Symbol", Arial, "DejaVu Sans Condensed"; font-size: 9pt; }
QLabel { background: transparent; }
QWidget#surface_row { background: transparent; }
QWidget#workstation_root { background: #07121f; }
QFrame#navigation_rail { background: #071522; border: none; border-right: 1px solid #1a2e42; }
QLabel#brand_label { color: #f8fbff; font-size: 16pt; font-weight: 800; padding: 2px; }
QLabel#rail_footer { color: #6f8298; padding: 9px; border: none; border-top: 1px solid #1b3046; }
QListWidget#primary_navigation { background: transparent; border: none; outline: none; }
QListWidget#primary_navigation::item { color: #a9b9cb; padding: 11px 8px; margin: 2px 0px; border: none; border-radius: 7px; }
QListWidget#primary_navigation::item:hover { background: #0d2036; color: #edf5ff; }
QListWidget#primary_navigation::item:selected { background: #123b78; border-left: 3px solid #3b82f6; color: #ffffff; font-weight: 700; }
QFrame#active_symbol_header { background: #06101b; border: none; border-bottom: 1px solid #1e3348; border-radius: 0px; }
QLineEdit#global_symbol_search { background: #0b1928; border: 1px solid #1f354b; border-radius: 7px; padding: 7px 12px; font-size: 9.5pt; }
QLabel#search_mark { color: #68a0ff; font-size: 18pt; }
QPushButton#header_utility { background: #0b1928; color: #d8e4f3; border: 1px solid #29435e; border-radius: 7px; font-size: 13pt; padding: 2px; }
QPushButton#header_utility:hover { background: #12243a; border-color: #3b82f6; }
QFrame#status_footer { background: #081524; border: none; border-top: 1px solid #1b3046; }
QLabel#offline_banner { color: #fbbf24; font-weight: 700; padding: 2px 8px; }
QLabel#notes_file_notice { color: #fbbf24; font-weight: 600; padding: 2px 2px; }
QScrollArea#surface_scroll, QScrollArea#surface_scroll > QWidget > QWidget { background: transparent; border: none; }
QFrame#ticker_ribbon { background: #091625; border: none; border-bottom: 1px solid #1b3046; border-radius: 0px; }
QFrame#ticker_ribbon QPushButton { background: transparent; border: 1px solid transparent; border-radius: 5px; padding: 4px 2px; color: #a9b9ca; font-size: 7.3pt; }
QFrame#ticker_ribbon QPushButton:checked { background: #102a4d; border-color: #2f7df4; color: #ffffff; }
QLabel#ticker_identity { color: #a9b9ca; font-weight: 700; }
QLabel#ticker_value { color: #b8c7d9; }
QLabel#ticker_value[tickerDirection="up"] { color: #38c47a; }
QLabel#ticker_value[tickerDirection="down"] { color: #ff5b5b; }
QLabel#ticker_value[tickerDirection="flat"] { color: #b8c7d9; }
QGroupBox { background: #0d1a2a; border: 1px solid #1d334a; border-radius: 9px; margin-top: 12px; padding: 12px; font-weight: 700; }
QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0px 5px; color: #e8f1fb; }
QFrame[dashboardCard="true"], QGroupBox[dashboardCard="true"] { background: #0c1a29; border: 1px solid #1b3146; border-radius: 8px; }
QFrame#research_header { background: #0e1e31; border: 1px solid #24425f; border-radius: 10px; }
QLabel#card_title { color: #f1f6fc; font-size: 9pt; font-weight: 700; }
QLabel#card_subtitle, QLabel#surface_subtitle, QLabel#metric_caption { color: #8296ad; font-size: 8.5pt; }
QLabel#surface_title { color: #f8fbff; font-size: 18pt; font-weight: 750; }
QLabel#company_identity { color: #f8fbff; font-size: 15pt; font-weight: 750; }
QLabel#hero_price { color: #cbd5e1; font-size: 21pt; font-weight: 750; }
QLabel#hero_price[priceDirection="up"] { color: #22c55e; }
QLabel#hero_price[priceDirection="down"] { color: #f05252; }
QLabel#hero_price[priceDirection="loading"], QLabel#hero_price[priceDirection="missing"] { color: #d8e4f3; font-size: 9pt; font-weight: 400; }
QLabel#market_change[tone="muted"] { color: #94a3b8; font-size: 10pt; font-weight: 600; }
QLabel#market_change[tone="neutral"] { color: #cbd5e1; font-size: 12pt; font-weight: 700; }
QLabel#live_change[tone="up"] { color: #22c55e; font-weight: 700; }
QLabel#live_change[tone="down"] { color: #f05252; font-weight: 700; }
QLabel#live_change[tone="neutral"] { color: #cbd5e1; font-weight: 700; }
QLabel#hero_change[tone="up"] { color: #22c55e; }
QLabel#hero_change[tone="down"] { color: #f05252; }
QLabel#hero_change[tone="neutral"] { color: #cbd5e1; }
QLabel[marketState="open"] { font-weight: 700; color: #22c55e; }
QLabel[marketState="extended"] { font-weight: 700; color: #fbbf24; }
QLabel[marketState="closed"] { font-weight: 700; color: #f87171; }
QLabel[marketState="halted"] { font-weight: 700; color: #ffffff; background-color: #991b1b; padding: 4px 8px; }
QWidget#research_page QLabel#company_identity { font-size: 17px; font-weight: 700; }
QLabel#hero_change { color: #5fd39a; font-size: 12pt; font-weight: 700; }
QLabel#summary_value { color: #64a0ff; font-size: 20pt; font-weight: 750; }
QLabel#indicator_strip { background: #0a1625; border: 1px solid #20374f; border-radius: 7px; padding: 8px; color: #9ec7ff; }
QLabel#logo_attribution { color: #8fa9c4; font-size: 7pt; font-weight: 600; }
QTabWidget::pane { border: 1px solid #1b3046; background: #091523; border-radius: 8px; }
QTabBar::tab { background: transparent; color: #8da0b5; border: none; border-bottom: 2px solid transparent; padding: 8px 9px; font-size: 8pt; }
QTabBar::tab:selected { color: #ffffff; border-bottom: 2px solid #3b82f6; font-weight: 700; }
QPushButton { background: #12243a; color: #dbe8f7; border: 1px solid #29435e; border-radius: 6px; padding: 6px 10px; }
QPushButton:hover { background: #19304d; border-color: #3b82f6; }
QPushButton:checked, QPushButton[primary="true"] { background: #1f67e5; border-color: #3b82f6; color: white; }
QPushButton[danger="true"] { background: #4b1820; border-color: #9f2d3a; color: #ffd9de; }
QPushButton#live_interval_button, QPushButton#live_indicator_button { padding: 3px 6px; font-size: 8pt; }
QComboBox, QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox { background: #0a1726; color: #e0eaf6; border: 1px solid #294159; border-radius: 6px; padding: 6px; selection-background-color: #2563eb; }
QComboBox { combobox-popup: 0; }
QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: top right; width: 15px; border: none; border-left: 1px solid #294159; background: #12243a; border-top-right-radius: 6px; border-bottom-right-radius: 6px; }
QComboBox::drop-down:hover { background: #19304d; }
QComboBox::down-arrow { image: url(:/kelvoro/spin-down-dark.svg); width: 10px; height: 8px; }
QComboBox QAbstractItemView { background: #0a1726; color: #e0eaf6; border: 1px solid #294159; padding: 0px; outline: none; selection-background-color: #16478d; selection-color: white; }
QComboBox QAbstractItemView::item { padding: 5px 6px; }
QListView#search_completer_popup { background: #0a1726; color: #e0eaf6; border: 1px solid #294159; padding: 2px; outline: none; }
QListView#search_completer_popup::item { padding: 6px 10px; border: none; }
QListView#search_completer_popup::item:selected, QListView#search_completer_popup::item:hover { background: #16478d; color: white; }
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border; width: 18px; border: none; border-left: 1px solid #294159; background: #12243a; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 6px; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 6px; }
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover { background: #19304d; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/kelvoro/spin-up-dark.svg); width: 10px; height: 8px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/kelvoro/spin-down-dark.svg); width: 10px; height: 8px; }
QListWidget, QTableWidget { background: #0a1726; alternate-background-color: #0c1b2c; color: #dbe7f4; border: 1px solid #1f354d; border-radius: 7px; outline: none; }
QListWidget::item { padding: 7px; border-bottom: 1px solid #172c41; }
QListWidget::item:selected, QTableWidget::item:selected { background: #16478d; color: white; }
QHeaderView::section { background: #0d2033; color: #8fa4bb; border: none; border-bottom: 1px solid #284159; padding: 7px; font-weight: 700; }
QScrollBar:vertical { background: #081522; width: 10px; margin: 0px; border: none; }
QScrollBar::handle:vertical { background: #29445d; min-height: 28px; border-radius: 5px; }
QScrollBar:horizontal { background: #081522; height: 10px; margin: 0px; border: none; }
QScrollBar::handle:horizontal { background: #29445d; min-width: 28px; border-radius: 5px; }
QScrollBar::handle:hover { background: #36597a; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: transparent; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QToolTip { background: #101f31; color: white; border: 1px solid #3b82f6; }
QPushButton:disabled, QPushButton:checked:disabled, QPushButton[primary="true"]:disabled, QPushButton[danger="true"]:disabled { background: #0b1726; color: #71849a; border-color: #1a2c40; }
QComboBox:disabled, QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled { background: #0b1624; color: #71849a; border-color: #1a2c40; }
QListWidget:disabled, QTableWidget:disabled { color: #71849a; }
QComboBox QAbstractItemView::item:disabled { color: #71849a; }
QLabel#symbol_avatar { background: #0f2236; color: #e8f1fb; border: 1px solid #24405c; border-radius: 14px; font-size: 12pt; font-weight: 700; }
)css";

// Unlike the dark sheet, this one has no workstation_root rule, so the shell takes the general
// QWidget background. Plain group boxes and dashboard cards share one rule here, and the input
// fields set no selection colours of their own. The arrow images are the -light variants. The
// halted market state keeps the dark sheet's white on red. In both sheets a rule naming an object
// outweighs the plain class rules wherever it stands, so a ticker ribbon button keeps its
// transparent background under the pointer despite QPushButton:hover. A new rule or a changed size
// belongs in both sheets.
const char* const LIGHT_SHEET = R"css(
QMainWindow, QWidget { background: #eef3f8; color: #172437; font-family: "Segoe UI", "Segoe UI Symbol", Arial, "DejaVu Sans Condensed"; font-size: 9pt; }
QLabel { background: transparent; }
QWidget#surface_row { background: transparent; }
QFrame#navigation_rail { background: #e5edf6; border: none; border-right: 1px solid #c4d1df; }
QLabel#brand_label { color: #102036; font-size: 16pt; font-weight: 800; padding: 2px; }
QLabel#rail_footer { color: #55687e; padding: 9px; border: none; border-top: 1px solid #c4d1df; }
QListWidget#primary_navigation { background: transparent; border: none; outline: none; }
QListWidget#primary_navigation::item { color: #40546b; padding: 11px 8px; margin: 2px 0px; border: none; border-radius: 7px; }
QListWidget#primary_navigation::item:hover { background: #dbe5f1; color: #102036; }
QListWidget#primary_navigation::item:selected { background: #d7e6ff; border-left: 3px solid #2563eb; color: #123c7a; font-weight: 700; }
QFrame#active_symbol_header { background: #f7fafd; border: none; border-bottom: 1px solid #c8d6e5; border-radius: 0px; }
QLineEdit#global_symbol_search { background: #f8fbff; border: 1px solid #b9c9da; border-radius: 7px; padding: 7px 12px; font-size: 9.5pt; }
QLabel#search_mark { color: #2563eb; font-size: 18pt; }
QPushButton#header_utility { background: #f8fbff; color: #263b52; border: 1px solid #b9c9da; border-radius: 7px; font-size: 13pt; padding: 2px; }
QPushButton#header_utility:hover { background: #e4efff; border-color: #2563eb; }
QFrame#status_footer { background: #e4edf6; border: none; border-top: 1px solid #c4d1df; }
QLabel#offline_banner { color: #92400e; font-weight: 700; padding: 2px 8px; }
QLabel#notes_file_notice { color: #92400e; font-weight: 600; padding: 2px 2px; }
QScrollArea#surface_scroll, QScrollArea#surface_scroll > QWidget > QWidget { background: transparent; border: none; }
QFrame#ticker_ribbon { background: white; border: none; border-bottom: 1px solid #c8d6e5; border-radius: 0px; }
QFrame#ticker_ribbon QPushButton { background: transparent; border: 1px solid transparent; border-radius: 5px; padding: 4px 2px; color: #40546b; font-size: 7.3pt; }
QFrame#ticker_ribbon QPushButton:checked { background: #e4efff; border-color: #4d86e8; color: #143e7d; }
QLabel#ticker_identity { color: #40546b; font-weight: 700; }
QLabel#ticker_value { color: #475569; }
QLabel#ticker_value[tickerDirection="up"] { color: #087a48; }
QLabel#ticker_value[tickerDirection="down"] { color: #b91c1c; }
QLabel#ticker_value[tickerDirection="flat"] { color: #475569; }
QFrame[dashboardCard="true"], QGroupBox[dashboardCard="true"], QGroupBox { background: white; border: 1px solid #cbd8e6; border-radius: 10px; }
QGroupBox { margin-top: 12px; padding: 12px; font-weight: 700; }
QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0px 5px; color: #172437; }
QFrame#research_header { background: white; border: 1px solid #c8d6e5; border-radius: 8px; }
QLabel#card_title { color: #172437; font-size: 9pt; font-weight: 700; }
QLabel#card_subtitle, QLabel#surface_subtitle, QLabel#metric_caption { color: #55687e; font-size: 8.5pt; }
QLabel#surface_title { color: #102036; font-size: 18pt; font-weight: 750; }
QLabel#company_identity { color: #102036; font-size: 15pt; font-weight: 750; }
QLabel#hero_price { color: #475569; font-size: 21pt; font-weight: 750; }
QLabel#hero_price[priceDirection="up"] { color: #087a48; }
QLabel#hero_price[priceDirection="down"] { color: #b91c1c; }
QLabel#hero_price[priceDirection="loading"], QLabel#hero_price[priceDirection="missing"] { color: #172437; font-size: 9pt; font-weight: 400; }
QLabel#market_change[tone="muted"] { color: #64748b; font-size: 10pt; font-weight: 600; }
QLabel#market_change[tone="neutral"] { color: #475569; font-size: 12pt; font-weight: 700; }
QLabel#live_change[tone="up"] { color: #087a48; font-weight: 700; }
QLabel#live_change[tone="down"] { color: #b91c1c; font-weight: 700; }
QLabel#live_change[tone="neutral"] { color: #475569; font-weight: 700; }
QLabel#hero_change[tone="up"] { color: #087a48; }
QLabel#hero_change[tone="down"] { color: #b91c1c; }
QLabel#hero_change[tone="neutral"] { color: #475569; }
QLabel[marketState="open"] { font-weight: 700; color: #166534; }
QLabel[marketState="extended"] { font-weight: 700; color: #92400e; }
QLabel[marketState="closed"] { font-weight: 700; color: #b91c1c; }
QLabel[marketState="halted"] { font-weight: 700; color: #ffffff; background-color: #991b1b; padding: 4px 8px; }
QWidget#research_page QLabel#company_identity { font-size: 17px; font-weight: 700; }
QLabel#hero_change { color: #087a48; font-size: 12pt; font-weight: 700; }
QLabel#summary_value { color: #1d5fd0; font-size: 20pt; font-weight: 750; }
QLabel#indicator_strip { background: #edf5ff; border: 1px solid #c3d8f5; border-radius: 7px; padding: 8px; color: #174e9f; }
QLabel#logo_attribution { color: #52677f; font-size: 7pt; font-weight: 600; }
QTabWidget::pane { border: 1px solid #c8d6e5; background: #f7fafd; border-radius: 8px; }
QTabBar::tab { background: transparent; color: #55687e; border: none; border-bottom: 2px solid transparent; padding: 8px 9px; font-size: 8pt; }
QTabBar::tab:selected { color: #153d78; border-bottom: 2px solid #2563eb; font-weight: 700; }
QPushButton { background: #f5f8fc; color: #263b52; border: 1px solid #bdccdc; border-radius: 6px; padding: 6px 10px; }
QPushButton:hover { background: #e4efff; border-color: #2563eb; }
QPushButton:checked, QPushButton[primary="true"] { background: #2563eb; border-color: #1d4ed8; color: white; }
QPushButton[danger="true"] { background: #fff0f1; border-color: #dc6670; color: #9f1725; }
QPushButton#live_interval_button, QPushButton#live_indicator_button { padding: 3px 6px; font-size: 8pt; }
QComboBox, QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox { background: white; color: #172437; border: 1px solid #bdccdc; border-radius: 6px; padding: 6px; }
QComboBox { combobox-popup: 0; }
QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: top right; width: 15px; border: none; border-left: 1px solid #bdccdc; background: #f5f8fc; border-top-right-radius: 6px; border-bottom-right-radius: 6px; }
QComboBox::drop-down:hover { background: #e4efff; }
QComboBox::down-arrow { image: url(:/kelvoro/spin-down-light.svg); width: 10px; height: 8px; }
QComboBox QAbstractItemView { background: white; color: #172437; border: 1px solid #bdccdc; padding: 0px; outline: none; selection-background-color: #dbeafe; selection-color: #133c78; }
QComboBox QAbstractItemView::item { padding: 5px 6px; }
QListView#search_completer_popup { background: white; color: #172437; border: 1px solid #bdccdc; padding: 2px; outline: none; }
QListView#search_completer_popup::item { padding: 6px 10px; border: none; }
QListView#search_completer_popup::item:selected, QListView#search_completer_popup::item:hover { background: #dbeafe; color: #133c78; }
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border; width: 18px; border: none; border-left: 1px solid #bdccdc; background: #f5f8fc; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 6px; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 6px; }
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover { background: #e4efff; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/kelvoro/spin-up-light.svg); width: 10px; height: 8px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/kelvoro/spin-down-light.svg); width: 10px; height: 8px; }
QListWidget, QTableWidget { background: white; alternate-background-color: #f5f8fc; color: #24374c; border: 1px solid #c7d5e3; border-radius: 7px; outline: none; }
QListWidget::item { padding: 7px; border-bottom: 1px solid #e1e8f0; }
QListWidget::item:selected, QTableWidget::item:selected { background: #dbeafe; color: #133c78; }
QHeaderView::section { background: #edf3f9; color: #4c6279; border: none; border-bottom: 1px solid #c5d4e2; padding: 7px; font-weight: 700; }
QScrollBar:vertical { background: #e5edf6; width: 10px; margin: 0px; border: none; }
QScrollBar::handle:vertical { background: #b3c3d4; min-height: 28px; border-radius: 5px; }
QScrollBar:horizontal { background: #e5edf6; height: 10px; margin: 0px; border: none; }
QScrollBar::handle:horizontal { background: #b3c3d4; min-width: 28px; border-radius: 5px; }
QScrollBar::handle:hover { background: #93a8bf; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: transparent; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QToolTip { background: white; color: #172437; border: 1px solid #2563eb; }
QPushButton:disabled, QPushButton:checked:disabled, QPushButton[primary="true"]:disabled, QPushButton[danger="true"]:disabled { background: #e9eef4; color: #6f7d8e; border-color: #d3dce6; }
QComboBox:disabled, QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled { background: #f1f4f8; color: #6f7d8e; border-color: #d3dce6; }
QListWidget:disabled, QTableWidget:disabled { color: #6f7d8e; }
QComboBox QAbstractItemView::item:disabled { color: #6f7d8e; }
QLabel#symbol_avatar { background: #e3ecf7; color: #123c7a; border: 1px solid #c4d1df; border-radius: 14px; font-size: 12pt; font-weight: 700; }
)css";

} // namespace

// Each sheet is complete in itself, so switching the theme means setting the other result in place
// of the old one, not adding to it. The text is decoded from UTF-8 into a new string on every
// call, so a caller that applies it to several widgets can fetch it once and reuse it.
QString workstation_stylesheet(bool dark) { return QString::fromUtf8(dark ? DARK_SHEET : LIGHT_SHEET); }

// These are the families of the QMainWindow, QWidget rule in both sheets, in the same order of
// preference. Nothing ties the list to the sheets, so a family added, removed or moved has to
// change here and in both font-family lines. The order matters because a font list is tried from
// the front: Segoe UI is preferred, and the later names serve where it is not installed or lacks a
// character. The rail icons in WorkstationShell name Segoe UI on their own and do not follow a
// change made here.
QStringList workstation_font_families() {
    return {QStringLiteral("Segoe UI"), QStringLiteral("Segoe UI Symbol"), QStringLiteral("Arial"),
            QStringLiteral("DejaVu Sans Condensed")};
}

} // namespace kelvoro::ui
