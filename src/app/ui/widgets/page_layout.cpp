#include "app/ui/widgets/page_layout.h"

#include "app/ui/guarded.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QEvent>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace kelvoro::ui::layout {

namespace {

// A selector or spin box passes the wheel on to the page that scrolls it unless it has the
// keyboard focus: a page scrolled with the wheel must not change (and save) whichever setting
// passes under the pointer. Such a control takes the focus by click or keyboard only.
class WheelToPage final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->hasFocus())
            return false;
        // Handed to the nearest scrolling ancestor's viewport, where the toolkit would take it
        // had the control not wanted it.
        QAbstractScrollArea* area = nullptr;
        for (QWidget* parent = widget->parentWidget(); parent && !area; parent = parent->parentWidget())
            area = qobject_cast<QAbstractScrollArea*>(parent);
        if (area) {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            QWidget* viewport = area->viewport();
            QWheelEvent forwarded(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                                  wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                                  wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
            QCoreApplication::sendEvent(viewport, &forwarded);
        }
        event->accept();
        return true;
    }
};

// The theme's sheet reaches a page that was built but never shown as a style change, on which
// the scroll area measures its whole content to set its scroll bars; the first show lays the
// content out again at its real width and sets them anyway (the scroll area is resized from its
// initial size then). Until that first show the measuring is skipped.
//
// The scroll range follows the content's size. The toolkit's own road for a content that grows
// (its geometry change reaching the viewport) is taken only while the page is visible: a label
// that grew while another page was shown (a status read that came back meanwhile) has its
// layouts settled when the page is shown again, but nothing tells the scroll area, whose size has
// not changed, so it kept the old range and cut off the last card. Each show measures again once
// the layouts have settled.
class SurfaceScrollArea final : public QScrollArea {
public:
protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Show) {
            _shown = true;
            if (!_measure_posted) {
                _measure_posted = true;
                QCoreApplication::postEvent(this, new QEvent(QEvent::User));
            }
        }
        if (event->type() == QEvent::StyleChange && !_shown)
            return QAbstractScrollArea::event(event);
        return QScrollArea::event(event);
    }

    void customEvent(QEvent* event) override {
        if (event->type() != QEvent::User)
            return QScrollArea::customEvent(event);
        _measure_posted = false;
        // What the scroll area does on a layout request of its own: measure and set the range.
        if (_shown) {
            QEvent request(QEvent::LayoutRequest);
            QScrollArea::event(&request);
        }
    }

private:
    bool _shown = false;
    bool _measure_posted = false;
};

// A page fills the whole page slot with its style-sheet background, which hides everything the
// window paints under it: the main window (twice: its palette, then its style sheet), the root,
// the two shell containers, the tab pane, the page stack and the page slot, each a fill of the
// page's full area on every repaint of the page. Told that the page is opaque, the toolkit
// leaves the page's area out of all of them. The page then paints its background itself, the
// same primitive the toolkit would have drawn, and only while the style sheet gives it a plain
// opaque background (a translucent one must keep what lies under it).
//
// The filter sees the Polish event before the style sheet polishes the page, so whether the page
// has a styled background is only known afterwards: a sheet set before the page was first shown
// left it not opaque for good. It is decided again at Show, which follows the polish and comes
// before any paint, and after every later style or palette change.
class OpaquePageBackground final : public QObject {
public:
    explicit OpaquePageBackground(QWidget* page) : QObject(page), _page(page) {
        page->installEventFilter(this);
        _update();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != _page)
            return false;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
            _update();
            break;
        case QEvent::Paint:
            if (_page->testAttribute(Qt::WA_OpaquePaintEvent)) {
                QStyleOption option;
                option.initFrom(_page);
                QPainter painter(_page);
                _page->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, _page);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void _update() {
        const bool opaque = _page->testAttribute(Qt::WA_StyledBackground) &&
                            _page->palette().brush(_page->backgroundRole()).isOpaque();
        _page->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    }

    QWidget* _page;
};

