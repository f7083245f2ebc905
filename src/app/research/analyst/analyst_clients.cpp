/*
 * Fetches one dataset from each of two keyed services and flattens the answer into a payload of
 * display labels. A client's fetch builds the query, sends it through the transport held by the
 * shared base class, and hands the JSON to a free reader function together with the clock's time.
 * The readers first look for a refusal, which the services may send as an ordinary JSON answer,
 * then pick the rows and members they know. Recognised failures leave through one helper as a
 * state plus a fixed message. Rows are passed around as pointers into the parsed answer, so that
 * answer must stay alive until its reader returns.
 */
#include "app/research/analyst/analyst_clients.h"

#include "app/core/decimal.h"
#include "app/core/text.h"
#include "app/market_data/contracts.h"
#include "app/net/curl_http_client.h"

#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

namespace kelvoro::research::analyst {

namespace {

using Coefficient = core::Decimal::Coefficient;

// The texts are fixed, so nothing from an answer or a transport error is carried into the message
// of an AnalystProviderError.
constexpr std::string_view FINNHUB_RATE_LIMITED = "Finnhub recommendation data is rate limited.";
constexpr std::string_view FINNHUB_UNAVAILABLE = "Finnhub recommendation data is unavailable.";
constexpr std::string_view FINNHUB_NOT_ON_PLAN = "Finnhub recommendations are not available on the configured plan.";
constexpr std::string_view FINNHUB_UNAUTHORIZED = "The configured Finnhub key was not authorized.";
constexpr std::string_view FINNHUB_MALFORMED = "Finnhub returned malformed recommendation data.";
constexpr std::string_view FINNHUB_NO_COUNTS = "Finnhub returned no recommendation counts.";

constexpr std::string_view ALPHA_RATE_LIMITED = "Alpha Vantage earnings estimates are rate limited.";
constexpr std::string_view ALPHA_UNAVAILABLE = "Alpha Vantage earnings estimates are unavailable.";
constexpr std::string_view ALPHA_MALFORMED = "Alpha Vantage returned malformed earnings estimates.";
constexpr std::string_view ALPHA_QUOTA_OR_PLAN =
    "Alpha Vantage earnings estimates are unavailable for the configured quota or plan.";
constexpr std::string_view ALPHA_REJECTED = "Alpha Vantage rejected the earnings-estimates request.";
constexpr std::string_view ALPHA_NO_FIELDS = "Alpha Vantage returned no supported estimate fields.";

// Being noreturn, it lets callers dereference a pointer straight after the check that calls this,
// with no return of their own.
[[noreturn]] void fail(AnalystState state, std::string_view message) {
    throw AnalystProviderError(state, std::string(message));
}

// A plain, case-sensitive substring search: the words are written in lower case, so callers pass
// text that is already lower-cased. Empty text matches none of them.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (const auto word : words)
        if (text.find(word) != std::string_view::npos)
            return true;
    return false;
}

// The text of a scalar member as the services write it: a text as it stands, a number as its
// lexeme; anything else (null, a flag, a container) has no text.
std::optional<std::string> scalar_text(const json::Value* value) {
    // A null pointer is accepted so that the result of a member lookup can be passed in directly,
    // whether or not the member exists.
    if (value == nullptr)
        return std::nullopt;
    if (const auto* text = value->if_string())
        return *text;
    if (const auto* number = value->if_number())
        return number->text;
    return std::nullopt;
}

// A member that is missing, null, a flag or a container gives the empty text, which the readers
// take as "no notice".
std::string lower_member_text(const json::Object& object, std::string_view name) {
    return text::lower(scalar_text(object.find(name)).value_or(std::string()));
}

// A JSON number cut toward zero as an exact integer of any size; none for a negative number or
// one whose text the decimal reader bounds refuse. Counts never pass through a fixed-width
// integer, so an enormous count cannot wrap or saturate.
std::optional<Coefficient> whole_count(const json::Number& number) {
    const auto decimal = core::Decimal::try_from_text(number.text);
    if (!decimal || !decimal->is_finite() || decimal->is_negative())
        return std::nullopt;
    // Rounding down drops the fraction, so 12.7 counts as 12 and 0.4 as 0.
    const core::Decimal whole = decimal->to_integral(core::Rounding::down);
    Coefficient value = whole.coefficient();
    // Zero needs no scaling, and returning here keeps a zero written with a large exponent from
    // being refused by the bound below.
    if (value == 0)
        return Coefficient(0);
    // A JSON number stays within the double range, so at most about 309 digits.
    if (whole.exponent() > 400)
        return std::nullopt;
    // The coefficient leaves out the power of ten: coefficient 12 with exponent 2 becomes 1200
    // after two rounds. The bound above also limits the rounds of this loop.
    for (int i = 0; i < whole.exponent(); ++i)
        value *= 10;
    return value;
}

// Writes the digits as a raw JSON number, because a count may be larger than a 64-bit integer can
// hold.
json::Value count_value(const Coefficient& count) {
    return json::Value::raw_number(count.str());
}

// Member names compared after lower-casing and dropping everything outside a-z and 0-9, so
// "epsEstimateAverage" and "eps_estimate_average" name the same member.
std::string member_key(std::string_view name) {
    std::string key;
    for (const char c : name) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9'))
            key.push_back(lower);
    }
    return key;
}

