#pragma once
// The active symbol's company logo: a ticker monogram until an image arrives, the memory cache of
// the logo source, one background request per symbol, venue and theme at a time, and the decoded
// picture with its attribution. It holds no widget: every avatar renders the `LogoPicture`.
//
// Threads: GUI thread only. The logo source's `cached` is memory only; the logo task runs on the
// toolkit's global pool.
#include "app/application/active_symbol.h"
#include "app/company_logos/logo_records.h"
#include "app/ui/window/window_context.h"

#include <QObject>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace kelvoro::ui {

class _CompanyLogoTask;

// What an avatar shows: the picture when there is one, else the monogram.
struct LogoPicture {
    QString monogram;
    QPixmap pixmap;
    QString tooltip;
    // Shown under the avatar when the source asks for it; empty hides the line.
    QString attribution;

    bool has_image() const { return !pixmap.isNull(); }
};

class CompanyLogoPipeline final : public QObject {
public:
    explicit CompanyLogoPipeline(WindowContext& context, QObject* parent = nullptr);
    ~CompanyLogoPipeline() override;

    std::function<void(const LogoPicture& picture)> on_picture;

    std::string _logo_theme() const;
    void _set_company_logo_placeholder(const std::string& symbol);
    void _request_company_logo(const std::string& symbol, std::optional<std::string> exchange = std::nullopt);
    void _on_company_logo_finished(const application::SymbolRequest& request,
                                   const std::optional<company_logos::CompanyLogoAsset>& asset,
                                   const std::exception_ptr& error);
    void _apply_company_logo_asset(const company_logos::CompanyLogoAsset& asset);

    using LogoKey = std::tuple<std::string, std::string, std::string>; // symbol, exchange, theme
    const std::set<LogoKey>& inflight() const { return _company_logo_inflight; }
    std::size_t tasks_in_flight() const { return _company_logo_tasks.size(); }
    std::size_t dispatch_stamps() const { return _logo_dispatch_started.size(); }
    const LogoPicture& picture() const { return _picture; }

private:
    WindowContext& _context;
    LogoPicture _picture;
    std::set<LogoKey> _company_logo_inflight;
    std::map<std::int64_t, std::pair<std::shared_ptr<_CompanyLogoTask>, LogoKey>> _company_logo_tasks;
    std::map<std::int64_t, core::MonotonicTime> _logo_dispatch_started;
};

} // namespace kelvoro::ui
