/*
 * Builds the provider table and the list of modes a user can force. provider_rows derives a status
 * for each adapter from its flags, lets the health entries override it, then appends the fixed
 * reference rows, whose status depends on a key look-up. split_provider_rows afterwards sorts the
 * finished rows by their status text, so that text is data as well as wording. forced_mode_entries
 * works from the same adapter statuses and takes its labels from the override table first.
 */
#include "app/presentation/provider_rows.h"

#include "app/configuration/official_sources.h"
#include "app/configuration/settings.h"
#include "app/presentation/settings_texts.h"

#include <algorithm>

namespace kelvoro::presentation {

// The key type steers the code: a row with NO_KEY_REQUIRED_TEXT is never looked up. The ids
// "congress" and "logo_dev" are compared by name in provider_rows, so renaming one here would
// change its status to "Available" when no key is stored.
const std::array<ReferenceRow, 5> REFERENCE_ROWS = {{
    {"sec", "SEC EDGAR", "Research / fundamentals", NO_KEY_REQUIRED_TEXT, "Official HTTPS source"},
    {"nasdaq", "Nasdaq Trader", "Listings / market halts", NO_KEY_REQUIRED_TEXT, "Official HTTPS source"},
    {"white_house", "White House", "Official catalysts", NO_KEY_REQUIRED_TEXT, "Official HTTPS source"},
    {"congress", configuration::CONGRESS_SOURCE_LABEL, "Official catalysts", API_KEY_TEXT, "Free BYO key"},
    {"logo_dev", configuration::LOGO_DEV_DISPLAY_NAME, "Optional company logos", PUBLISHABLE_KEY_TEXT,
     "Optional BYO key"},
}};

// Ids without an entry are normal; callers then use another name.
const std::array<std::pair<std::string_view, std::string_view>, 7> DISPLAY_NAMES = {{
    {"smart", SMART_SEARCH_TEXT},
    {"twelve_data", "Twelve Data"},
    {"alpha_vantage", "Alpha Vantage"},
    {"coinpaprika", "CoinPaprika"},
    {"coinbase_exchange", "Coinbase"},
    {"logo_dev", configuration::LOGO_DEV_DISPLAY_NAME},
    {"congress", configuration::CONGRESS_SOURCE_LABEL},
}};

std::string_view display_name_override(std::string_view id) {
    for (const auto& [key, name] : DISPLAY_NAMES)
        if (key == id)
            return name;
    // Callers test for this with empty(), so an entry with an empty name would count as no
    // override.
    return {};
}

namespace {

std::string used_for_text(const std::vector<std::string>& capabilities) {
    if (capabilities.empty())
        return "Unavailable";
    // The input is const, so a copy is sorted. Sorting by the raw capability names makes the text
    // independent of the order in which the adapter lists them.
    std::vector<std::string> sorted = capabilities;
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    for (const std::string& capability : sorted) {
        if (!out.empty())
            out += ", ";
        out += title_words(capability);
    }
    return out;
}

// Changes the letters A to Z and leaves other bytes alone, so UTF-8 sequences stay intact and the
// result does not depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

std::vector<ProviderRow> provider_rows(const std::vector<application::FabricProviderStatus>& statuses,
                                       const std::vector<std::pair<std::string, market_data::HealthMetrics>>& health,
                                       const KeyStoredFn& key_stored) {
    std::vector<ProviderRow> rows;
    rows.reserve(statuses.size() + REFERENCE_ROWS.size());
    // The flags are tested in order: disabled comes before the key question, and "configured"
    // matters only to an adapter that requires credentials.
    for (const application::FabricProviderStatus& status : statuses) {
        std::string state;
        if (!status.enabled)
            state = DISABLED_UNSUPPORTED_TEXT;
        else if (status.requires_credentials)
            state = status.configured ? CONFIGURED_TEXT : MISSING_API_KEY_TEXT;
        else
            state = AVAILABLE_TEXT;
        // Health keys start with the provider id and a bar. The bar belongs to the prefix so that
        // an id cannot match a longer one: "twelve|" does not match a key that begins
        // "twelve_data|".
        const std::string prefix = status.provider_id + "|";
        bool rate_limited = false;
        bool open = false;
        // One provider can have several health entries, so the scan runs through the whole list
        // and a single limited or open entry is enough to set its flag.
        for (const auto& [key, metrics] : health) {
            if (key.compare(0, prefix.size(), prefix) != 0)
                continue;
            rate_limited = rate_limited || metrics.rate_limited_until.has_value();
            open = open || metrics.circuit_state == "open";
        }
        // A rate limit wins over an open circuit when both are present.
        if (rate_limited)
            state = RATE_LIMITED_TEXT;
        else if (open)
            state = TEMPORARILY_UNAVAILABLE_TEXT;
        rows.push_back(ProviderRow{
            .provider_id = status.provider_id,
            .name = status.display_name,
            .used_for = used_for_text(status.capabilities),
            .key_type = std::string(status.requires_credentials ? API_KEY_TEXT : NO_KEY_REQUIRED_TEXT),
            .status = std::move(state),
            .details = status.reason,
        });
    }
    for (const ReferenceRow& reference : REFERENCE_ROWS) {
        bool configured = false;
        // An empty look-up function is allowed and leaves the row as not configured.
        if (reference.key_type != NO_KEY_REQUIRED_TEXT && key_stored) {
            try {
                // The look-up may throw. Catching it per row means one failure costs that row its
                // "Configured" status and not the caller the whole list.
                configured = key_stored(reference.provider_id);
            } catch (...) {
                configured = false;
            }
        }
        // A stored key wins. Without one, "congress" reads "Missing API key", "logo_dev" reads
        // "Optional" and the keyless sources keep "Available".
        std::string_view state = AVAILABLE_TEXT;
        if (configured)
            state = CONFIGURED_TEXT;
        else if (reference.provider_id == "congress")
            state = MISSING_API_KEY_TEXT;
        else if (reference.provider_id == "logo_dev")
            state = OPTIONAL_TEXT;
        rows.push_back(ProviderRow{
            .provider_id = std::string(reference.provider_id),
            .name = std::string(reference.name),
            .used_for = std::string(reference.used_for),
            .key_type = std::string(reference.key_type),
            .status = std::string(state),
            .details = std::string(reference.details),
        });
    }
    return rows;
}

std::pair<std::vector<ProviderRow>, std::vector<ProviderRow>> split_provider_rows(std::vector<ProviderRow> rows) {
    std::vector<ProviderRow> active;
    std::vector<ProviderRow> unavailable;
    // The rows were passed by value, so they can be moved out. The status is compared before
    // push_back takes the row.
    for (ProviderRow& row : rows)
        (row.status == DISABLED_UNSUPPORTED_TEXT ? unavailable : active).push_back(std::move(row));
    return {std::move(active), std::move(unavailable)};
}

std::vector<std::pair<std::string, std::string>>
forced_mode_entries(const std::vector<application::FabricProviderStatus>& statuses) {
    // A copy, because the configured list is constant and is sorted here.
    std::vector<std::string> ids(configuration::FORCED_PROVIDER_MODES.begin(),
                                 configuration::FORCED_PROVIDER_MODES.end());
    const auto label_of = [](const std::string& id) {
        const std::string_view name = display_name_override(id);
        return name.empty() ? id : std::string(name);
    };
    // Labels are compared in lower case because capitals come first in ASCII: otherwise "Twelve
    // Data" would stand before a plain id such as "abc". The stable sort keeps the configured
    // order for equal labels.
    std::stable_sort(ids.begin(), ids.end(),
                     [&](const std::string& a, const std::string& b) { return lower(label_of(a)) < lower(label_of(b)); });
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& id : ids) {
        const auto it = std::find_if(statuses.begin(), statuses.end(),
                                     [&](const application::FabricProviderStatus& s) { return s.provider_id == id; });
        // The end test must come first, since the other two read through the iterator. A mode
        // without a status is left out, just like a disabled one or one without "quote".
        if (it == statuses.end() || !it->enabled ||
            std::find(it->capabilities.begin(), it->capabilities.end(), "quote") == it->capabilities.end())
            continue;
        const std::string_view name = display_name_override(id);
        // The override wins over the adapter's own display name.
        entries.emplace_back(id, name.empty() ? it->display_name : std::string(name));
    }
    return entries;
}

} // namespace kelvoro::presentation