// The value of the first of `names` that the row holds.
const json::Value* tolerant_member(const json::Object& row, const std::vector<std::string_view>& names) {
    // The order of the names decides, not the order of the members in the row. The first match
    // ends the search even if its value is null; later names are then not tried.
    for (const auto name : names) {
        const std::string wanted = member_key(name);
        for (const auto& [member_name, value] : row)
            if (member_key(member_name) == wanted)
                return &value;
    }
    return nullptr;
}

// Takes the rows from the first listed member that is an array, even an empty one; a member of
// another kind is passed over. Elements that are not objects are dropped, so positions in the
// result count objects only. The pointers refer into the answer.
std::vector<const json::Object*> estimate_rows(const json::Object& answer,
                                               std::initializer_list<std::string_view> members) {
    std::vector<const json::Object*> rows;
    for (const auto member : members) {
        const auto* value = answer.find(member);
        if (value == nullptr || !value->is_array())
            continue;
        for (const auto& element : value->as_array())
            if (const auto* row = element.if_object())
                rows.push_back(row);
        break;
    }
    return rows;
}

// Prefers the first row whose horizon text contains the word and otherwise falls back to a
// position. With two unlabelled rows, "current" with fallback 0 takes the first and "next" with
// fallback 1 the second; with a single unlabelled row, "next" gives null and that horizon is left
// out.
const json::Object* select_row(const std::vector<const json::Object*>& rows, std::string_view word,
                               std::size_t fallback) {
    for (const auto* row : rows) {
        const auto horizon = scalar_text(tolerant_member(*row, {"horizon", "period", "estimatePeriod", "estimate_period"}));
        if (horizon && text::lower(*horizon).find(word) != std::string::npos)
            return row;
    }
    return fallback < rows.size() ? rows[fallback] : nullptr;
}

// One kind of value to look for in an estimate row: the label's second half, the member names in
// order of preference, and a flag for each horizon that shows it.
struct Measure {
    std::string_view label;
    std::vector<std::string_view> members;
    bool annual_current, annual_next, quarter_current, quarter_next;
};

// The table is built once, on first use, and read-only afterwards, so concurrent fetches can share
// it. Its order is the order in which labels are set within a horizon. "averageEstimate" counts
// only when the row has no "epsEstimateAverage" in either spelling.
const std::array<Measure, 6>& measures() {
    static const std::array<Measure, 6> table{{
        {"EPS Estimate",
         {"epsEstimateAverage", "eps_estimate_average", "averageEstimate", "average_estimate"},
         true, true, true, true},
        {"Analyst Count",
         {"epsEstimateAnalystCount", "eps_estimate_analyst_count", "numberOfAnalysts", "number_of_analysts"},
         true, true, true, true},
        {"Revenue Estimate", {"revenueEstimateAverage", "revenue_estimate_average"}, true, true, false, false},
        {"Revisions Up (30d)",
         {"epsEstimateRevisionUpTrailing30Days", "eps_estimate_revision_up_trailing_30_days"}, true, false, true,
         false},
        {"Revisions Down (30d)",
         {"epsEstimateRevisionDownTrailing30Days", "eps_estimate_revision_down_trailing_30_days"}, true, false,
         true, false},
        {"Period", {"fiscalDateEnding", "fiscal_date_ending", "date"}, true, true, true, true},
    }};
    return table;
}

