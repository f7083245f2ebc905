// Two optional enrichments of the active symbol: the company logo on the Market and Research
// avatars (a ticker monogram until an image arrives) and provider company news for the catalyst
// list, with the sentence that says which sources were asked.
//
// Threads: GUI thread only. `cached` of the logo source is memory only; the logo and news
// tasks run on the toolkit's global pool, and the news task reads the Finnhub key there too,
// since the platform's credential store may block on D-Bus.
#include "app/company_logos/logo_clients.h"
#include "app/ui/guarded.h"
#include "app/ui/main_window.h"
#include "app/ui/tasks/background_tasks.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QThreadPool>

#include <chrono>

namespace kelvoro::ui {

namespace {

constexpr int MARKET_AVATAR_PX = 72;
constexpr int RESEARCH_AVATAR_PX = 48;
// A logo is a small picture: a header that claims more is refused before anything is allocated.
constexpr int MAX_LOGO_SIDE_PX = 4096;
// A 4096 x 4096 picture at four bytes a pixel needs exactly 64 MiB, so this limit and
// `MAX_LOGO_SIDE_PX` meet at the same size; change them together.
constexpr int LOGO_ALLOCATION_LIMIT_MB = 64;

const QString PLACEHOLDER_TOOLTIP =
    QStringLiteral("Company logo unavailable or not configured; showing ticker monogram.");

std::string trimmed_upper(std::string_view text) { return utf8(qs(text).trimmed().toUpper()); }

// The decoded image, or a null one for bytes that are not a picture or claim an absurd size.
QImage decode_logo(const std::string& bytes) {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // The limit is a static setting of QImageReader: from here on it holds for other readers in
    // the process too, not just the one below. It backs up the size check, which is passed over
    // when the format cannot tell its size from the header and `claimed` is invalid.
    QImageReader::setAllocationLimit(LOGO_ALLOCATION_LIMIT_MB);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize claimed = reader.size();
    if (claimed.isValid() && (claimed.width() > MAX_LOGO_SIDE_PX || claimed.height() > MAX_LOGO_SIDE_PX))
        return {};
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

// Strips what would look odd between the bullets of the tooltip: outer blanks, then closing full
// stops, then blanks that stood before them. "Image service .. " becomes "Image service", and a
// message of dots alone ends empty and falls back to "Company logo".
QString logo_source_text(const std::string& message) {
    QString source = qs(message).trimmed();
    while (source.endsWith(QLatin1Char('.')))
        source.chop(1);
    source = source.trimmed();
    return source.isEmpty() ? QStringLiteral("Company logo") : source;
}

} // namespace

// Any theme other than light counts as dark, so there are just two values. The result goes into
// the `LogoKey` and the cache lookup, which keeps the images of the two themes apart.
std::string KelvoroWindow::_logo_theme() const {
    return _effective_theme == theme::LIGHT ? std::string(theme::LIGHT) : std::string(theme::DARK);
}

// Creates what does not exist yet and leaves the rest alone, so the placeholder, the image painter
// and the page builder can each call it first, in any order. The Research avatar is not made here
// and may still be null, which is why callers test the avatars but use the two attribution labels
// directly.
void KelvoroWindow::_ensure_logo_widgets() {
    QWidget* holder = _unplaced ? _unplaced : _qt_window.get();
    if (!market_symbol_avatar) {
        market_symbol_avatar = plain_label(QStringLiteral("AAPL"), holder);
        market_symbol_avatar->setObjectName(QStringLiteral("symbol_avatar"));
        market_symbol_avatar->setAlignment(Qt::AlignCenter);
        market_symbol_avatar->setFixedSize(MARKET_AVATAR_PX + 8, MARKET_AVATAR_PX + 8);
    }
    for (QLabel** label : {&market_logo_attribution, &research_logo_attribution}) {
        if (*label)
            continue;
        *label = plain_label(QString(), holder);
        (*label)->setObjectName(QStringLiteral("logo_attribution"));
        (*label)->hide();
    }
}

// Puts both avatars back to text for a new symbol, so the previous symbol's picture and credit
// line do not stay beside it. The monogram is the first four characters: " abcdef" gives "ABCD",
// and a blank symbol gives a dash.
void KelvoroWindow::_set_company_logo_placeholder(const std::string& symbol) {
    _ensure_logo_widgets();
    QString monogram = qs(symbol).trimmed().toUpper().left(4);
    if (monogram.isEmpty())
        monogram = QStringLiteral("\u2014");
    for (QLabel* avatar : {market_symbol_avatar, research_symbol_avatar}) {
        if (!avatar)
            continue;
        avatar->setPixmap(QPixmap());
        avatar->clear();
        set_plain_text(avatar, monogram);
        avatar->setToolTip(PLACEHOLDER_TOOLTIP);
    }
    for (QLabel* label : {market_logo_attribution, research_logo_attribution}) {
        label->clear();
        label->hide();
    }
}

// Paints a logo held in memory at once, or starts a background task for it; the monogram stays
// until one of them succeeds. Symbol, venue and theme form the key, and while a task for the same
// key is under way a repeated call does nothing. That matters because `_apply_quote_success` calls
// this for each quote it paints.
void KelvoroWindow::_request_company_logo(const std::string& symbol, std::optional<std::string> exchange) {
    if (!_logo_source)
        return;
    const std::string normalized = trimmed_upper(symbol);
    if (normalized.empty())
        return;
    const std::string venue = exchange ? trimmed_upper(*exchange) : std::string();
    const std::string logo_theme = _logo_theme();
    LogoKey key{normalized, venue, logo_theme};
    if (_company_logo_inflight.count(key))
        return;
    if (const auto cached = _logo_source->cached(normalized, venue, logo_theme); cached && cached->has_image()) {
        _apply_company_logo_asset(*cached);
        return;
    }
    application::SymbolRequest request = active_symbol->request("company-logo");
    auto task = std::make_shared<_CompanyLogoTask>(_logo_source, request,
                                                   venue.empty() ? std::nullopt : std::optional<std::string>(venue),
                                                   logo_theme, this);
    connect(task->carrier.data(), &_CompanyLogoSignals::finished, this,
            guarded("logo.finished", [this](const LogoReport& report) {
                _on_company_logo_finished(report.request, report.asset, report.error);
            }));
    // Copied into the set first, then moved into the task entry; the other order would insert a
    // moved-from key. The entry keeps the task and its key until `_on_company_logo_finished`
    // removes both, and all three records stand before the task starts.
    _company_logo_inflight.insert(key);
    _company_logo_tasks[request.request_id] = {task, std::move(key)};
    _logo_dispatch_started[request.request_id] = _options.clocks.monotonic->now();
    task->start(*QThreadPool::globalInstance());
}

void KelvoroWindow::_on_company_logo_finished(const application::SymbolRequest& request,
                                              const std::optional<company_logos::CompanyLogoAsset>& asset,
                                              const std::exception_ptr& error) {
    // Bookkeeping first and for every report, stale or not: the key must be free to ask again.
    if (const auto started = _logo_dispatch_started.find(request.request_id); started != _logo_dispatch_started.end()) {
        const auto elapsed = _options.clocks.monotonic->now() - started->second;
        _record_timing("logo_latency_ms", std::chrono::duration<double, std::milli>(elapsed).count());
        _logo_dispatch_started.erase(started);
    }
    if (const auto task = _company_logo_tasks.find(request.request_id); task != _company_logo_tasks.end()) {
        _company_logo_inflight.erase(task->second.second);
        _company_logo_tasks.erase(task);
    }
    if (!active_symbol->accepts(request))
        return;
    // A failure or an answer without a picture ends quietly here: the avatars stay as they are.
    if (error || !asset || !asset->has_image())
        return;
    _apply_company_logo_asset(*asset);
}

// Decoding comes before any widget is touched, so bytes that give no image leave the avatars as
// they were. Each avatar is scaled from the full picture with its proportions kept: 200 x 100
// becomes 72 x 36 on Market and 48 x 24 on Research.
void KelvoroWindow::_apply_company_logo_asset(const company_logos::CompanyLogoAsset& asset) {
    if (!asset.image_bytes || asset.image_bytes->empty())
        return;
    const QImage image = decode_logo(*asset.image_bytes);
    if (image.isNull())
        return;
    _ensure_logo_widgets();
    const QPixmap pixmap = QPixmap::fromImage(image);
    const QString persistence = asset.persistent_local_copy ? QStringLiteral("permitted local copy")
                                                            : QStringLiteral("session-only image");
    const QString licence = asset.license_metadata && !asset.license_metadata->empty()
                                ? qs(*asset.license_metadata)
                                : QStringLiteral("Source attribution retained");
    const QString tip = qs(asset.symbol) + QStringLiteral(" company logo \u2022 ") + logo_source_text(asset.message) +
                        QStringLiteral(" \u2022 ") + persistence + QStringLiteral(" \u2022 ") + licence;
    const std::pair<QLabel*, int> avatars[] = {{market_symbol_avatar, MARKET_AVATAR_PX},
                                               {research_symbol_avatar, RESEARCH_AVATAR_PX}};
    for (const auto& [avatar, size] : avatars) {
        if (!avatar)
            continue;
        avatar->clear();
        avatar->setPixmap(pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        avatar->setToolTip(plain_tooltip(tip));
    }
    const bool twelve_data = asset.provider_id == company_logos::TWELVE_DATA_LOGO_PROVIDER_ID;
    for (QLabel* label : {market_logo_attribution, research_logo_attribution}) {
        // The credit line depends on the provider of this image alone; the other branch also
        // removes a line left by an earlier one.
        if (twelve_data) {
            set_plain_text(label, QStringLiteral("Logo: Twelve Data"));
            label->show();
        } else {
            label->clear();
            label->hide();
        }
    }
}

void KelvoroWindow::_request_active_news() {
    // News follows a symbol change only while automatic network refresh is on.
    if (!_auto_network_refresh)
        return;
    if (!market_data || !market_data->supports_news()) {
        _news_status_message = "No configured provider exposes an eligible news capability.";
        _render_catalyst_news();
        return;
    }
    application::SymbolRequest request = active_symbol->request();
    // Held weakly: a window gone before the task ran leaves it nothing to ask.
    std::weak_ptr<application::KelvoroApplication> weak_app = app;
    // The task gets a callback that answers whether a key is stored, not the key itself. `lock`
    // holds the application alive for the length of the load.
    auto task = std::make_shared<_NewsTask>(market_data, request, this, [weak_app] {
        const std::shared_ptr<application::KelvoroApplication> owner = weak_app.lock();
        if (!owner)
            throw std::runtime_error("The application is closing.");
        return owner->credential_store().load("finnhub").has_value();
    });
    connect(task->carrier.data(), &_NewsSignals::finished, this,
            guarded("news.finished", [this](const NewsReport& report) { _on_news_finished(report); }));
    _news_tasks[request.generation] = task;
    task->start(*QThreadPool::globalInstance());
}

// Takes the task off the list before the staleness check, so an answer for an earlier symbol is
// still cleaned up but changes no text.
void KelvoroWindow::_on_news_finished(const NewsReport& report) {
    _news_tasks.erase(report.request.generation);
    if (!active_symbol->accepts(report.request))
        return;
    if (report.error || !report.result) {
        _news_status_message =
            std::string(news_failure_status(report.finnhub_credential, task_error_text(report.error)));
        _provider_news_events.clear();
        _render_catalyst_news();
        return;
    }
    // A payload of another type leaves the list empty. That still counts as a completed check: the
    // old items go and the sentence names the provider as asked.
    std::vector<models::CatalystEvent> events;
    if (const auto* items = std::get_if<std::vector<models::CatalystEvent>>(&report.result->payload))
        events = *items;
    _provider_news_events = std::move(events);
    const std::string& provider_name = report.result->metadata.provider_name;
    _news_status_message = "Checked " + (provider_name.empty() ? std::string("configured provider") : provider_name) +
                           " and official sources.";
    _render_catalyst_news();
}

} // namespace kelvoro::ui
