#pragma once
// The Data Providers dialog: the quote routing mode, the state of every market-data provider and
// official source, bring-your-own keys (saved and deleted, never shown again) and the providers'
// sign-up pages. Modeless, a child of the main window, built on the first opening and kept.
//
// Keys: the field is masked and emptied after every save, delete and selection; the copies made
// to save a key are wiped; no key reaches a label, tooltip, log or message (the outcome texts
// are fixed).
//
// Threads: the dialog lives on the GUI thread. Credential look-ups, saves and deletes run off it
// (a Secret Service that must unlock its keyring holds the call for as long as its prompt stays
// open): the worker holds only the credential store, and its answer comes back through the
// window's post function. While a save or delete waits, the dialog says so and its credential
// controls are disabled; the window keeps painting.
#include "app/application/kelvoro_application.h"
#include "app/presentation/platform_texts.h"
#include "app/presentation/provider_rows.h"
#include "app/ui/seams.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kelvoro::ui {

using presentation::ProviderRow;

// Fabric rows then reference rows of the application, with their status.
std::vector<ProviderRow> provider_rows(application::KelvoroApplication& application);
using presentation::split_provider_rows;

inline constexpr std::string_view KEY_NOT_SAVED_TEXT = presentation::key_not_saved_text();
inline constexpr std::string_view KEY_SAVED_TEXT = "Saved securely. The key will not be displayed again.";
inline constexpr std::string_view KEY_NOT_DELETED_TEXT = "Stored key could not be deleted safely.";
inline constexpr std::string_view KEY_DELETED_TEXT = "Stored key deleted.";
inline constexpr std::string_view KEYRING_WAIT_TEXT = "Waiting for the system keyring\u2026";

// How the dialog reaches the credential store: `run` runs a call off the GUI thread and `post`
// brings its answer back to the GUI thread (callable from any thread, safe after the dialog is
// gone). Either unset: the calls run in place, on the GUI thread.
struct KeyringCalls {
    std::function<void(std::function<void()>)> run;
    std::function<void(std::function<void()>)> post;
};

class DataProvidersDialog final : public QDialog {
public:
    struct Controls {
        QComboBox* mode_combo = nullptr;
        QLabel* mode_help = nullptr;
        QTableWidget* table = nullptr;
        QPushButton* unavailable_toggle = nullptr;
        QTableWidget* unavailable_table = nullptr;
        QLabel* selected_name = nullptr;
        QLineEdit* key_input = nullptr;
        QPushButton* save_button = nullptr;
        QPushButton* delete_button = nullptr;
        QPushButton* signup_button = nullptr;
        QPushButton* details_button = nullptr;
        QLabel* credential_status = nullptr;
        QLabel* details_text = nullptr;
        QPushButton* close_button = nullptr;
    };

    DataProvidersDialog(std::shared_ptr<application::KelvoroApplication> application,
                        std::shared_ptr<UrlOpener> url_opener, KeyringCalls keyring = {}, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }
    QComboBox* mode_combo() const { return _controls.mode_combo; }
    const std::vector<ProviderRow>& rows() const { return _rows; }

    // Reads the stored keys (off the GUI thread) and rebuilds both tables from the answer,
    // keeping the selected provider; an answer overtaken by a later refresh is dropped.
    void refresh();
    // True while a save or delete waits for the credential store.
    bool keyring_busy() const { return _keyring_write_pending; }
    bool select_provider(const std::string& provider_id, bool focus = false);

    void _mode_changed();
    void _selection_changed();
    void _save();
    void _delete();
    void _signup();
    void _toggle_details();

private:
    std::optional<std::string> _selected_id() const;
    void _set_status(std::string_view text);
    // Runs `work` as the keyring calls say; `work` reports through _deliver.
    void _call_keyring(std::function<void()> work);
    void _rows_read(std::uint64_t generation, std::vector<application::FabricProviderStatus> statuses,
                    const std::vector<std::pair<std::string, market_data::HealthMetrics>>& health,
                    const std::map<std::string, bool>& stored);
    void _show_rows(std::vector<ProviderRow> rows, const std::vector<ProviderRow>& unavailable);
    void _begin_keyring_wait();
    void _write_finished(const std::string& provider_id, bool configured, bool succeeded);
    // The outcome line of a save or delete: now, and again after the refresh that follows.
    void _show_outcome(std::string_view text);

    std::shared_ptr<application::KelvoroApplication> _application;
    std::shared_ptr<UrlOpener> _url_opener;
    KeyringCalls _keyring;
    std::uint64_t _read_generation = 0;
    bool _keyring_write_pending = false;
    std::optional<std::string> _pending_outcome;
    std::vector<ProviderRow> _rows;
    Controls _controls;
    QFormLayout* _credential_form = nullptr;
};

} // namespace kelvoro::ui