// A wrapped entry is measured at the item's full width but drawn inside the style sheet's item
// padding, so a line that just fits the first wraps once more at paint and its last line is cut
// off. Measured here at the width it is drawn in.
class PaddedWrapDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem measured = option;
        initStyleOption(&measured, index);
        if (!measured.rect.isValid())
            return QStyledItemDelegate::sizeHint(option, index);
        const QWidget* widget = measured.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect drawn = style->subElementRect(QStyle::SE_ItemViewItemText, &measured, widget);
        // The painter takes the text margins off the drawn rectangle again, as the base measure
        // takes them off the width it is given: measured at the drawn width, the lines break
        // where they are painted.
        const int padding = measured.rect.width() - drawn.width();
        QStyleOptionViewItem narrower = option;
        if (padding > 0)
            narrower.rect.setWidth(option.rect.width() - padding);
        QSize size = QStyledItemDelegate::sizeHint(narrower, index);
        if (padding > 0)
            size.setWidth(size.width() + padding);
        // Never wider than the row it is measured for: a wider item runs past the view's edge,
        // where its wrapped text is cut.
        size.setWidth(std::min(size.width(), option.rect.width()));
        return size;
    }
};


// The wrapped lines' heights were measured in the old font: a theme brings another, and the last
// line of an entry would be cut off. Laid out again once the list has taken the new one.
class RewrapOnStyleChange final : public QObject {
public:
    explicit RewrapOnStyleChange(QListWidget* list) : QObject(list), _list(list) { list->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _list && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
            QTimer::singleShot(0, _list, [list = _list] { list->doItemsLayout(); });
        return false;
    }

private:
    QListWidget* _list;
};

} // namespace

void pass_wheel_to_page(QWidget* page) {
    auto* filter = new WheelToPage(page);
    QList<QWidget*> controls;
    for (QComboBox* combo : page->findChildren<QComboBox*>())
        controls.append(combo);
    for (QAbstractSpinBox* spin : page->findChildren<QAbstractSpinBox*>())
        controls.append(spin);
    for (QWidget* control : controls) {
        control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(filter);
    }
}

void scrolling_page(QWidget* page, QVBoxLayout*& body, int margin_left, int margin_top, int margin_right,
                    int margin_bottom, int spacing) {
    auto* content = new QWidget();
    body = new QVBoxLayout(content);
    body->setContentsMargins(margin_left, margin_top, margin_right, margin_bottom);
    body->setSpacing(spacing);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scrollable(content));
    new OpaquePageBackground(page);
}

std::pair<QFrame*, QVBoxLayout*> card(const QString& title, const QString& subtitle) {
    auto* frame = new QFrame();
    frame->setProperty("dashboardCard", true);
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(11, 9, 11, 9);
    box->setSpacing(6);
    QLabel* title_label = plain_label(title.toUpper());
    title_label->setObjectName(QStringLiteral("card_title"));
    box->addWidget(title_label);
    if (!subtitle.isEmpty()) {
        QLabel* subtitle_label = plain_label(subtitle);
        subtitle_label->setObjectName(QStringLiteral("card_subtitle"));
        subtitle_label->setWordWrap(true);
        box->addWidget(subtitle_label);
    }
    return {frame, box};
}

QFrame* surface_heading(const QString& title, const QString& subtitle) {
    auto* frame = new QFrame();
    frame->setObjectName(QStringLiteral("surface_heading"));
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

void configure_table(QTableWidget* table, int rows) {
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->verticalHeader()->setVisible(false);
    table->setMinimumHeight(std::max(150, rows * 28));
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

QScrollArea* scrollable(QWidget* widget) {
    auto* scroll = new SurfaceScrollArea();
    scroll->setObjectName(QStringLiteral("surface_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(widget);
    return scroll;
}

QWidget* hbox(const std::vector<QWidget*>& widgets) {
    auto* row = new QWidget();
    // A layout-only container: the sheets keep it transparent so it takes its card's colour.
    row->setObjectName(QStringLiteral("surface_row"));
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    for (QWidget* widget : widgets)
        box->addWidget(widget);
    box->addStretch();
    return row;
}

QFormLayout* form_layout() {
    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    return form;
}

QLabel* caption(const QString& text) {
    QLabel* label = plain_label(text.toUpper());
    label->setObjectName(QStringLiteral("metric_caption"));
    return label;
}

void wrap_list_lines(QListWidget* list) {
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideNone);
    list->setResizeMode(QListView::Adjust);
    list->setItemDelegate(new PaddedWrapDelegate(list));
    new RewrapOnStyleChange(list);
}

QLabel* wrapped_label(const QString& text, QWidget* parent) {
    QLabel* label = plain_label(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace kelvoro::ui::layout