void add_retrieved_at(AnalystPayload& payload, core::UtcTime retrieved_at) {
    payload.set(std::string(RETRIEVED_AT_LABEL), json::Value(core::to_iso(retrieved_at)));
}

// The paths begin with a slash, so trailing slashes of the base are removed first: a base ending
// in "//" joined with "/query" keeps just one slash between them.
std::string join_url(const std::string& base, std::string_view path) {
    std::string url = base;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += path;
    return url;
}

// The default HTTP stack of a client built without a transport.
struct OwnedTransport {
    // Must stay declared before the transport, which is constructed from it and is destroyed
    // before it.
    net::CurlHttpClient http{};
    market_data::JsonTransport transport{http};
};

} // namespace

std::optional<std::string> read_estimate_number(const json::Value* value) {
    const auto text = scalar_text(value);
    if (!text)
        return std::nullopt;
    const std::string trimmed = text::strip(*text);
    if (trimmed.empty() || trimmed == "None" || trimmed == "null" || trimmed == "N/A" || trimmed == "-")
        return std::nullopt;
    // Commas are dropped wherever they stand, so "1,234.50" reads as 1234.50.
    const auto decimal = core::Decimal::try_from_text(text::replace_all(trimmed, ",", ""));
    // "NaN" and "Infinity" read as decimals but are no estimate.
    if (!decimal || !decimal->is_finite())
        return std::nullopt;
    return decimal->to_string();
}

AnalystFetch read_finnhub_recommendations(const json::Value& answer, core::UtcTime retrieved_at) {
    // This service's data is an array, so an object is taken as a refusal and each path through
    // this block throws.
    if (const auto* object = answer.if_object()) {
        std::string notice = lower_member_text(*object, "error");
        if (notice.empty())
            notice = lower_member_text(*object, "message");
        // The plan words are tested before the key words, so a notice holding words of both groups
        // is reported as a plan limit. A notice matching neither group, or no notice at all, ends
        // as UNAVAILABLE.
        if (contains_any(notice, {"permission", "entitle", "access", "premium", "plan"}))
            fail(AnalystState::ENTITLEMENT_UNAVAILABLE, FINNHUB_NOT_ON_PLAN);
        if (contains_any(notice, {"api key", "token", "unauthorized", "invalid"}))
            fail(AnalystState::UNAUTHORIZED, FINNHUB_UNAUTHORIZED);
        fail(AnalystState::UNAVAILABLE, FINNHUB_UNAVAILABLE);
    }
    // An empty array, or a value that is neither object nor array, is reported as missing plan
    // coverage rather than as malformed data.
    const auto* periods = answer.if_array();
    if (periods == nullptr || periods->empty())
        fail(AnalystState::ENTITLEMENT_UNAVAILABLE, FINNHUB_NOT_ON_PLAN);
    // Only the first object in the array is read; its period is not compared with those of later
    // elements.
    const json::Object* first = nullptr;
    for (const auto& element : *periods) {
        if ((first = element.if_object()) != nullptr)
            break;
    }
    if (first == nullptr)
        fail(AnalystState::UNAVAILABLE, FINNHUB_MALFORMED);

    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> COUNTS{{
        {"Strong Buy", "strongBuy"},
        {"Buy", "buy"},
        {"Hold", "hold"},
        {"Sell", "sell"},
        {"Strong Sell", "strongSell"},
    }};
    AnalystFetch result;
    Coefficient total = 0;
    // Kept apart from the total, because five counts of zero are a valid answer with a total of 0,
    // while no readable count at all is a failure.
    bool any = false;
    for (const auto& [label, member] : COUNTS) {
        const auto* value = first->find(member);
        // Only JSON numbers count: a count sent as text, such as "12", is skipped like a missing
        // one.
        const auto* number = value != nullptr ? value->if_number() : nullptr;
        if (number == nullptr)
            continue;
        const auto count = whole_count(*number);
        if (!count)
            continue;
        result.payload.set(std::string(label), count_value(*count));
        total += *count;
        any = true;
    }
    if (!any)
        fail(AnalystState::UNAVAILABLE, FINNHUB_NO_COUNTS);
    // The sum covers just the counts set above, after cutting, so it agrees with what is
    // displayed: 10, 20 and 5 with the other two missing give 35.
    result.payload.set("Total Analysts", count_value(total));
    if (auto period = scalar_text(first->find("period"))) {
        std::string trimmed = text::strip(*period);
        if (!trimmed.empty()) {
            // Copies the text into the payload before the next line moves it away.
            result.payload.set(std::string(RECOMMENDATION_PERIOD_LABEL), json::Value(trimmed));
            result.period = std::move(trimmed);
        }
    }
    add_retrieved_at(result.payload, retrieved_at);
    return result;
}

