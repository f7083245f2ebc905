#pragma once
// The catalyst list: the official events the catalyst runtime publishes, narrowed to the active
// symbol and market-wide items, merged with the provider news of the active symbol, newest first
// and without repeats. The listing is computed once and shown by every page's list (Live Trader,
// the Market page's insight list, the Research lists).
//
// Threads: GUI thread only.
#include "app/catalysts/correlator.h"
#include "app/core/time.h"
#include "app/models/records.h"

#include <QListWidget>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvoro::ui {

struct CatalystEntry {
    QString text;
    // A safe source link, when the event has one.
    std::optional<QString> link;
    // The active symbol when the event names it (a double-click re-selects it), else empty.
    QString symbol;

    bool operator==(const CatalystEntry&) const = default;
};

// Either entries, or the one line shown in their place.
struct CatalystListing {
    std::vector<CatalystEntry> entries;
    QString placeholder;

    bool operator==(const CatalystListing&) const = default;
};

CatalystListing first_catalyst_listing();
CatalystListing loading_catalyst_listing(const std::string& symbol);
CatalystListing catalyst_listing(const std::vector<catalysts::CorrelatedEvent>& official,
                                 const std::vector<models::CatalystEvent>& news, const std::string& active_symbol,
                                 const std::string& news_status, core::UtcTime now);
// The official events a publication keeps for the active symbol: its own and market-wide ones.
std::vector<catalysts::CorrelatedEvent> events_for_symbol(const std::vector<catalysts::CorrelatedEvent>& events,
                                                          const std::string& active_symbol);

class CatalystList final : public QListWidget {
public:
    static constexpr int LINK_ROLE = Qt::UserRole;
    static constexpr int SYMBOL_ROLE = Qt::UserRole + 1;

    // `open` is told the link (when the item has one) and the symbol of a double-clicked item.
    CatalystList(std::function<void(const std::optional<QString>& link, const QString& symbol)> open,
                 QWidget* parent = nullptr);
    void show_listing(const CatalystListing& listing);

protected:
    void changeEvent(QEvent* event) override;

private:
    std::function<void(const std::optional<QString>&, const QString&)> _open;
};

} // namespace kelvoro::ui
