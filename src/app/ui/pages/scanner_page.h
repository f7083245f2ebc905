#pragma once
// The Scanner page: the summary cards of the permitted universe. The rows and filters come with
// the live surfaces.
//
// Threads: GUI thread only.
#include "app/ui/window/window_context.h"

#include <QWidget>

namespace kelvoro::ui {

class ScannerPage final : public QWidget {
public:
    explicit ScannerPage(WindowContext& context, QWidget* parent = nullptr);

private:
    WindowContext& _context;
};

} // namespace kelvoro::ui
