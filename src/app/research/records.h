#pragma once
// Research figures with their provenance. A figure that cannot be had is still a value: `value`
// is empty and `availability` with `selection_reason` say why, so callers never have to catch
// anything to show a gap. Records are plain values; producers build new ones instead of editing.
#include "app/core/decimal.h"
#include "app/core/time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvoro::research {

enum class Availability {
    AVAILABLE,
    NOT_AVAILABLE,
    STALE,
    NOT_APPLICABLE,
    UNAVAILABLE,
    PROVIDER_NOT_SUPPORTED,
    LOOKUP_FAILED,
    ERROR,
};

// The text the window shows and the CSV export writes ("available", "not_available", ...).
std::string_view availability_text(Availability availability);
// The member whose text is `text`; nullopt for any other text.
std::optional<Availability> availability_from_text(std::string_view text);

// The figure: absent (monostate), an exact number, or a label such as a form name.
using ResearchFigure = std::variant<std::monostate, core::Decimal, std::string>;

// The moment a value is built when its producer gives none (the system clock).
core::UtcTime research_now();

struct ResearchValue {
    ResearchFigure value{};
    std::string source{};
    std::optional<std::string> period{};
    std::optional<std::string> units{};
    std::optional<core::Date> filing_date{};
    core::UtcTime retrieved_at = research_now();
    std::optional<core::UtcTime> calculated_at{};
    Availability availability = Availability::AVAILABLE;
    std::string selection_reason{};
    std::optional<std::string> taxonomy{};
    std::optional<std::string> concept_name{}; // the XBRL concept ("concept" is a keyword)
    std::optional<std::string> accession{};
    std::optional<std::string> form{};
    std::optional<core::Date> start_date{};
    std::optional<core::Date> end_date{};
    std::optional<std::int64_t> fiscal_year{};
    std::optional<std::string> fiscal_period{};
    std::optional<std::string> frame{};
    std::optional<std::int64_t> duration_days{};
    std::optional<std::string> period_semantics{};
    std::optional<std::string> period_mode{};
    std::optional<std::string> comparability_result{};

    bool operator==(const ResearchValue&) const = default;

    // The standard not-available value: no figure, NOT_AVAILABLE, the reason, all else default
    // (so retrieved_at is the moment of the call).
    static ResearchValue unavailable(std::string source, std::string reason);

    bool has_value() const { return !std::holds_alternative<std::monostate>(value); }
    const core::Decimal* number() const { return std::get_if<core::Decimal>(&value); }
    const std::string* text() const { return std::get_if<std::string>(&value); }
};

struct CompanyProfile {
    std::string symbol{};
    std::optional<std::string> cik{}; // ten digits with leading zeros when known
    std::optional<std::string> name{};
    std::optional<std::string> exchange{};
    std::optional<std::string> sic{};
    std::optional<std::string> sic_description{};
    std::string source = "SEC submissions";
    // False when the company's submissions could not be read: the exchange and the SIC fields
    // are then unknown, not absent from the SEC's records.
    bool submissions_available = true;

    bool operator==(const CompanyProfile&) const = default;
};

// A map that keeps its keys in insertion order: the window's tables and the CSV export follow
// that order, so it is part of the result. Lookup is linear; sections and metrics are few.
template <class Key, class Mapped> class OrderedMap {
public:
    using Entry = std::pair<Key, Mapped>;
    using const_iterator = typename std::vector<Entry>::const_iterator;
    using iterator = typename std::vector<Entry>::iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries) {
        for (const auto& entry : entries)
            set(entry.first, entry.second);
    }

    // Replaces the value of an existing key in place (its position kept), else appends.
    Mapped& set(Key key, Mapped mapped) {
        if (Mapped* existing = find(key)) {
            *existing = std::move(mapped);
            return *existing;
        }
        _entries.emplace_back(std::move(key), std::move(mapped));
        return _entries.back().second;
    }
    // The value of the key, appended default-built when missing.
    Mapped& operator[](const Key& key) {
        if (Mapped* existing = find(key))
            return *existing;
        _entries.emplace_back(key, Mapped{});
        return _entries.back().second;
    }
    template <class K> const Mapped* find(const K& key) const {
        for (const auto& entry : _entries)
            if (entry.first == key)
                return &entry.second;
        return nullptr;
    }
    template <class K> Mapped* find(const K& key) {
        for (auto& entry : _entries)
            if (entry.first == key)
                return &entry.second;
        return nullptr;
    }
    template <class K> bool contains(const K& key) const { return find(key) != nullptr; }

    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    const_iterator begin() const { return _entries.begin(); }
    const_iterator end() const { return _entries.end(); }
    iterator begin() { return _entries.begin(); }
    iterator end() { return _entries.end(); }
    const std::vector<Entry>& entries() const { return _entries; }

    bool operator==(const OrderedMap&) const = default;

private:
    std::vector<Entry> _entries{};
};

using ResearchSection = OrderedMap<std::string, ResearchValue>;
using ResearchSections = OrderedMap<std::string, ResearchSection>;

inline constexpr std::string_view SECTION_OVERVIEW = "Overview";
inline constexpr std::string_view SECTION_VALUATION = "Valuation";
inline constexpr std::string_view SECTION_EARNINGS = "Earnings";
inline constexpr std::string_view SECTION_GROWTH = "Growth";
inline constexpr std::string_view SECTION_FINANCIALS = "Financials";
inline constexpr std::string_view SECTION_FINANCIAL_HEALTH = "Financial Health";
inline constexpr std::string_view SECTION_PERFORMANCE = "Performance";
inline constexpr std::string_view SECTION_PEERS = "Peers";
inline constexpr std::string_view SECTION_ANALYST_OUTLOOK = "Analyst Outlook";
inline constexpr std::string_view SECTION_CATALYSTS_NEWS = "Catalysts & News";
// The ten section names in the order the window's Research tabs show them.
inline constexpr std::string_view SECTION_NAMES[] = {
    SECTION_OVERVIEW,        SECTION_VALUATION,        SECTION_EARNINGS,    SECTION_GROWTH,
    SECTION_FINANCIALS,      SECTION_FINANCIAL_HEALTH, SECTION_PERFORMANCE, SECTION_PEERS,
    SECTION_ANALYST_OUTLOOK, SECTION_CATALYSTS_NEWS,
};
// The one metric of a snapshot that reports only a state.
inline constexpr std::string_view DATA_STATE_METRIC = "Data state";

struct ResearchSnapshot {
    std::string symbol{}; // trimmed and upper-cased
    std::int64_t generation = 0;
    CompanyProfile profile{};
    ResearchSections sections{};
    core::UtcTime retrieved_at = research_now();
    std::vector<std::string> warnings{};

    bool operator==(const ResearchSnapshot&) const = default;
};

} // namespace kelvoro::research
