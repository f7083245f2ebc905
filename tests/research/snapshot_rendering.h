#pragma once
// A plain-text rendering of a research snapshot with everything the window's Research tables and
// the CSV export show (section, metric, value text, units, period, availability, reason), plus the
// profile and the warnings; times are left out so that renderings compare across runs. Golden
// files under tests/data/sec/golden hold expected renderings; setting KELVORO_UPDATE_GOLDEN=1
// rewrites them from the current output (review the diff before committing).
#include "app/research/records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kelvoro::research::testing_support {

inline std::string or_dash(const std::optional<std::string>& text) {
    return text ? *text : std::string("-");
}

inline std::string figure_text(const ResearchValue& v) {
    if (const core::Decimal* number = v.number())
        return number->to_string();
    if (const std::string* label = v.text())
        return "\"" + *label + "\"";
    return "-";
}

inline std::string render_snapshot(const ResearchSnapshot& s) {
    std::ostringstream out;
    out << "symbol: " << s.symbol << "\n";
    out << "generation: " << s.generation << "\n";
    const CompanyProfile& p = s.profile;
    out << "profile: symbol=" << p.symbol << " | cik=" << or_dash(p.cik) << " | name=" << or_dash(p.name)
        << " | exchange=" << or_dash(p.exchange) << " | sic=" << or_dash(p.sic)
        << " | sic_description=" << or_dash(p.sic_description) << " | source=" << p.source << "\n";
    for (const std::string& warning : s.warnings)
        out << "warning: " << warning << "\n";
    for (const auto& [section, values] : s.sections) {
        out << "[" << section << "]\n";
        for (const auto& [metric, v] : values)
            out << metric << " | " << figure_text(v) << " | " << or_dash(v.units) << " | " << or_dash(v.period)
                << " | " << availability_text(v.availability) << " | " << v.source << " | "
                << v.selection_reason << "\n";
    }
    return out.str();
}

// The bytes of tests/data/sec/<name>.
inline std::string read_sec_fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(KELVORO_TEST_DATA_DIR) / "sec" / name, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture " + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::filesystem::path golden_path(const std::string& name) {
    return std::filesystem::path(KELVORO_TEST_DATA_DIR) / "sec" / "golden" / (name + ".txt");
}

// Compares the rendering with the golden file `name`.txt (or rewrites it, see above).
inline void expect_matches_golden(const ResearchSnapshot& snapshot, const std::string& name) {
    const std::string rendered = render_snapshot(snapshot);
    const std::filesystem::path path = golden_path(name);
    if (const char* update = std::getenv("KELVORO_UPDATE_GOLDEN"); update != nullptr && *update == '1') {
        std::ofstream(path, std::ios::binary) << rendered;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::ostringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(rendered, expected.str()) << "golden " << name;
}

} // namespace kelvoro::research::testing_support
