// Where a started program's time to its first paint goes, seen from outside its code: the
// start-up benchmark preloads this library (LD_PRELOAD) into Kelvoro and into the floor alike,
// so neither program changes for it. It marks, as process ages like the first paint itself:
//   loaded         the dynamic loader has mapped and relocated the program and its libraries
//   toolkit        QCoreApplication's set-up is over (platform plugin loaded, display connected)
//   first_widget   the first widget is made (Kelvoro: the start of its window's construction)
//   polish_began   the main window's show() has made its native window and polishes the window;
//                  its children follow in the same pass
//   polish_ended   the last child of the main window reports itself polished in that pass
//   shown          the main window's show event: its layout and its children's shows are done
//   exposed        the platform exposes the window
//   paint_began    the main window's first paint event
//   painted        that paint pass and its flush are over (as the programs' own record takes it)
// together with the CPU time used by then, the number of widgets at the show, and how many widgets
// were polished before the show and how long that took (each ensurePolished() pass timed from its
// first widget's Polish event to the ChildPolished event its parent gets once the pass is over).
// The marks go as JSON to the file KELVORO_STARTUP_PROBE_OUTPUT names, written when the first
// paint is over. Only the main thread's events are seen: an application-wide event filter is
// called for objects of the main thread only.
#include "app/ui/process_age.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QMainWindow>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

double clock_ms(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0)
        return -1.0;
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Taken while the library is initialised: after every library it depends on (Qt among them) and
// before the program's main.
const double LOADED_MS = kelvoro::ui::process_age_ms().value_or(-1.0);

// Qt sets the C locale from the environment at start-up, so numbers are written with to_chars.
std::string json_number(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

class StartupProbe final : public QObject {
public:
    // The process age is read from /proc once; later marks add the boot-time clock to it (the
    // clock the age is counted on), since hundreds of polish events are timed.
    explicit StartupProbe(QObject* parent)
        : QObject(parent),
          _started_at(clock_ms(CLOCK_BOOTTIME) - kelvoro::ui::process_age_ms().value_or(0.0)) {
        _marks.emplace_back("loaded", LOADED_MS);
        mark("toolkit");
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (_done)
            return false;
        const QEvent::Type type = event->type();
        if (!watched->isWidgetType()) {
            if (type == QEvent::Expose && !_exposed && _window && watched == _window->windowHandle()) {
                _exposed = true;
                mark("exposed");
            }
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        // Not at its Create event: QWidget's constructor sends that, before the widget is a main
        // window.
        if (type == QEvent::Create) {
            if (!_first_widget) {
                _first_widget = true;
                mark("first_widget");
            }
            return false;
        }
        if (!_window && qobject_cast<QMainWindow*>(widget))
            _window = widget;
        if (type == QEvent::Polish)
            _on_polish(widget);
        else if (type == QEvent::ChildPolished)
            _on_child_polished(static_cast<QChildEvent*>(event)->child());
        if (widget != _window)
            return false;
        if (type == QEvent::Show && !_shown) {
            _shown = true;
            _close_pass(_pass_last);
            if (_polish_ended >= 0)
                _marks.emplace_back("polish_ended", _polish_ended);
            mark("shown");
            _widgets_at_show = static_cast<int>(QApplication::allWidgets().size());
        } else if (type == QEvent::Paint) {
            mark("paint_began");
            _done = true;
            QMetaObject::invokeMethod(
                this, [this] { _on_painted(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    double now() const { return clock_ms(CLOCK_BOOTTIME) - _started_at; }
    void mark(const char* name) { _marks.emplace_back(name, now()); }

    // A pass polishes a widget and then its children; one that reaches outside the widget's own
    // tree is counted as a pass of its own.
    void _on_polish(QWidget* widget) {
        const double at = now();
        if (widget == _window && !_polish_began) {
            _close_pass(_pass_last);
            _polish_began = true;
            _marks.emplace_back("polish_began", at);
        }
        ++(_polish_began ? _polished_in_show : _polished_before_show);
        if (_in_pass && (!_pass_root || (_pass_root != widget && !_pass_root->isAncestorOf(widget))))
            _close_pass(_pass_last);
        if (!_in_pass) {
            _in_pass = true;
            _pass_root = widget;
            _pass_began = at;
        }
        _pass_last = at;
    }

    void _on_child_polished(QObject* child) {
        if (!_in_pass)
            return;
        _pass_last = now();
        if (_polish_began && !_shown)
            _polish_ended = _pass_last;
        if (child == _pass_root)
            _close_pass(_pass_last);
    }

    void _close_pass(double at) {
        if (!_in_pass)
            return;
        if (!_polish_began)
            _polish_before_show_ms += at - _pass_began;
        _in_pass = false;
        _pass_root = nullptr;
    }

    void _on_painted() {
        mark("painted");
        const char* path = std::getenv("KELVORO_STARTUP_PROBE_OUTPUT");
        if (!path || !*path)
            return;
        std::string text = "{";
        for (const auto& [name, ms] : _marks)
            text += "\n  \"" + name + "_ms\": " + json_number(ms) + ",";
        text += "\n  \"cpu_ms\": " + json_number(clock_ms(CLOCK_PROCESS_CPUTIME_ID)) + ",";
        text += "\n  \"main_thread_cpu_ms\": " + json_number(clock_ms(CLOCK_THREAD_CPUTIME_ID)) + ",";
        text += "\n  \"widgets\": " + json_number(_widgets_at_show) + ",";
        text += "\n  \"polished_before_show\": " + json_number(_polished_before_show) + ",";
        text += "\n  \"polish_before_show_ms\": " + json_number(_polish_before_show_ms) + ",";
        text += "\n  \"polished_in_show\": " + json_number(_polished_in_show) + "\n}\n";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    const double _started_at;
    std::vector<std::pair<std::string, double>> _marks;
    QWidget* _window = nullptr;
    bool _first_widget = false;
    bool _polish_began = false;
    bool _shown = false;
    bool _exposed = false;
    bool _done = false;
    double _polish_ended = -1.0;
    // A pass whose root is a window is closed only by the next pass, by when the root may be gone.
    QPointer<QWidget> _pass_root;
    bool _in_pass = false;
    double _pass_began = 0.0;
    double _pass_last = 0.0;
    double _polish_before_show_ms = 0.0;
    int _widgets_at_show = 0;
    int _polished_before_show = 0;
    int _polished_in_show = 0;
};

// Called from QCoreApplication's constructor, at the end of its set-up; the application owns the
// probe from then on.
void install_probe() {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(new StartupProbe(application));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install_probe)
