#pragma once
// The Watchlists page: the local lists, the chosen list's symbols and the active symbol's
// detail. The cards stand; their contents come with the live surfaces.
//
// Threads: GUI thread only.
#include "app/ui/window/window_context.h"

#include <QWidget>

class QLineEdit;

namespace kelvoro::ui {

class WatchlistsPage final : public QWidget {
public:
    struct Controls {
        // The selected list's id field; none until the page's lists are built.
        QLineEdit* watchlist_id_input = nullptr;
    };

    explicit WatchlistsPage(WindowContext& context, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }

    void _refresh_watchlists_widget();

private:
    WindowContext& _context;
    Controls _controls;
};

} // namespace kelvoro::ui
