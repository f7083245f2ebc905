/*
 * Adapts a provider of the older contract to the fabric: a FabricRequest goes in, one provider
 * fetch runs, and its answer comes out as a FabricResult with timestamp, delay class, lifetime and
 * attribution filled in. The public request() wraps _request(), which picks the fetch by
 * capability, so that errors can be translated in one place. Results take their provider id and
 * attribution from the descriptor, which the constructor ties to the provider by id. News takes a
 * longer path: raw rows are filtered, deduplicated and sorted newest first before the result is
 * built, and the result's timestamp depends on that sorting.
 */
#include "app/market_data/provider_bridge.h"

#include "app/core/text.h"
#include "app/market_data/adapter_support.h"
#include "app/net/url.h"
#include "app/providers/json_numbers.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <variant>

namespace kelvoro::market_data {

namespace {

// Used when a news request has no start. It is counted back from the request's end, not from now:
// an end of 15 March gives a start of 8 March.
constexpr auto NEWS_DEFAULT_WINDOW = std::chrono::days{7};
// Lower bound for a news time. It also catches rows without a time, because those are read as
// second 0, which is 1 January 1970.
constexpr core::UtcTime NEWS_EARLIEST{std::chrono::sys_days{std::chrono::year{2000} / 1 / 1}};

ProviderTerms bridge_terms(std::string documentation_url, std::string automated_access, std::string attribution,
                           std::string caching, std::string redistribution, std::string_view decision,
                           std::string reason) {
    ProviderTerms terms;
    terms.documentation_url = std::move(documentation_url);
    terms.reviewed_on = std::string(BRIDGE_REVIEWED_ON);
    terms.automated_access = std::move(automated_access);
    terms.attribution = std::move(attribution);
    terms.caching = std::move(caching);
    terms.redistribution = std::move(redistribution);
    terms.decision = std::string(decision);
    terms.reason = std::move(reason);
    return terms;
}

// The latest provider time among the bars (a bar's time is UTC already); when none has one,
// midnight UTC of the newest bar date.
core::UtcTime newest_bar_time(const std::vector<models::OhlcvBar>& bars) {
    // A bar with a provider time takes precedence over bars without one, even if their dates are
    // later. The dates are compared only when no bar has a time.
    std::optional<core::UtcTime> newest;
    for (const models::OhlcvBar& bar : bars) {
        if (bar.provider_timestamp && (!newest || *bar.provider_timestamp > *newest)) {
            newest = bar.provider_timestamp;
        }
    }
    if (newest) {
        return *newest;
    }
    // Needs at least one bar, since front() of an empty vector is undefined. The history branch of
    // _request throws on empty bars before it calls this.
    core::Date newest_date = bars.front().date;
    for (const models::OhlcvBar& bar : bars) {
        newest_date = std::max(newest_date, bar.date);
    }
    return core::utc_midnight(newest_date);
}

// A missing key and a JSON null both come back as empty text, so callers need one emptiness test.
// Values that are not strings are turned into text instead of being refused.
std::string trimmed_text(const json::Object& row, std::string_view key) {
    const json::Value* value = row.find(key);
    if (value == nullptr || value->is_null()) {
        return {};
    }
    return text::strip(providers::python_text(*value));
}

// False when the link cannot be parsed, has another scheme such as plain http, or has no host.
bool is_https_link(const std::string& url) {
    const std::optional<net::UrlOrigin> origin = net::url_origin(url);
    return origin && origin->scheme == "https" && !origin->host.empty();
}

} // namespace

// The id must equal the provider's own provider_id(), or the adapter's constructor throws. NEWS is
// left out to match _request, which serves news for the id "finnhub" alone. HISTORICAL and CANDLES
// are both listed although _request answers them with the same fetch.
ProviderDescriptor yahoo_descriptor(const providers::YahooEndpoints& endpoints) {
    ProviderDescriptor descriptor;
    descriptor.provider_id = "yahoo";
    descriptor.display_name = "Yahoo Finance";
    descriptor.asset_classes = {AssetClass::EQUITY, AssetClass::ETF,     AssetClass::CLOSED_END_FUND,
                                AssetClass::ETN,    AssetClass::ADR,     AssetClass::PREFERRED,
                                AssetClass::WARRANT, AssetClass::RIGHT,  AssetClass::UNIT,
                                AssetClass::INDEX,  AssetClass::OTC};
    descriptor.capabilities = {Capability::QUOTE, Capability::HISTORICAL, Capability::CANDLES};
    descriptor.requires_credentials = false;
    descriptor.credential_kind = CredentialKind::NONE;
    descriptor.delay_class = DelayClass::DELAYED;
    // The attribution given here is copied onto each result the adapter returns for this provider.
    descriptor.terms = bridge_terms(endpoints.documentation_url, "Existing approved Kelvoro Yahoo chart transport.",
                                    "Yahoo Finance", "Short-lived normalized application cache.",
                                    "User-directed in-application display only.", TERMS_DECISION_ENABLED,
                                    "Preserved released Kelvoro production provider through a fabric bridge.");
    descriptor.enabled = true;
    descriptor.max_concurrency = 2;
    descriptor.minimum_request_interval_seconds = 0.5;
    return descriptor;
}

// The id "finnhub" has three uses in the adapter: the constructor's identity check, the test that
// opens the news branch, and the key passed to the credential loader. History is absent from the
// capabilities; the history branch of _request has no such test of its own, so this list is what
// states the limit.
ProviderDescriptor finnhub_descriptor(const providers::FinnhubEndpoints& endpoints) {
    ProviderDescriptor descriptor;
    descriptor.provider_id = "finnhub";
    descriptor.display_name = "Finnhub";
    descriptor.asset_classes = {AssetClass::EQUITY, AssetClass::ETF, AssetClass::ADR};
    descriptor.capabilities = {Capability::QUOTE, Capability::NEWS};
    descriptor.requires_credentials = true;
    descriptor.credential_kind = CredentialKind::API_KEY;
    // Describes the provider as a whole. Each result carries its own class, derived from the delay
    // label the provider reports.
    descriptor.delay_class = DelayClass::REALTIME;
    descriptor.terms = bridge_terms(endpoints.documentation_url, "Official BYO-key quote and company-news APIs.",
                                    "Finnhub", "Short-lived quote cache.", "User plan terms apply.",
                                    TERMS_DECISION_BYO_ENABLED,
                                    "Preserved released BYO-key provider through a fabric bridge.");
    descriptor.enabled = true;
    descriptor.max_concurrency = 1;
    descriptor.minimum_request_interval_seconds = 1.0;
    return descriptor;
}

DelayClass delay_class_for(models::DataDelay delay) {
    switch (delay) {
    case models::DataDelay::realtime:
        return DelayClass::REALTIME;
    case models::DataDelay::delayed:
        return DelayClass::DELAYED;
    case models::DataDelay::end_of_day:
        return DelayClass::END_OF_DAY;
    case models::DataDelay::offline:
        return DelayClass::DELAYED;
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new enumerator is not handled.
    return DelayClass::DELAYED;
}

// Each row passes three gates in order: headline and https link, duplicate key, then time range. A
// row that fails one is skipped without affecting the others, so the result may be empty, and that
// is not an error.
std::vector<models::CatalystEvent> normalize_finnhub_news(const std::vector<json::Object>& rows,
                                                          std::string_view symbol, core::UtcTime received_at) {
    const std::string event_symbol = text::upper(text::strip(symbol));
    // Allows for a provider clock slightly ahead of ours. A time exactly at this limit is still
    // accepted.
    const core::UtcTime latest = received_at + MAX_FUTURE_SKEW;
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<models::CatalystEvent> events;
    for (const json::Object& row : rows) {
        const std::string headline = trimmed_text(row, "headline");
        const std::string url = trimmed_text(row, "url");
        if (headline.empty() || !is_https_link(url)) {
            continue;
        }
        // Recorded before the time checks: a later row with the same key is a repeat even when
        // this one is dropped for its time.
        if (!seen.emplace(text::casefold(headline), url).second) {
            continue;
        }
        const json::Value* datetime = row.find("datetime");
        // A missing or null time becomes 0 and then fails the lower bound. A value that is not a
        // whole number gives no seconds at all and is dropped by the same test below.
        const std::optional<std::int64_t> seconds =
            datetime == nullptr || datetime->is_null() ? std::optional<std::int64_t>(0)
                                                       : providers::try_whole_number(*datetime);
        const std::optional<core::UtcTime> published = seconds ? core::from_unix_seconds(*seconds) : std::nullopt;
        if (!published || *published < NEWS_EARLIEST || *published > latest) {
            continue;
        }
        std::string source = trimmed_text(row, "source");
        if (source.empty()) {
            source = "Finnhub";
        }
        std::string identifier;
        // An absent, null, zero or empty id is not used; the row then gets an identifier built
        // from its content.
        if (const json::Value* id = row.find("id"); json::truthy(id)) {
            identifier = providers::python_text(*id);
        }
        if (identifier.empty()) {
            // The last part is the number of events accepted so far, which keeps two rows with the
            // same second apart. For ABC at second 1700000000 with two events already kept, this
            // gives "ABC:1700000000:2". Reading seconds is valid here because a published time
            // exists only when seconds does.
            identifier = event_symbol + ":" + std::to_string(*seconds) + ":" + std::to_string(events.size());
        }
        models::CatalystEvent event;
        event.event_id = std::string(FINNHUB_NEWS_EVENT_PREFIX) + identifier;
        event.source = std::move(source);
        event.source_url = url;
        event.published_at = *published;
        event.received_at = received_at;
        event.title = headline;
        event.symbols = {event_symbol};
        event.category = "news";
        // Relevance, urgency and direction are the same for each row; nothing in the row is used
        // to judge them.
        event.relevance = models::Relevance::medium;
        event.urgency = "normal";
        event.direction = "unclear";
        event.retention = std::string(models::RETENTION_METADATA_ONLY);
        event.metadata = {{"provider", "finnhub"}};
        events.push_back(std::move(event));
    }
    // Stable, so events with the same time keep the order of the rows. _request reads the front
    // event as the newest, so this order must hold.
    std::stable_sort(events.begin(), events.end(), [](const models::CatalystEvent& a, const models::CatalystEvent& b) {
        return a.published_at > b.published_at;
    });
    return events;
}

LegacyProviderFabricAdapter::LegacyProviderFabricAdapter(std::shared_ptr<providers::MarketDataProvider> provider,
                                                         ProviderDescriptor descriptor, const core::UtcClock& clock)
    : _provider(std::move(provider)), _descriptor(std::move(descriptor)), _clock(&clock) {
    // Tests the members, because the parameters have already been moved from. The null test comes
    // first so that provider_id() is not called on an empty pointer; a null provider gets the same
    // message as a mismatch.
    if (!_provider || _descriptor.provider_id != _provider->provider_id()) {
        throw std::invalid_argument(std::string(BRIDGE_IDENTITY_MISMATCH_MESSAGE));
    }
}

std::string LegacyProviderFabricAdapter::normalize_symbol(std::string_view symbol) const {
    // The normalising rule is an optional interface, so it is looked up at run time. Providers
    // that lack it get the plain trim and upper-case below.
    if (const auto* normalizer = dynamic_cast<const providers::SymbolNormalizer*>(_provider.get())) {
        return normalizer->normalize_symbol(symbol);
    }
    return text::upper(text::strip(symbol));
}

// Depends on the canonical symbol alone; the request's other fields do not influence the spelling
// sent to the provider.
std::string LegacyProviderFabricAdapter::provider_symbol_for(const FabricRequest& request) const {
    return normalize_symbol(request.canonical_symbol);
}

FabricResult LegacyProviderFabricAdapter::request(const FabricRequest& request) {
    try {
        return _request(request);
    } catch (const providers::ProviderError& error) {
        // A provider's rate limit is the fabric's: the gate keeps to its Retry-After and the
        // router holds the provider in its health window instead of counting a plain failure.
        if (error.code() == std::optional<std::string>("rate_limited")) {
            throw RateLimited(error.retry_after_seconds());
        }
        // Rethrows the caught object itself, so its concrete type and details reach the caller
        // unchanged.
        throw;
    }
}

FabricResult LegacyProviderFabricAdapter::_request(const FabricRequest& request) {
    // Done before any fetch, so a symbol the provider's rule rejects ends the request without one.
    const std::string provider_symbol = provider_symbol_for(request);

    FabricPayload payload;
    core::UtcTime provider_time{};
    std::int64_t ttl = 0;
    DelayClass delay_class = DelayClass::DELAYED;
    // Only a quote replaces this. History and news results go out as USD.
    std::string currency = "USD";
    std::vector<std::string> warnings;

    switch (request.capability) {
    case Capability::QUOTE: {
        providers::ProviderResult result = _provider->fetch_quote(provider_symbol);
        // Points into result, so result must stay alive and its payload unmoved until the
        // timestamp and currency have been read.
        models::QuoteSnapshot* quote = std::get_if<models::QuoteSnapshot>(&result.payload);
        if (quote == nullptr) {
            throw FabricProviderError(_provider->provider_name() + " returned no quote.");
        }
        // Prefers the time of the quote itself; the time of the provider's whole answer stands in
        // when the quote has none.
        provider_time = quote->provider_timestamp ? *quote->provider_timestamp : result.timestamp;
        currency = quote->currency;
        delay_class = delay_class_for(result.metadata.delay_label);
        warnings = std::move(result.warnings);
        payload = std::move(*quote);
        ttl = BRIDGE_QUOTE_TTL_SECONDS;
        break;
    }
    case Capability::HISTORICAL:
    case Capability::CANDLES: {
        // The history fetch takes an identifier, not a symbol, so the instrument has to be
        // resolved first.
        const models::Instrument instrument = _provider->resolve_instrument(provider_symbol);
        providers::ProviderResult result = _provider->fetch_historical(instrument.identifier, request.start,
                                                                       request.end, models::AdjustmentMode::raw);
        providers::HistoricalPayload* history = std::get_if<providers::HistoricalPayload>(&result.payload);
        // An answer without bars counts as a failure, unlike empty news, which is a valid result.
        if (history == nullptr || history->bars.empty()) {
            throw FabricProviderError(_provider->provider_name() + " returned no historical bars.");
        }
        // Must run before the bars are moved into the payload below.
        provider_time = newest_bar_time(history->bars);
        delay_class = delay_class_for(result.metadata.delay_label);
        warnings = std::move(result.warnings);
        payload = HistoryPayload{std::move(history->bars), std::move(history->actions)};
        ttl = BRIDGE_HISTORY_TTL_SECONDS;
        break;
    }
    case Capability::NEWS:
        if (_descriptor.provider_id == "finnhub") {
            // The id alone does not prove that the object can deliver company news, so the
            // interface is checked as well.
            auto* news = dynamic_cast<providers::CompanyNewsSource*>(_provider.get());
            if (news == nullptr) {
                fail_provider_request(FINNHUB_NEWS_UNAVAILABLE_MESSAGE);
            }
            const core::UtcTime end = request.end ? *request.end : _clock->now();
            const core::UtcTime start = request.start ? *request.start : end - NEWS_DEFAULT_WINDOW;
            const std::vector<json::Object> rows = news->fetch_company_news(provider_symbol, start, end);
            // Read after the fetch, so the limit on future times is measured from when the rows
            // arrived and not from when the request began.
            const core::UtcTime received = _clock->now();
            // Events carry the canonical symbol, not the provider's spelling used for the fetch.
            NewsPayload events = normalize_finnhub_news(rows, request.canonical_symbol, received);
            // Without events there is no provider time to report, so the receipt time is used.
            // Must come before the move of events.
            provider_time = events.empty() ? received : events.front().published_at;
            delay_class = delay_class_for(_provider->capabilities_report().delay_label);
            payload = std::move(events);
            ttl = BRIDGE_NEWS_TTL_SECONDS;
            break;
        }
        // Does not return, so a news request for another provider cannot run on into the default
        // case.
        _fail_unsupported(request.capability);
    default:
        _fail_unsupported(request.capability);
    }

    // The ids, canonical symbol, capability and venue are echoed from the request, so the answer
    // can be matched to it.
    FabricResult result;
    result.request_id = request.request_id;
    result.provider_id = _descriptor.provider_id;
    result.provider_symbol = provider_symbol;
    result.canonical_instrument_id = request.canonical_instrument_id;
    result.canonical_symbol = request.canonical_symbol;
    result.capability = request.capability;
    result.provider_timestamp = provider_time;
    result.received_at = _clock->now();
    result.delay_class = delay_class;
    result.currency = std::move(currency);
    result.venue = request.venue;
    result.payload = std::move(payload);
    result.attribution = _descriptor.terms.attribution;
    result.cache_ttl_seconds = ttl;
    result.warnings = std::move(warnings);
    return result;
}

void LegacyProviderFabricAdapter::_fail_unsupported(Capability capability) const {
    throw FabricProviderError(_provider->provider_name() + " does not support " + std::string(to_text(capability)) +
                              " through the fabric.");
}

bool LegacyProviderFabricAdapter::health_check() {
    if (!_descriptor.requires_credentials) {
        return true;
    }
    const auto* keyed = dynamic_cast<const providers::CredentialedSource*>(_provider.get());
    // Without a loader there is nothing to ask about the key, and that is not reported as ill
    // health.
    if (keyed == nullptr || !keyed->credential_loader()) {
        return true;
    }
    // No market data is fetched; the check only asks whether the loader yields a record. Any
    // exception from it becomes false, so a failing credential store does not escape to the
    // caller.
    try {
        return keyed->credential_loader()(_descriptor.provider_id).has_value();
    } catch (...) {
        return false;
    }
}

} // namespace kelvoro::market_data
