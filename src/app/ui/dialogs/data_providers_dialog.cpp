/*
 * Lists the data providers, sets the quote provider mode, and saves or deletes a provider's key.
 * refresh() collects statuses and health, reads the credential store through _call_keyring(), and
 * delivers to _rows_read(), which rebuilds the tables; the row selected there makes
 * _selection_changed() fill the lower form. A save or delete locks the controls, runs the store
 * call the same way, and ends in _write_finished(), which unlocks, announces and refreshes.
 * _read_generation drops outdated reads, _keyring_write_pending holds off a second write, and
 * _pending_outcome carries the result message across the refresh that would overwrite it.
 */
#include "app/ui/dialogs/data_providers_dialog.h"

#include "app/configuration/official_sources.h"
#include "app/core/text.h"
#include "app/providers/provider_configuration.h"
#include "app/presentation/settings_texts.h"
#include "app/security/secure_memory.h"
#include "app/ui/guarded.h"
#include "app/ui/widgets/page_layout.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvoro::ui {

namespace {

// The provider's id travels in the cells under this role, so a selection leads back to its row
// without reading displayed text.
constexpr int PROVIDER_ID_ROLE = Qt::UserRole;

// The item has no owner until setItem() hands it to a table, so the caller must place it.
QTableWidgetItem* cell(const std::string& text, const ProviderRow& row) {
    auto* item = new QTableWidgetItem(qs(text));
    item->setData(PROVIDER_ID_ROLE, qs(row.provider_id));
    if (!row.details.empty())
        item->setToolTip(plain_tooltip(qs(row.details)));
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Decided by the displayed text: a row whose wording differs from this constant in any way counts
// as needing a key and gets a Configure button.
bool needs_key(const ProviderRow& row) { return row.key_type != presentation::NO_KEY_REQUIRED_TEXT; }

} // namespace

// Reads the store on the calling thread and so blocks for as long as the store does; refresh()
// does the same work in two halves to keep those reads off the GUI thread when a worker is given.
std::vector<ProviderRow> provider_rows(application::KelvoroApplication& application) {
    security::CredentialStore& store = application.credential_store();
    return presentation::provider_rows(
        application.fabric_provider_statuses(), application.market_data_router().health().snapshot(),
        [&store](std::string_view provider_id) {
            try {
                return store.load(provider_id).has_value();
            } catch (...) {
                // A store that cannot be read counts as holding no key, so one failing provider
                // does not cost the whole list.
                return false;
            }
        });
}

// Builds the controls first, connects them next and loads data last. The first refresh() selects a
// row, and that selection has to find _selection_changed() already connected.
DataProvidersDialog::DataProvidersDialog(std::shared_ptr<application::KelvoroApplication> application,
                                         std::shared_ptr<UrlOpener> url_opener, KeyringCalls keyring,
                                         QWidget* parent)
    : QDialog(parent), _application(std::move(application)), _url_opener(std::move(url_opener)),
      _keyring(std::move(keyring)) {
    setObjectName(QStringLiteral("data_providers_dialog"));
    setWindowTitle(QStringLiteral("Data Providers & API Keys"));
    setModal(false);
    resize(1120, 720);
    Controls& c = _controls;

    auto* root = new QVBoxLayout(this);
    auto* title = plain_label(QStringLiteral("Data Providers & API Keys"));
    title->setObjectName(QStringLiteral("surface_title"));
    root->addWidget(title);
    root->addWidget(layout::wrapped_label(qs(presentation::keys_stay_text())));

    auto* mode_box = new QGroupBox(QStringLiteral("Quote Provider Mode"));
    auto* mode_form = new QFormLayout(mode_box);
    c.mode_combo = new QComboBox();
    c.mode_combo->setObjectName(QStringLiteral("provider_mode_combo"));
    // Must stay the first entry: index 0 is the fallback below for a mode that is not in the list.
    c.mode_combo->addItem(qs(presentation::SMART_SEARCH_TEXT), QStringLiteral("smart"));
    // The entries do not depend on stored keys: none is read here.
    for (const auto& [id, label] : presentation::forced_mode_entries(_application->fabric_provider_statuses(false)))
        c.mode_combo->addItem(qs(label), qs(id));
    {
        const int index = c.mode_combo->findData(qs(_application->settings()->provider_mode));
        // findData gives -1 for a stored mode without an entry; index 0 is then chosen, and the
        // _mode_changed() call that ends the constructor passes "smart" to the application.
        c.mode_combo->setCurrentIndex(index >= 0 ? index : 0);
    }
    c.mode_help = layout::wrapped_label(QString());
    mode_form->addRow(plain_label(QStringLiteral("Provider Mode")), c.mode_combo);
    mode_form->addRow(plain_label(QStringLiteral("Behavior")), c.mode_help);
    root->addWidget(mode_box);

    root->addWidget(layout::wrapped_label(
        QStringLiteral("Select a provider or use Configure to manage its credential and view details.")));

    c.table = new QTableWidget(0, 5);
    c.table->setObjectName(QStringLiteral("provider_status_table"));
    c.table->setHorizontalHeaderLabels({QStringLiteral("Provider"), QStringLiteral("Used For"),
                                        QStringLiteral("API Key Required"), QStringLiteral("Status"),
                                        QStringLiteral("Action")});
    c.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    c.table->setSelectionMode(QAbstractItemView::SingleSelection);
    c.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    c.table->verticalHeader()->setVisible(false);
    QHeaderView* header = c.table->horizontalHeader();
    // The four fixed columns take 180 + 150 + 160 + 150 = 640 pixels. "Used For" stretches over
    // what is left, somewhat under 480 in a dialog 1120 wide.
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->setSectionResizeMode(3, QHeaderView::Fixed);
    header->setSectionResizeMode(4, QHeaderView::Fixed);
    c.table->setColumnWidth(0, 180);
    c.table->setColumnWidth(2, 150);
    c.table->setColumnWidth(3, 160);
    c.table->setColumnWidth(4, 150);
    root->addWidget(c.table, 1);

    c.unavailable_toggle = new QPushButton(QStringLiteral("Unavailable / Future Providers"));
    c.unavailable_toggle->setObjectName(QStringLiteral("unavailable_providers_toggle"));
    c.unavailable_toggle->setCheckable(true);
    // Has to agree with the table being hidden below: toggled fires only on a change, so a
    // mismatch at the start would leave button and table opposed.
    c.unavailable_toggle->setChecked(false);
    root->addWidget(c.unavailable_toggle);
    c.unavailable_table = new QTableWidget(0, 3);
    c.unavailable_table->setObjectName(QStringLiteral("unavailable_provider_table"));
    c.unavailable_table->setHorizontalHeaderLabels(
        {QStringLiteral("Provider"), QStringLiteral("Status"), QStringLiteral("Reason")});
    c.unavailable_table->verticalHeader()->setVisible(false);
    c.unavailable_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    c.unavailable_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    c.unavailable_table->setVisible(false);
    root->addWidget(c.unavailable_table);

    auto* credential_box = new QGroupBox(QStringLiteral("Selected Provider Credential"));
    auto* form = new QFormLayout(credential_box);
    // Kept because later code shows and hides whole rows through the form, which takes the label
    // along with the field.
    _credential_form = form;
    c.selected_name = plain_label(QStringLiteral("Select a provider row"));
    c.key_input = new QLineEdit();
    c.key_input->setObjectName(QStringLiteral("provider_credential_input"));
    c.key_input->setEchoMode(QLineEdit::Password);
    c.key_input->setPlaceholderText(QStringLiteral("Enter your own provider key"));
    // No drag out and no context menu: the key may only go to the store.
    c.key_input->setDragEnabled(false);
    c.key_input->setContextMenuPolicy(Qt::NoContextMenu);
    c.save_button = new QPushButton(QStringLiteral("Save Securely"));
    c.delete_button = new QPushButton(QStringLiteral("Delete Stored Key"));
    c.signup_button = new QPushButton(QStringLiteral("Get API Key"));
    c.details_button = new QPushButton(QStringLiteral("Details"));
    c.credential_status =
        layout::wrapped_label(QStringLiteral("Credentials are never written to settings.json or displayed after saving."));
    c.details_text = layout::wrapped_label(QString());
    c.details_text->setObjectName(QStringLiteral("selected_provider_details"));
    form->addRow(plain_label(QStringLiteral("Provider")), c.selected_name);
    form->addRow(plain_label(QStringLiteral("Key")), c.key_input);
    form->addRow(plain_label(QStringLiteral("Actions")),
                 layout::hbox({c.save_button, c.delete_button, c.signup_button, c.details_button}));
    form->addRow(plain_label(QStringLiteral("Storage")), c.credential_status);
    form->addRow(plain_label(QStringLiteral("Details")), c.details_text);
    // A hidden field hides its row label too.
    form->setRowVisible(c.details_text, false);
    root->addWidget(credential_box);

    auto* footer = new QHBoxLayout();
    footer->addWidget(plain_label(QStringLiteral("No shared Pellowan keys. No consumer-page scraping.")));
    footer->addStretch();
    c.close_button = new QPushButton(QStringLiteral("Close"));
    footer->addWidget(c.close_button);
    root->addLayout(footer);

    // Connected after the combo is filled and its index set, so neither step calls the handler;
    // the explicit call at the end does it once.
    connect(c.mode_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            guarded("providers.mode", [this](int) { _mode_changed(); }));
    connect(c.table, &QTableWidget::itemSelectionChanged, this,
            guarded("providers.selection", [this] { _selection_changed(); }));
    connect(c.save_button, &QPushButton::clicked, this, guarded("providers.save", [this](bool) { _save(); }));
    connect(c.delete_button, &QPushButton::clicked, this, guarded("providers.delete", [this](bool) { _delete(); }));
    connect(c.signup_button, &QPushButton::clicked, this, guarded("providers.signup", [this](bool) { _signup(); }));
    connect(c.details_button, &QPushButton::clicked, this,
            guarded("providers.details", [this](bool) { _toggle_details(); }));
    connect(c.unavailable_toggle, &QPushButton::toggled, c.unavailable_table, &QWidget::setVisible);
    connect(c.close_button, &QPushButton::clicked, this, &QDialog::close);

    // Without a worker the tables are filled when this returns. With one they stay empty until the
    // posted result is handled.
    refresh();
    _mode_changed();
}

// Reads the id from whichever selected item comes first. Column 4 holds a button and no item on
// rows that need a key, but the other columns carry the id too.
std::optional<std::string> DataProvidersDialog::_selected_id() const {
    const QList<QTableWidgetItem*> selected = _controls.table->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    const QVariant id = selected.front()->data(PROVIDER_ID_ROLE);
    if (!id.isValid())
        return std::nullopt;
    return utf8(id.toString());
}

void DataProvidersDialog::_set_status(std::string_view text) { set_plain_text(_controls.credential_status, qs(text)); }

// Uses the worker only when both calls are present: without post, a result made on the worker
// would have no way back to the GUI thread. Otherwise the work runs here, before this returns.
void DataProvidersDialog::_call_keyring(std::function<void()> work) {
    if (_keyring.run && _keyring.post)
        _keyring.run(std::move(work));
    else
        work();
}

void DataProvidersDialog::refresh() {
    // Numbers this read, so that _rows_read() can tell whether a newer refresh has begun since.
    const std::uint64_t generation = ++_read_generation;
    // What the providers are and how healthy, here (neither touches the keyring); which keys are
    // stored, on the worker.
    std::vector<application::FabricProviderStatus> statuses = _application->fabric_provider_statuses(false);
    std::vector<std::pair<std::string, market_data::HealthMetrics>> health =
        _application->market_data_router().health().snapshot();
    // The ids are copied as strings for the worker to own. An id listed twice is read twice and
    // ends in one map entry.
    std::vector<std::string> ids;
    for (const application::FabricProviderStatus& status : statuses)
        if (status.requires_credentials)
            ids.push_back(status.provider_id);
    for (const presentation::ReferenceRow& reference : presentation::REFERENCE_ROWS)
        ids.emplace_back(reference.provider_id);
    // Shared ownership keeps the store alive for the work even if the dialog is destroyed while it
    // runs.
    std::shared_ptr<security::CredentialStore> store = _application->shared_credential_store();
    // Has to match the choice in _call_keyring(). With run and post both set, the work goes to the
    // worker and the result is posted; with run missing, post is left empty here; with post
    // missing, it is empty already. In the last two cases work and delivery both happen inline.
    const auto post = _keyring.run ? _keyring.post : std::function<void(std::function<void()>)>();
    // Only carried along by the work and first tested in the delivery, because a widget may be
    // destroyed on the GUI thread between a test and a use on another thread.
    QPointer<DataProvidersDialog> self(this);
    _call_keyring([store, ids = std::move(ids), post, self, generation, statuses = std::move(statuses),
                   health = std::move(health)]() mutable {
        std::map<std::string, bool> stored;
        for (const std::string& id : ids) {
            try {
                // Only whether a key exists is kept; the loaded credentials are dropped at once
                // and do not travel to the rows.
                stored[id] = store->load(id).has_value();
            } catch (...) {
                // Unreadable storage, or an id the store does not keep: no key.
                stored[id] = false;
            }
        }
        // The work is mutable so that statuses and health can be moved on into the delivery
        // instead of being copied again.
        std::function<void()> deliver = [self, generation, statuses = std::move(statuses), health = std::move(health),
                                         stored = std::move(stored)]() mutable {
            if (self)
                self->_rows_read(generation, std::move(statuses), health, stored);
        };
        if (post)
            post(std::move(deliver));
        else
            deliver();
    });
}

// Turns one finished read into table rows, then settles the Storage line: the wait text while a
// write is running, otherwise an outstanding outcome. Taking the outcome with std::exchange shows
// it for one read; the next refresh leaves the row's own status there.
void DataProvidersDialog::_rows_read(std::uint64_t generation, std::vector<application::FabricProviderStatus> statuses,
                                     const std::vector<std::pair<std::string, market_data::HealthMetrics>>& health,
                                     const std::map<std::string, bool>& stored) {
    // If refresh 2 starts while read 1 is under way, read 1 arrives with generation 1 against 2
    // and is dropped. It returns before touching _pending_outcome, which is left for read 2.
    if (generation != _read_generation)
        return;
    const auto key_stored = [&stored](std::string_view id) {
        // An id that was not read counts as having no key.
        const auto it = stored.find(std::string(id));
        return it != stored.end() && it->second;
    };
    // The statuses were fetched without looking at keys, so the flag is filled in here, before
    // provider_rows() derives the rows from it.
    for (application::FabricProviderStatus& status : statuses)
        if (status.requires_credentials)
            status.configured = key_stored(status.provider_id);
    auto [active, unavailable] = split_provider_rows(presentation::provider_rows(statuses, health, key_stored));
    _show_rows(std::move(active), unavailable);
    // The selection made above wrote the row's status into the Storage line.
    if (_keyring_write_pending)
        _set_status(KEYRING_WAIT_TEXT);
    else if (_pending_outcome)
        _set_status(*std::exchange(_pending_outcome, std::nullopt));
}

void DataProvidersDialog::_show_rows(std::vector<ProviderRow> rows, const std::vector<ProviderRow>& unavailable) {
    Controls& c = _controls;
    // Must be read before the table is emptied, as the selection is the only record of the chosen
    // provider.
    const std::optional<std::string> remembered = _selected_id();
    // Replaced before a row is selected, because _selection_changed() looks the id up in _rows.
    // From here on table row i shows _rows[i]; select_provider() relies on that, so the table must
    // not be sorted on its own.
    _rows = std::move(rows);

    std::optional<int> reselect;
    {
        // Rebuilt silently; the selection made below is the one change the handler sees.
        const QSignalBlocker blocker(c.table);
        for (int row = 0; row < c.table->rowCount(); ++row)
            if (QWidget* old = c.table->cellWidget(row, 4)) {
                // Disposed later by the view; hidden now so it never shows detached meanwhile.
                old->hide();
                c.table->removeCellWidget(row, 4);
            }
        // With the selection emptied, selecting the same row again is a change, so the handler
        // runs and refills the form from the new data.
        c.table->clearSelection();
        c.table->clearContents();
        c.table->setRowCount(static_cast<int>(_rows.size()));
        for (int index = 0; index < static_cast<int>(_rows.size()); ++index) {
            const ProviderRow& row = _rows[static_cast<std::size_t>(index)];
            c.table->setItem(index, 0, cell(row.name, row));
            c.table->setItem(index, 1, cell(row.used_for, row));
            c.table->setItem(index, 2, cell(row.key_type, row));
            c.table->setItem(index, 3, cell(row.status, row));
            if (needs_key(row)) {
                auto* configure = new QPushButton(QStringLiteral("Configure"));
                configure->setObjectName(qs("configure_" + row.provider_id));
                // Copied for the button's handler: row refers into _rows, which the next refresh
                // replaces.
                const std::string id = row.provider_id;
                connect(configure, &QPushButton::clicked, this,
                        guarded("providers.configure", [this, id](bool) { select_provider(id, true); }));
                c.table->setCellWidget(index, 4, configure);
            } else {
                c.table->setItem(index, 4, cell("No action required", row));
            }
            // Keeps the first match. With "a", "b", "c" listed and "b" remembered, reselect is 1;
            // if "b" has left the list it stays empty and row 0 is chosen below.
            if (remembered && row.provider_id == *remembered && !reselect)
                reselect = index;
        }
    }
    // Outside the blocker's scope on purpose, so the selection signal gets through. With no rows
    // nothing is selected and the form keeps what it showed.
    if (reselect)
        c.table->selectRow(*reselect);
    else if (!_rows.empty())
        c.table->selectRow(0);

    c.unavailable_toggle->setText(
        QStringLiteral("Unavailable / Future Providers (%1)").arg(static_cast<int>(unavailable.size())));
    c.unavailable_table->clearContents();
    c.unavailable_table->setRowCount(static_cast<int>(unavailable.size()));
    // These rows are for reading only: they are not kept in _rows, and select_provider() does not
    // find them.
    for (int index = 0; index < static_cast<int>(unavailable.size()); ++index) {
        const ProviderRow& row = unavailable[static_cast<std::size_t>(index)];
        c.unavailable_table->setItem(index, 0, cell(row.name, row));
        c.unavailable_table->setItem(index, 1, cell(row.status, row));
        c.unavailable_table->setItem(
            index, 2, cell(row.details.empty() ? std::string("Pending provider/terms review") : row.details, row));
    }
}

// Selects a provider among the active rows and returns false when it is not there, which is also
// the answer before the first read has been delivered.
bool DataProvidersDialog::select_provider(const std::string& provider_id, bool focus) {
    for (int index = 0; index < static_cast<int>(_rows.size()); ++index) {
        const ProviderRow& row = _rows[static_cast<std::size_t>(index)];
        if (row.provider_id != provider_id)
            continue;
        // The selection handler runs inside this call when the row changes, so the key field is
        // already visible and emptied by the time focus is asked for.
        _controls.table->selectRow(index);
        _controls.table->scrollToItem(_controls.table->item(index, 0));
        if (focus && needs_key(row)) {
            // After the click that asked for it has been handled, or the click takes it back.
            QTimer::singleShot(0, this, guarded("providers.focus_key", [this] { _controls.key_input->setFocus(); }));
        }
        return true;
    }
    return false;
}

// Passes the chosen mode to the application and words the help by the mode it returns, not by the
// id sent.
void DataProvidersDialog::_mode_changed() {
    QComboBox* combo = _controls.mode_combo;
    QString id = combo->currentData().toString();
    if (id.isEmpty())
        id = QStringLiteral("smart");
    const std::string normalized = _application->set_provider_mode(utf8(id));
    if (normalized == "smart")
        set_plain_text(_controls.mode_help,
                       QStringLiteral("Races only eligible, configured, healthy providers. The first fresh valid "
                                      "result wins; quota and circuit-breaker state are honored."));
    else
        set_plain_text(_controls.mode_help, QStringLiteral("Forced mode: only %1 is queried. Kelvoro will show a "
                                                           "clear error and will not silently fall back.")
                                                .arg(combo->currentText()));
}

// Fills the credential form from the selected row. With no selection, or an id not in _rows, the
// form is left as it was.
void DataProvidersDialog::_selection_changed() {
    Controls& c = _controls;
    const std::optional<std::string> id = _selected_id();
    if (!id)
        return;
    const auto it = std::find_if(_rows.begin(), _rows.end(), [&](const ProviderRow& row) { return row.provider_id == *id; });
    if (it == _rows.end())
        return;
    const ProviderRow& row = *it;
    set_plain_text(c.selected_name, qs(row.name));
    const bool key = needs_key(row);
    _credential_form->setRowVisible(c.key_input, key);
    // Save and Delete share their form row with the other two buttons, so they are hidden singly
    // instead of hiding the row.
    c.save_button->setVisible(key);
    c.delete_button->setVisible(key);
    // Depends on a signup address being known, not on whether the row needs a key.
    c.signup_button->setVisible(!configuration::signup_url(row.provider_id).empty());
    // _save() makes the same test to choose the field name; the two must agree, or the form would
    // ask for one kind of key and store it as another.
    const bool logo = row.provider_id == "logo_dev";
    c.signup_button->setText(logo ? QStringLiteral("Get Publishable Key") : QStringLiteral("Get API Key"));
    c.key_input->setPlaceholderText(logo ? QStringLiteral("Enter publishable key")
                                         : QStringLiteral("Enter your own provider API key"));
    // Text typed for one provider must not be saved under the next. As a refresh selects a row
    // again, it empties the field too.
    c.key_input->clear();
    set_plain_text(c.details_text, row.details.empty() ? QStringLiteral("No additional provider details are available.")
                                                       : qs(row.details));
    // Details start folded for each selection; the button's text is reset with them so that the
    // two agree.
    _credential_form->setRowVisible(c.details_text, false);
    c.details_button->setText(QStringLiteral("Details"));
    if (key)
        _set_status(row.status + ". Stored securely; saved values are never displayed.");
    else
        _set_status("No key required.");
}

// Takes the key out of the field, has it checked on this thread, and gives only checked
// credentials to the store call. The id is fixed at the start, so the result is reported for the
// provider the save began with.
void DataProvidersDialog::_save() {
    // The disabled buttons keep the user out, but this also stops a call that does not come from a
    // click.
    if (_keyring_write_pending)
        return;
    const std::string id = _selected_id().value_or(std::string());
    QString field_text = _controls.key_input->text();
    // Emptied before anything else can run (the fan-out refreshes this dialog); the copies
    // below are wiped on every path out of here.
    _controls.key_input->clear();
    // Stripped so that blanks picked up when pasting do not become part of the key.
    std::string value = text::strip(utf8(field_text));
    field_text.fill(QChar(u'\0'));
    field_text.clear();
    security::ScopedWipe wipe_value(value);
    // For "logo_dev" the checked map holds one entry named "publishable_key"; for other ids the
    // entry is named "api_key".
    const std::string field = id == "logo_dev" ? "publishable_key" : "api_key";
    // Stays empty when the check throws, and that is how the failure is recognised below.
    std::optional<security::ProviderCredentials> credentials;
    {
        security::CredentialValues values;
        values.emplace(field, value);
        try {
            credentials = _application->provider_configuration().checked_credentials(id, values);
        } catch (...) {
            // The outcome text is fixed: no message of the failure (which may echo input) is shown.
        }
        // Reached after success and after a throw alike, since the catch above swallows the
        // exception; the map's own copy of the key is wiped either way.
        for (auto& [name, entry] : values)
            security::secure_wipe(entry);
    }
    if (!credentials) {
        _show_outcome(KEY_NOT_SAVED_TEXT);
        return;
    }
    // Must come before _call_keyring(): without a worker the whole save, _write_finished()
    // included, ends inside that call, and locking afterwards would leave the controls locked.
    _begin_keyring_wait();
    std::shared_ptr<security::CredentialStore> store = _application->shared_credential_store();
    const auto post = _keyring.run ? _keyring.post : std::function<void(std::function<void()>)>();
    QPointer<DataProvidersDialog> self(this);
    _call_keyring([store, credentials = std::move(*credentials), post, self, id] {
        // Turns true only after save() has returned, so an exception leaves it false and the user
        // is told the key was not saved.
        bool saved = false;
        try {
            store->save(credentials);
            saved = true;
        } catch (...) {
            // A refused or dismissed prompt, a locked or absent keyring, a record over the limit.
        }
        // Carries just the id and a yes or no back. If the dialog has gone by then, the result is
        // dropped.
        std::function<void()> deliver = [self, id, saved] {
            if (self)
                self->_write_finished(id, true, saved);
        };
        if (post)
            post(std::move(deliver));
        else
            deliver();
    });
}

// Follows the same path as _save(), without a value to check. Text typed but not saved is
// discarded as well.
void DataProvidersDialog::_delete() {
    if (_keyring_write_pending)
        return;
    const std::string id = _selected_id().value_or(std::string());
    _controls.key_input->clear();
    // Answered without a store call, so the controls are not locked and no change is announced.
    if (!providers::accepts_credentials(id)) {
        // Nothing is stored under such an id: nothing to delete and nobody to tell.
        _show_outcome(KEY_DELETED_TEXT);
        return;
    }
    _begin_keyring_wait();
    std::shared_ptr<security::CredentialStore> store = _application->shared_credential_store();
    const auto post = _keyring.run ? _keyring.post : std::function<void(std::function<void()>)>();
    QPointer<DataProvidersDialog> self(this);
    _call_keyring([store, post, self, id] {
        // Success means that remove() did not throw; its return value is ignored.
        bool deleted = false;
        try {
            (void)store->remove(id);
            deleted = true;
        } catch (...) {
        }
        std::function<void()> deliver = [self, id, deleted] {
            if (self)
                self->_write_finished(id, false, deleted);
        };
        if (post)
            post(std::move(deliver));
        else
            deliver();
    });
}

// Locks what could change the provider or start another write until _write_finished() runs. The
// mode combo and the Close button stay usable.
void DataProvidersDialog::_begin_keyring_wait() {
    // Also tells _rows_read() to keep the wait text if a refresh is delivered during the write.
    _keyring_write_pending = true;
    const Controls& c = _controls;
    for (QWidget* widget : std::initializer_list<QWidget*>{c.table, c.key_input, c.save_button, c.delete_button,
                                                           c.signup_button, c.details_button})
        widget->setEnabled(false);
    _set_status(KEYRING_WAIT_TEXT);
}

// Ends the wait begun by _begin_keyring_wait(). `configured` says which action it was, true for
// save and false for delete; `succeeded` says how it went. A failed save arrives as true, false:
// nothing is announced and KEY_NOT_SAVED_TEXT is shown.
void DataProvidersDialog::_write_finished(const std::string& provider_id, bool configured, bool succeeded) {
    // Cleared before the announcement, whose refresh would otherwise find the flag set and put the
    // wait text back.
    _keyring_write_pending = false;
    const Controls& c = _controls;
    // Must name the same widgets as _begin_keyring_wait(); one left out here would stay disabled.
    for (QWidget* widget : std::initializer_list<QWidget*>{c.table, c.key_input, c.save_button, c.delete_button,
                                                           c.signup_button, c.details_button})
        widget->setEnabled(true);
    // The window hears of the change as a save or delete through the configuration service
    // would tell it (its fan-out refreshes this dialog too).
    if (succeeded)
        run_guarded("providers.credential_changed",
                    [&] { _application->provider_configuration().announce(provider_id, configured); });
    if (configured)
        _show_outcome(succeeded ? KEY_SAVED_TEXT : KEY_NOT_SAVED_TEXT);
    else
        _show_outcome(succeeded ? KEY_DELETED_TEXT : KEY_NOT_DELETED_TEXT);
}

// Shows a result and keeps it visible through the refresh it starts. With a worker, refresh()
// returns at once, the text is set here, and _rows_read() sets it again after the row's status has
// overwritten it. Without one, _rows_read() has already used the pending text when refresh()
// returns.
void DataProvidersDialog::_show_outcome(std::string_view text) {
    // Set before refresh(), which may run _rows_read() before it returns.
    _pending_outcome = std::string(text);
    refresh();
    // Written after the refresh too, whose selection handler writes the row's status into this
    // line when its read comes back.
    _set_status(text);
}

void DataProvidersDialog::_signup() {
    const std::optional<std::string> id = _selected_id();
    if (!id)
        return;
    const std::string_view url = configuration::signup_url(*id);
    if (url.empty())
        return;
    bool opened = false;
    try {
        // A missing opener and one that throws both end as not opened, and the address is then
        // written into the Storage line for the user to open by hand.
        opened = _url_opener && _url_opener->open(QUrl(qs(url), QUrl::StrictMode));
    } catch (...) {
        opened = false;
    }
    if (opened)
        _set_status("Opened the official provider signup page.");
    else
        _set_status("Open the official provider signup page: " + std::string(url));
}

void DataProvidersDialog::_toggle_details() {
    // isHidden() reports the label's own state. isVisible() would also be false while the dialog
    // itself is not shown, and the toggle would then go the wrong way.
    const bool show = _controls.details_text->isHidden();
    _credential_form->setRowVisible(_controls.details_text, show);
    _controls.details_button->setText(show ? QStringLiteral("Hide Details") : QStringLiteral("Details"));
}

} // namespace kelvoro::ui
