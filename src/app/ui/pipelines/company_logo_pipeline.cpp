/*
 * Puts a logo, or a ticker monogram, into one LogoPicture and hands it to `on_picture`. A request
 * is answered from the logo source's cache when it can be, otherwise by a task on the global
 * thread pool whose report comes back to the finish handler. Three containers follow a running
 * task: the set of keys that stops a second request for the same logo, the tasks by request id,
 * and their start times. Cached and fetched assets end in the same apply step, which decodes the
 * bytes and leaves the current picture alone when they are no image.
 */
#include "app/ui/pipelines/company_logo_pipeline.h"

#include "app/company_logos/logo_clients.h"
#include "app/presentation/symbol_views.h"
#include "app/ui/guarded.h"
#include "app/ui/tasks/background_tasks.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>

#include <chrono>

namespace kelvoro::ui {

namespace {

// A logo is a small picture: a header that claims more is refused before anything is allocated.
constexpr int MAX_LOGO_SIDE_PX = 4096;
// Fits the side limit: 4096 x 4096 pixels at 4 bytes each come to 64 MB.
constexpr int LOGO_ALLOCATION_LIMIT_MB = 64;

const QString PLACEHOLDER_TOOLTIP =
    QStringLiteral("Company logo unavailable or not configured; showing ticker monogram.");

std::string trimmed_upper(std::string_view text) { return utf8(qs(text).trimmed().toUpper()); }

QString monogram_of(const std::string& symbol) {
    return qs(presentation::ticker_monogram(symbol));
}

// The decoded image, or a null one for bytes that are not a picture or claim an absurd size.
QImage decode_logo(const std::string& bytes) {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // The limit is a static setting of QImageReader, so it holds for every reader in the process.
    // It also guards formats whose header gives no size, where the check below has nothing to
    // compare.
    QImageReader::setAllocationLimit(LOGO_ALLOCATION_LIMIT_MB);
    QImageReader reader(&buffer);
    // The bytes alone choose the decoder.
    reader.setDecideFormatFromContent(true);
    const QSize claimed = reader.size();
    if (claimed.isValid() && (claimed.width() > MAX_LOGO_SIDE_PX || claimed.height() > MAX_LOGO_SIDE_PX))
        return {};
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

// Makes a message fit between the bullets of the tooltip: "Source ." loses its dot, then the space
// before it, and becomes "Source". A message that is blank or only dots becomes "Company logo".
QString logo_source_text(const std::string& message) {
    QString source = qs(message).trimmed();
    while (source.endsWith(QLatin1Char('.')))
        source.chop(1);
    source = source.trimmed();
    return source.isEmpty() ? QStringLiteral("Company logo") : source;
}

} // namespace

CompanyLogoPipeline::CompanyLogoPipeline(WindowContext& context, QObject* parent)
    : QObject(parent), _context(context) {
    // What `picture()` returns until the first placeholder or logo; `on_picture` is not called for
    // it.
    _picture.monogram = QStringLiteral("AAPL");
}

CompanyLogoPipeline::~CompanyLogoPipeline() = default;

// Anything but "light" counts as dark, so a key holds one of two themes.
std::string CompanyLogoPipeline::_logo_theme() const {
    return _context.effective_theme == "light" ? std::string("light") : std::string("dark");
}

// Replaces the whole picture, so the pixmap and attribution of the symbol before it go too.
void CompanyLogoPipeline::_set_company_logo_placeholder(const std::string& symbol) {
    _picture = LogoPicture{.monogram = monogram_of(symbol), .pixmap = {}, .tooltip = PLACEHOLDER_TOOLTIP,
                           .attribution = {}};
    if (on_picture)
        on_picture(_picture);
}

void CompanyLogoPipeline::_request_company_logo(const std::string& symbol, std::optional<std::string> exchange) {
    if (!_context.logo_source)
        return;
    // The key must not depend on spelling: " msft " and "MSFT" are one logo. A missing and a blank
    // exchange both become the empty venue.
    const std::string normalized = trimmed_upper(symbol);
    if (normalized.empty())
        return;
    const std::string venue = exchange ? trimmed_upper(*exchange) : std::string();
    const std::string logo_theme = _logo_theme();
    LogoKey key{normalized, venue, logo_theme};
    if (_company_logo_inflight.count(key))
        return;
    // A cached entry without an image does not end the search; a task is started for it.
    if (const auto cached = _context.logo_source->cached(normalized, venue, logo_theme); cached && cached->has_image()) {
        _apply_company_logo_asset(*cached);
        return;
    }
    // A resolution records every attempt in the store: once local data was deleted only the
    // logos of this session are shown, the monogram otherwise.
    if (_context.local_writes_stopped)
        return;
    application::SymbolRequest request = _context.active_symbol->request("company-logo");
    auto task = std::make_shared<_CompanyLogoTask>(_context.logo_source, request,
                                                   venue.empty() ? std::nullopt : std::optional<std::string>(venue),
                                                   logo_theme, this);
    // Connected before the task starts, so its report cannot be missed. With `this` as the context
    // object Qt runs the handler on this object's thread and drops the connection when the
    // pipeline is destroyed.
    connect(task->carrier.data(), &_CompanyLogoSignals::finished, this,
            guarded("logo.finished", [this](const LogoReport& report) {
                _on_company_logo_finished(report.request, report.asset, report.error);
            }));
    // Insert first: the next line moves the key away.
    _company_logo_inflight.insert(key);
    _company_logo_tasks[request.request_id] = {task, std::move(key)};
    // Stamped before dispatch, so the latency includes the wait for the pool.
    _logo_dispatch_started[request.request_id] = _context.clocks.monotonic->now();
    _context.dispatch_hold.run_or_hold([task] { task->start(*QThreadPool::globalInstance()); });
}

void CompanyLogoPipeline::_on_company_logo_finished(const application::SymbolRequest& request,
                                                    const std::optional<company_logos::CompanyLogoAsset>& asset,
                                                    const std::exception_ptr& error) {
    // Bookkeeping first and for every report, stale or not: the key must be free to ask again.
    if (const auto started = _logo_dispatch_started.find(request.request_id); started != _logo_dispatch_started.end()) {
        _context.record_timing("logo_latency_ms", _context.ms_since(started->second));
        _logo_dispatch_started.erase(started);
    }
    if (const auto task = _company_logo_tasks.find(request.request_id); task != _company_logo_tasks.end()) {
        // The key lives inside the task's entry, so it is used before that entry is erased.
        _company_logo_inflight.erase(task->second.second);
        _company_logo_tasks.erase(task);
    }
    if (!_context.active_symbol->accepts(request))
        return;
    // A failed or empty answer leaves the picture on screen as it is.
    if (error || !asset || !asset->has_image())
        return;
    _apply_company_logo_asset(*asset);
}

void CompanyLogoPipeline::_apply_company_logo_asset(const company_logos::CompanyLogoAsset& asset) {
    if (!asset.image_bytes || asset.image_bytes->empty())
        return;
    const QImage image = decode_logo(*asset.image_bytes);
    if (image.isNull())
        return;
    const QString persistence = asset.persistent_local_copy ? QStringLiteral("permitted local copy")
                                                            : QStringLiteral("session-only image");
    const QString licence = asset.license_metadata && !asset.license_metadata->empty()
                                ? qs(*asset.license_metadata)
                                : QStringLiteral("Source attribution retained");
    // Built aside and moved in whole, so `on_picture` sees image, tooltip and attribution of the
    // same asset.
    LogoPicture picture;
    picture.monogram = monogram_of(asset.symbol);
    picture.pixmap = QPixmap::fromImage(image);
    picture.tooltip = plain_tooltip(qs(asset.symbol) + QStringLiteral(" company logo \u2022 ") +
                                    logo_source_text(asset.message) + QStringLiteral(" \u2022 ") + persistence +
                                    QStringLiteral(" \u2022 ") + licence);
    if (asset.provider_id == company_logos::TWELVE_DATA_LOGO_PROVIDER_ID)
        picture.attribution = QStringLiteral("Logo: Twelve Data");
    _picture = std::move(picture);
    if (on_picture)
        on_picture(_picture);
}

} // namespace kelvoro::ui
