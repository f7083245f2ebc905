#pragma once
// The Data Providers dialog: the quote routing mode, the state of every market-data provider and
// official source, bring-your-own keys (saved and deleted, never shown again) and the providers'
// sign-up pages. Modeless, a child of the main window, built on the first opening and kept.
//
// Keys: the field is masked and emptied after every save, delete and selection; the copies made
// to save a key are wiped; no key reaches a label, tooltip, log or message (the outcome texts
// are fixed).
//
// Threads: GUI thread only; credential look-ups, saves and deletes run synchronously here.
#include "app/application/kelvoro_application.h"
#include "app/presentation/platform_texts.h"
#include "app/presentation/provider_rows.h"
#include "app/ui/seams.h"

#include <QDialog>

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

    DataProvidersDialog(application::KelvoroApplication& application, std::shared_ptr<UrlOpener> url_opener,
                        QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }
    QComboBox* mode_combo() const { return _controls.mode_combo; }
    const std::vector<ProviderRow>& rows() const { return _rows; }

    void refresh();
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

    application::KelvoroApplication& _application;
    std::shared_ptr<UrlOpener> _url_opener;
    std::vector<ProviderRow> _rows;
    Controls _controls;
    QFormLayout* _credential_form = nullptr;
};

} // namespace kelvoro::ui
