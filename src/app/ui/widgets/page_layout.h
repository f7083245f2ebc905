#pragma once
// The building blocks every page lays itself out with: the scrolling page body, the page
// heading, the titled card, a row of widgets and the table style. Pure layout: no state.
#include <QString>

#include <utility>
#include <vector>

class QFrame;
class QIcon;
class QScrollArea;
class QTableWidget;
class QVBoxLayout;
class QWidget;
class QFormLayout;
class QLabel;
class QListWidget;

namespace kelvoro::ui::layout {

// A page: a scroll area over a content widget whose vertical layout is returned in `body`.
// `page` is the widget the layout is installed on (the page class itself).
void scrolling_page(QWidget* page, QVBoxLayout*& body, int margin_left = 8, int margin_top = 7,
                    int margin_right = 8, int margin_bottom = 8, int spacing = 8);
// Every selector and spin box of a built page takes the keyboard focus by click or keyboard
// only, and without the focus passes the mouse wheel on to the scroll area that holds it (a
// page scrolled with the wheel must not change, and save, whichever setting passes under the
// pointer); with the focus it changes as the toolkit's controls do. Called once per page, once
// it exists.
void pass_wheel_to_page(QWidget* page);
// A titled card (the "dashboardCard" frame) and its layout.
std::pair<QFrame*, QVBoxLayout*> card(const QString& title, const QString& subtitle = QString());
QFrame* surface_heading(const QString& title, const QString& subtitle);
void configure_table(QTableWidget* table, int rows = 8);
QScrollArea* scrollable(QWidget* widget);
// A layout-only row, left-aligned.
QWidget* hbox(const std::vector<QWidget*>& widgets);
QFormLayout* form_layout();
// A small upper-case caption over a value.
QLabel* caption(const QString& text);
QLabel* wrapped_label(const QString& text, QWidget* parent = nullptr);
// A list whose lines wrap at its width, whole, and wrap again when the width, the font or the
// theme changes: no line is elided or cut at the card's edge.
void wrap_list_lines(QListWidget* list);

} // namespace kelvoro::ui::layout
