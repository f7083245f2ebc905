// The floor of the start-up benchmark: the least a Qt Widgets program pays to show a main window
// of Kelvoro's size on the same display. One QMainWindow with one QLabel, sized from the command
// line (the benchmark passes the window's default size), its first paint taken the way Kelvoro's
// window takes its own: the process age as the OS counts it, once the first paint pass and its
// flush are over. It writes `startup_first_paint_ms` (and the resident memory then) to the file
// KELVORO_PERFORMANCE_OUTPUT names and quits.
//
//   kelvoro_startup_floor <width> <height>
#include "app/ui/process_age.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::optional<int> dimension(const char* text) {
    const std::string_view view(text);
    int value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || value <= 0 || value > 100000)
        return std::nullopt;
    return value;
}

// Qt sets the C locale from the environment at start-up, so numbers are written with to_chars.
std::string json_number(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

void write_record(double first_paint_ms, std::optional<double> rss_mib) {
    const char* path = std::getenv("KELVORO_PERFORMANCE_OUTPUT");
    if (!path || !*path)
        return;
    std::string text = "{\n  \"startup_first_paint_ms\": " + json_number(first_paint_ms);
    if (rss_mib)
        text += ",\n  \"startup_first_paint_rss_mib\": " + json_number(*rss_mib);
    text += "\n}\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class FloorWindow final : public QMainWindow {
public:
    bool event(QEvent* event) override {
        const bool handled = QMainWindow::event(event);
        if (event->type() == QEvent::Paint && !_first_paint_seen) {
            _first_paint_seen = true;
            // As in Kelvoro's window: the children paint right after the window in the same pass,
            // and the queued call runs once that pass and the flush to the screen are over.
            QMetaObject::invokeMethod(
                this,
                [] {
                    if (const std::optional<double> age = kelvoro::ui::process_age_ms())
                        write_record(*age, kelvoro::ui::resident_memory_mib());
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return handled;
    }

private:
    bool _first_paint_seen = false;
};

} // namespace

int main(int argc, char** argv) {
    const std::optional<int> width = argc == 3 ? dimension(argv[1]) : std::nullopt;
    const std::optional<int> height = argc == 3 ? dimension(argv[2]) : std::nullopt;
    if (!width || !height) {
        std::fputs("usage: kelvoro_startup_floor <width> <height>\n", stderr);
        return 2;
    }
    QApplication application(argc, argv);
    FloorWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Kelvoro")));
    window.resize(*width, *height);
    window.show();
    return QApplication::exec();
}
