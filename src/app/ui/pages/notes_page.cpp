#include "app/ui/pages/notes_page.h"

#include "app/ui/widgets/page_layout.h"

#include <QFrame>
#include <QVBoxLayout>

namespace kelvoro::ui {

NotesPage::NotesPage(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("notes_page"));
    QVBoxLayout* body = nullptr;
    layout::scrolling_page(this, body);
    body->addWidget(layout::surface_heading(
        QStringLiteral("Notes"),
        QStringLiteral("Local research notes and trade-journal organization linked to Active Symbol")));
    body->addStretch();
}

// Filled by the Notes page's issue: the active symbol's notes from the store.
void NotesPage::_on_reload_notes() {}

} // namespace kelvoro::ui