AnalystFetch read_alpha_vantage_estimates(const json::Value& answer, core::UtcTime retrieved_at) {
    const auto* object = answer.if_object();
    if (object == nullptr)
        fail(AnalystState::UNAVAILABLE, ALPHA_MALFORMED);
    // Any text here ends the reading, even if the answer also holds estimates. "Information" is
    // consulted only when "Note" is empty.
    std::string notice = lower_member_text(*object, "Note");
    if (notice.empty())
        notice = lower_member_text(*object, "Information");
    if (!notice.empty()) {
        // Both outcomes share one message and differ only in state: a notice mentioning "25 calls"
        // is RATE_LIMITED, one that only mentions a premium plan is ENTITLEMENT_UNAVAILABLE.
        const bool quota = contains_any(notice, {"rate", "frequency", "limit", "calls"});
        fail(quota ? AnalystState::RATE_LIMITED : AnalystState::ENTITLEMENT_UNAVAILABLE, ALPHA_QUOTA_OR_PLAN);
    }
    const std::string error = lower_member_text(*object, "Error Message");
    if (!error.empty())
        fail(error.find("key") != std::string::npos ? AnalystState::UNAUTHORIZED : AnalystState::UNAVAILABLE,
             ALPHA_REJECTED);

    const auto annual = estimate_rows(*object, {"annualEarningsEstimates", "annual_earnings_estimates"});
    const auto quarterly = estimate_rows(*object, {"quarterlyEarningsEstimates", "quarterly_earnings_estimates"});
    // Pairs a chosen row with its label prefix and a pointer to the Measure flag that says which
    // measures apply to it.
    struct Horizon {
        std::string_view label;
        const json::Object* row;
        bool Measure::*applies;
    };
    const std::array<Horizon, 4> horizons{{
        {"Current-year", select_row(annual, "current", 0), &Measure::annual_current},
        {"Next-year", select_row(annual, "next", 1), &Measure::annual_next},
        {"Current-quarter", select_row(quarterly, "current", 0), &Measure::quarter_current},
        {"Next-quarter", select_row(quarterly, "next", 1), &Measure::quarter_next},
    }};

    AnalystFetch result;
    for (const auto& horizon : horizons) {
        if (horizon.row == nullptr)
            continue;
        for (const auto& measure : measures()) {
            // Reads the flag through the horizon's member pointer; revenue, for example, is
            // skipped for both quarters.
            if (!(measure.*(horizon.applies)))
                continue;
            const auto* value = tolerant_member(*horizon.row, measure.members);
            const std::string label = std::string(horizon.label) + " " + std::string(measure.label);
            // The period is a date or other text, so it bypasses the decimal reader, which would
            // refuse it.
            if (measure.label == "Period") {
                const auto text = scalar_text(value);
                const std::string trimmed = text ? text::strip(*text) : std::string();
                if (trimmed.empty())
                    continue;
                result.payload.set(label, json::Value(trimmed));
                // The first period found wins. As the current year comes first, its period is the
                // one reported unless that row is absent or has none.
                if (!result.period)
                    result.period = trimmed;
            } else if (auto number = read_estimate_number(value)) {
                result.payload.set(label, json::Value(std::move(*number)));
            }
        }
    }
    // Must run before the retrieval time is added, since that entry alone would make the payload
    // look filled.
    if (result.payload.empty())
        fail(AnalystState::UNAVAILABLE, ALPHA_NO_FIELDS);
    add_retrieved_at(result.payload, retrieved_at);
    return result;
}

// A clock given in the options is borrowed like the transport and must also outlive the client.
KeyedJsonClient::KeyedJsonClient(const market_data::JsonTransport& transport, AnalystClientOptions options,
                                 std::string_view default_base_url)
    : _transport(&transport),
      _base_url(options.base_url.empty() ? std::string(default_base_url) : std::move(options.base_url)),
      _clock(options.clock != nullptr ? options.clock : &core::system_utc_clock()) {}

KeyedJsonClient::KeyedJsonClient(AnalystClientOptions options, std::string_view default_base_url)
    : _base_url(options.base_url.empty() ? std::string(default_base_url) : std::move(options.base_url)),
      _clock(options.clock != nullptr ? options.clock : &core::system_utc_clock()) {
    // The stack lives on the heap, so the raw transport pointer stays valid when the client is
    // copied or moved; copies share it through the shared pointer. That pointer is typed as void
    // but still destroys the real type, which lets OwnedTransport stay private to this source.
    auto owned = std::make_shared<OwnedTransport>();
    _transport = &owned->transport;
    _owned = std::move(owned);
}

json::Value KeyedJsonClient::_get(std::string_view path, const net::QueryList& query) const {
    market_data::JsonRequest request;
    request.url = join_url(_base_url, path);
    request.query = query;
    return _transport->get_json(request);
}

FinnhubRecommendationClient::FinnhubRecommendationClient(const market_data::JsonTransport& transport,
                                                         AnalystClientOptions options)
    : KeyedJsonClient(transport, std::move(options), DEFAULT_FINNHUB_BASE_URL) {}

FinnhubRecommendationClient::FinnhubRecommendationClient(AnalystClientOptions options)
    : KeyedJsonClient(std::move(options), DEFAULT_FINNHUB_BASE_URL) {}

AnalystFetch FinnhubRecommendationClient::fetch(std::string_view symbol, std::string_view api_key) const {
    json::Value answer;
    try {
        // Only the request is inside the try block; the reader runs after it, so its own errors do
        // not pass through these handlers.
        answer = _get(FINNHUB_RECOMMENDATION_PATH, {{"symbol", std::string(symbol)}, {"token", std::string(api_key)}});
    } catch (const market_data::RateLimited&) {
        fail(AnalystState::RATE_LIMITED, FINNHUB_RATE_LIMITED);
    } catch (const market_data::FabricProviderError& error) {
        // The state is derived from digits in the error text: 401 is looked for first, then 403,
        // and anything else is UNAVAILABLE. The message stays the same for all three.
        const std::string text = text::lower(error.what());
        const AnalystState state = text.find("401") != std::string::npos   ? AnalystState::UNAUTHORIZED
                                   : text.find("403") != std::string::npos ? AnalystState::ENTITLEMENT_UNAVAILABLE
                                                                           : AnalystState::UNAVAILABLE;
        fail(state, FINNHUB_UNAVAILABLE);
    }
    // The clock is read after the request has returned, so the time marks the arrival of the
    // answer and not the start of the request.
    return read_finnhub_recommendations(answer, _now());
}

AlphaVantageEarningsEstimatesClient::AlphaVantageEarningsEstimatesClient(const market_data::JsonTransport& transport,
                                                                         AnalystClientOptions options)
    : KeyedJsonClient(transport, std::move(options), DEFAULT_ALPHA_VANTAGE_BASE_URL) {}

AlphaVantageEarningsEstimatesClient::AlphaVantageEarningsEstimatesClient(AnalystClientOptions options)
    : KeyedJsonClient(std::move(options), DEFAULT_ALPHA_VANTAGE_BASE_URL) {}

AnalystFetch AlphaVantageEarningsEstimatesClient::fetch(std::string_view symbol, std::string_view api_key) const {
    json::Value answer;
    try {
        answer = _get(ALPHA_VANTAGE_QUERY_PATH, {{"function", "EARNINGS_ESTIMATES"},
                                                 {"symbol", std::string(symbol)},
                                                 {"apikey", std::string(api_key)}});
    } catch (const market_data::RateLimited&) {
        fail(AnalystState::RATE_LIMITED, ALPHA_RATE_LIMITED);
    } catch (const market_data::FabricProviderError& error) {
        const std::string text = error.what();
        // Only 401 is singled out here; unlike the Finnhub client, a 403 is reported as
        // UNAVAILABLE.
        fail(text.find("401") != std::string::npos ? AnalystState::UNAUTHORIZED : AnalystState::UNAVAILABLE,
             ALPHA_UNAVAILABLE);
    }
    return read_alpha_vantage_estimates(answer, _now());
}

} // namespace kelvoro::research::analyst
