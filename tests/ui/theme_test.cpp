/*
 * Tests how a theme preference resolves to dark or light, and whether the two workstation style
 * sheets give widgets the intended look. The sheets are checked in two ways: by polishing real
 * widgets and reading back their palette, font or pixels, and by parsing the sheet text with
 * `sheet_rules` into a map that the contrast, disabled-form and geometry tests query. The label
 * tests at the end drive a `plain_label` through `walk_label_changes` and compare its measurements
 * with those of a `fresh_copy` after each step. Tests share helpers but no state, and those with
 * widgets build their own parent, which owns the children. A QApplication must exist before the
 * widget tests run.
 */
#include "app/ui/guarded.h"
#include "app/ui/stylesheets.h"
#include "app/ui/widgets/roles.h"
#include "app/ui/theme.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kelvoro::ui::theme;

// Case and surrounding spaces are forgiven, so " Light " becomes "light". An unknown word, an
// empty string and no value at all end up as "dark", which makes dark the fallback that the
// resolution cases below rely on.
TEST(ThemeResolution, Normalize) {
    EXPECT_EQ(normalize_theme(std::string_view(" Light ")), "light");
    EXPECT_EQ(normalize_theme(std::string_view("SYSTEM")), "system");
    EXPECT_EQ(normalize_theme(std::string_view("blue")), "dark");
    EXPECT_EQ(normalize_theme(std::string_view("")), "dark");
    EXPECT_EQ(normalize_theme(std::nullopt), "dark");
}

// Walks the order of precedence: an explicit preference wins, "system" then asks the colour
// scheme, and an undecided scheme leaves the choice to the Windows flag reader. When none of them
// decides, the result is dark.
TEST(ThemeResolution, PreferenceSchemeAndWindowsFlag) {
    const WindowsFlagReader light = [] { return WindowsFlagValue{1LL}; };
    const WindowsFlagReader dark = [] { return WindowsFlagValue{0LL}; };
    // The text "1" stands beside the number 1 on purpose: a flag counts as light when it is a
    // number, so this reader must lead to the dark fallback.
    const WindowsFlagReader text = [] { return WindowsFlagValue{std::string("1")}; };
    // The return type is spelled out because a lambda that only throws would otherwise deduce void
    // and not fit the reader type. The case using it proves that the exception does not escape the
    // resolver.
    const WindowsFlagReader failing = []() -> WindowsFlagValue { throw std::ios_base::failure("registry"); };
    // One row of the table; `name` is only for the failure trace. An empty `reader` means that no
    // flag reader is supplied, while an absent `scheme` means the platform reported nothing.
    struct Case {
        const char* name;
        std::optional<std::string> preference;
        std::optional<ColorScheme> scheme;
        WindowsFlagReader reader;
        std::string expected;
    };
    // Where scheme and reader are both given they mostly disagree, so the result shows which one
    // was used. With scheme 2 the answer is dark and with 1 it is light; scheme 0 decides nothing,
    // so flag 1 gives light and flag 0 gives dark. Scheme text is matched without regard to case,
    // as "DARK" and "ColorScheme.Light" show.
    const std::vector<Case> cases{
        {"system, scheme dark", "system", ColorScheme{2LL}, {}, "dark"},
        {"system, scheme light", "system", ColorScheme{1LL}, {}, "light"},
        {"system, unknown scheme, flag 1", "system", ColorScheme{0LL}, light, "light"},
        {"system, unknown scheme, flag 0", "system", ColorScheme{0LL}, dark, "dark"},
        {"system, no scheme, no flag", "system", std::nullopt, {}, "dark"},
        {"system, text containing dark", "system", ColorScheme{std::string("Qt::ColorScheme::DARK")}, light, "dark"},
        {"system, text colorscheme.light", "system", ColorScheme{std::string("ColorScheme.Light")}, dark, "light"},
        {"system, flag not a number", "system", std::nullopt, text, "dark"},
        {"system, failing reader", "system", std::nullopt, failing, "dark"},
        {"explicit light ignores the platform", "light", ColorScheme{2LL}, dark, "light"},
        {"explicit dark ignores the platform", "dark", ColorScheme{1LL}, light, "dark"},
        {"unknown preference is dark", "sepia", ColorScheme{1LL}, light, "dark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_effective_theme(c.preference, c.scheme, c.reader), c.expected);
    }
    // The reader's answer has three states: light, not light, and unknown. A failing reader must
    // give the unknown one and not false, so a caller can tell a failure from a real dark setting.
    EXPECT_EQ(windows_apps_use_light_theme(light), true);
    EXPECT_EQ(windows_apps_use_light_theme(dark), false);
    EXPECT_EQ(windows_apps_use_light_theme(failing), std::nullopt);
#ifndef _WIN32
    // Called without a reader, the function has no flag to consult outside Windows, so the answer
    // is unknown there. On Windows it would depend on the machine's own setting, hence the guard.
    EXPECT_EQ(windows_apps_use_light_theme(), std::nullopt);
#endif
}

// Representative elements of the two sheets, probed after polishing: colours through the
// palette, sizes and weights through the font (Qt 6.4 takes 750 and 800 as given).
struct StyleProbe {
    // Matched by the sheets' `#name` selectors. An empty name probes the body style that a label
    // gets when no such selector applies.
    const char* object_name;
    // Colours are written in lower case as "#rrggbb", because they are compared as text with what
    // QColor::name() returns.
    const char* dark_color;
    double dark_points;
    int dark_weight;
    const char* light_color;
    double light_points;
    int light_weight;
};

TEST(StyleSheets, ProbesInBothThemes) {
    // Each row gives name, then colour, points and weight for dark, then the same for light. In
    // these rows the points and weights agree between themes and only the colours differ, so a row
    // whose sizes diverge would also conflict with the geometry test further down.
    const std::vector<StyleProbe> probes{
        {"", "#d8e4f3", 9.0, 400, "#172437", 9.0, 400},
        {"brand_label", "#f8fbff", 16.0, 800, "#102036", 16.0, 800},
        {"surface_title", "#f8fbff", 18.0, 750, "#102036", 18.0, 750},
        {"company_identity", "#f8fbff", 15.0, 750, "#102036", 15.0, 750},
        {"hero_price", "#cbd5e1", 21.0, 750, "#475569", 21.0, 750},
        {"hero_change", "#5fd39a", 12.0, 700, "#087a48", 12.0, 700},
        {"summary_value", "#64a0ff", 20.0, 750, "#1d5fd0", 20.0, 750},
        {"card_title", "#f1f6fc", 9.0, 700, "#172437", 9.0, 700},
        {"card_subtitle", "#8296ad", 8.5, 400, "#55687e", 8.5, 400},
        {"logo_attribution", "#8fa9c4", 7.0, 600, "#52677f", 7.0, 600},
        {"search_mark", "#68a0ff", 18.0, 400, "#2563eb", 18.0, 400},
        {"offline_banner", "#fbbf24", 9.0, 700, "#92400e", 9.0, 700},
    };
    // A new root for each theme keeps the styles resolved under one sheet from carrying over into
    // the other pass.
    for (bool dark : {true, false}) {
        QWidget root;
        root.setStyleSheet(kelvoro::ui::workstation_stylesheet(dark));
        auto* box = new QVBoxLayout(&root);
        std::vector<QLabel*> labels;
        // `labels` is filled in the order of `probes`, so index i in the checking loop below
        // refers to the same row in both. Adding a label to the box also hands its ownership to
        // `root`.
        for (const StyleProbe& probe : probes) {
            auto* label = new QLabel(QStringLiteral("probe"));
            label->setObjectName(QString::fromLatin1(probe.object_name));
            box->addWidget(label);
            labels.push_back(label);
        }
        auto* ticker = new QLabel(QStringLiteral("+1.2%"));
        ticker->setObjectName(QStringLiteral("ticker_value"));
        // The direction is set before the first polish, so the attribute selector already matches
        // when the sheet is applied and no repolish is needed.
        ticker->setProperty("tickerDirection", QStringLiteral("down"));
        box->addWidget(ticker);
        auto* search = new QLineEdit();
        search->setObjectName(QStringLiteral("global_symbol_search"));
        box->addWidget(search);
        root.ensurePolished();
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const StyleProbe& probe = probes[i];
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + probe.object_name);
            QLabel* label = labels[i];
            // Palette and font carry the sheet's values only after polishing. A widget that has
            // never been shown is not polished by itself, so reading it without this call could
            // return the toolkit's defaults.
            label->ensurePolished();
            EXPECT_EQ(label->palette().color(QPalette::WindowText).name(),
                      QString::fromLatin1(dark ? probe.dark_color : probe.light_color));
            EXPECT_DOUBLE_EQ(label->font().pointSizeF(), dark ? probe.dark_points : probe.light_points);
            EXPECT_EQ(label->font().weight(), dark ? probe.dark_weight : probe.light_weight);
            // The start warms the toolkit's font lookups for these families on a thread.
            EXPECT_EQ(label->font().families(), kelvoro::ui::workstation_font_families());
        }
        ticker->ensurePolished();
        EXPECT_EQ(ticker->palette().color(QPalette::WindowText).name(),
                  QString::fromLatin1(dark ? "#ff5b5b" : "#b91c1c"));
        search->ensurePolished();
        EXPECT_DOUBLE_EQ(search->font().pointSizeF(), 9.5);
        EXPECT_EQ(search->palette().color(QPalette::Base).name(), QString::fromLatin1(dark ? "#0b1928" : "#f8fbff"));
    }
}

// Colour by role: the labels the pages paint carry their role in a property, and each role has
// its colour and type in both themes (a role the sheets miss would fall back to plain text).
TEST(StyleSheets, RolesColourTheLabelsThatCarryThem) {
    // One role to probe: the label's name, the property that carries the role, its value, and the
    // expected look. `points` and `weight` are given once because they hold for both themes.
    struct RoleProbe {
        const char* object_name;
        const char* property;
        const char* value;
        const char* dark_color;
        const char* light_color;
        double points;
        int weight;
    };
    // The rows for one name show that a role can change more than colour. A price with direction
    // "up" has 21 points at weight 750, while "loading" and "missing" drop to the body colour, 9
    // points and weight 400.
    const std::vector<RoleProbe> probes{
        {"hero_price", "priceDirection", "up", "#22c55e", "#087a48", 21.0, 750},
        {"hero_price", "priceDirection", "down", "#f05252", "#b91c1c", 21.0, 750},
        {"hero_price", "priceDirection", "flat", "#cbd5e1", "#475569", 21.0, 750},
        {"hero_price", "priceDirection", "loading", "#d8e4f3", "#172437", 0.0, 400},
        {"hero_price", "priceDirection", "missing", "#d8e4f3", "#172437", 0.0, 400},
        {"market_change", "tone", "muted", "#94a3b8", "#64748b", 10.0, 600},
        {"market_change", "tone", "neutral", "#cbd5e1", "#475569", 12.0, 700},
        {"live_change", "tone", "up", "#22c55e", "#087a48", 0.0, 700},
        {"live_change", "tone", "down", "#f05252", "#b91c1c", 0.0, 700},
        {"", "marketState", "open", "#22c55e", "#166534", 0.0, 700},
        {"", "marketState", "extended", "#fbbf24", "#92400e", 0.0, 700},
        {"", "marketState", "closed", "#f87171", "#b91c1c", 0.0, 700},
        {"", "marketState", "halted", "#ffffff", "#ffffff", 0.0, 700},
    };
    for (bool dark : {true, false}) {
        QWidget root;
        root.setStyleSheet(kelvoro::ui::workstation_stylesheet(dark));
        auto* box = new QVBoxLayout(&root);
        for (const RoleProbe& probe : probes) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + probe.object_name + " " + probe.value);
            auto* label = new QLabel(QStringLiteral("probe"));
            label->setObjectName(QString::fromLatin1(probe.object_name));
            box->addWidget(label);
            // No batch is open here, so the role takes effect at once. The label is already inside
            // `root` by then and resolves the role against the sheet under test.
            kelvoro::ui::set_role(label, probe.property, QString::fromLatin1(probe.value));
            label->ensurePolished();
            EXPECT_EQ(label->palette().color(QPalette::WindowText).name(),
                      QString::fromLatin1(dark ? probe.dark_color : probe.light_color));
            // 0: the page's body size.
            EXPECT_DOUBLE_EQ(label->font().pointSizeF(), probe.points > 0 ? probe.points : 9.0);
            EXPECT_EQ(label->font().weight(), probe.weight);
        }
    }
}

// Roles set while a batch is open are polished once, when it closes, and only where a widget's
// role ended up other than it was: a role set and set back polishes nothing, and until the batch
// closes the widget keeps the look it had. Nested batches wait for the outermost; a widget deleted
// inside one is let go.
TEST(StyleSheets, RolesSetInABatchArePolishedOnceWhereTheyChanged) {
    // The test runs in three stages on the same two labels: a batch with no net change, nested
    // batches with a real change, and a change without a batch. Each stage starts from the roles
    // the previous one left, so their order matters.
    QWidget root;
    root.setStyleSheet(kelvoro::ui::workstation_stylesheet(true));
    auto* box = new QVBoxLayout(&root);
    auto* price = new QLabel(QStringLiteral("187.44"));
    price->setObjectName(QStringLiteral("hero_price"));
    auto* change = new QLabel(QStringLiteral("+1.20"));
    change->setObjectName(QStringLiteral("live_change"));
    box->addWidget(price);
    box->addWidget(change);
    kelvoro::ui::set_role(price, "priceDirection", QStringLiteral("up"));
    kelvoro::ui::set_role(change, "tone", QStringLiteral("up"));
    root.ensurePolished();
    price->ensurePolished();
    change->ensurePolished();
    const auto colour = [](QLabel* label) { return label->palette().color(QPalette::WindowText).name(); };
    // Fatal checks, since the later stages mean nothing unless the price really starts out green
    // and at 21 points.
    ASSERT_EQ(colour(price), QStringLiteral("#22c55e"));
    ASSERT_DOUBLE_EQ(price->font().pointSizeF(), 21.0);

    struct PaletteChanges : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::PaletteChange ? 1 : 0;
            return false;
        }
    } changes;
    // Installed after the first polish, so the palette changes of the initial set-up are not
    // counted.
    price->installEventFilter(&changes);
    {
        // The batch closes when this object is destroyed at the end of the block, so the braces
        // decide when polishing may happen.
        const kelvoro::ui::RoleBatch batch;
        kelvoro::ui::set_role(price, "priceDirection", QStringLiteral("loading"));
        // The property itself changes at once; only the look waits. Code that reads the role
        // inside a batch therefore sees the new value.
        EXPECT_EQ(price->property("priceDirection").toString(), QStringLiteral("loading"));
        EXPECT_EQ(colour(price), QStringLiteral("#22c55e")) << "polished before the batch closed";
        // Back to the role held when the batch opened, so "up" to "loading" to "up" leaves no net
        // change and the count must stay at 0.
        kelvoro::ui::set_role(price, "priceDirection", QStringLiteral("up"));
    }
    EXPECT_EQ(changes.count, 0) << "a role set and set back was polished";
    EXPECT_DOUBLE_EQ(price->font().pointSizeF(), 21.0);

    {
        const kelvoro::ui::RoleBatch outer;
        // Overwritten by "down" in the inner batch. What counts at the end is the step from "up"
        // to "down"; the "loading" in between must never be polished.
        kelvoro::ui::set_role(price, "priceDirection", QStringLiteral("loading"));
        {
            const kelvoro::ui::RoleBatch inner;
            kelvoro::ui::set_role(price, "priceDirection", QStringLiteral("down"));
            kelvoro::ui::set_role(change, "tone", QStringLiteral("down"));
            auto* gone = new QLabel();
            box->addWidget(gone);
            kelvoro::ui::set_role(gone, "tone", QStringLiteral("up"));
            // Deleted while its role change is still waiting, so closing the batches must not
            // reach for this widget again.
            delete gone;
        }
        // The inner batch has closed here but the outer one is still open, so the label must still
        // show the green of "up" although its role is already "down".
        EXPECT_EQ(colour(change), QStringLiteral("#22c55e")) << "the inner batch polished";
    }
    EXPECT_EQ(colour(price), QStringLiteral("#f05252"));
    EXPECT_EQ(colour(change), QStringLiteral("#f05252"));
    // The first batch added nothing, so this is the number of palette changes caused by the nested
    // pair alone. It is kept for comparison with a single direct change.
    const int batched = changes.count;

    // Without a batch, at once, as one polish as the batch's.
    changes.count = 0;
    kelvoro::ui::set_role(price, "priceDirection", QStringLiteral("loading"));
    EXPECT_EQ(colour(price), QStringLiteral("#d8e4f3"));
    // Shows that the type is repolished along with the colour: the price leaves its 21 points for
    // the smaller body size. Any value under 12 is accepted here.
    EXPECT_LT(price->font().pointSizeF(), 12.0);
    EXPECT_GT(changes.count, 0);
    // One polish may raise more than one palette event, so the count is compared with that of a
    // direct change and not with 1. Polishing both "loading" and "down" in the batch would have
    // raised more events than the single step did.
    EXPECT_EQ(batched, changes.count) << "the batch polished the price more than once";
}

// A styled spin box draws its arrows from the library's images: the right-hand button column
// holds pixels of the arrow colour (none when the image is missing).
TEST(StyleSheets, SpinBoxArrowsAreDrawnInBothThemes) {
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget root;
        root.setStyleSheet(kelvoro::ui::workstation_stylesheet(dark));
        auto* box = new QVBoxLayout(&root);
        auto* spin = new QSpinBox();
        spin->setRange(30, 3650);
        spin->setSuffix(QStringLiteral(" days"));
        box->addWidget(spin);
        root.resize(220, 60);
        // Grabbing renders the widget off screen, so the test needs no visible window and sees the
        // pixels the style sheet really produces.
        const QImage image = spin->grab().toImage();
        const QColor arrow(dark ? "#8da0b5" : "#60758b");
        int near_arrow = 0;
        for (int y = 0; y < image.height(); ++y) {
            // Scans the rightmost 18 pixel columns over the full height, which leaves the digits
            // and the suffix further left out of the count.
            for (int x = image.width() - 18; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The distance is the sum of the three channel differences, so edge pixels blended
                // with the background can still count. For the dark arrow (141, 160, 181), a pixel
                // of (131, 150, 171) is 30 away and counts, while one of (111, 130, 151) is 90
                // away and does not.
                if (std::abs(c.red() - arrow.red()) + std::abs(c.green() - arrow.green()) +
                        std::abs(c.blue() - arrow.blue()) < 60)
                    ++near_arrow;
            }
        }
        EXPECT_GE(near_arrow, 6);
    }
}

// The sheets read as their rules: each selector of a rule with its declarations (a later rule
// for the same selector adds to and overrides an earlier one, as the toolkit applies them).
using SheetRules = std::map<std::string, std::map<std::string, std::string>>;

// Strips spaces, tabs and newlines from both ends, so "\n  QLabel " gives "QLabel". Whitespace
// inside the text stays, which means a selector has to be looked up exactly as the sheet spells
// it.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \n\t");
    // Text that is all whitespace, or empty, has no first character to start from. Returning early
    // keeps npos from being used as a position in `substr`, which would throw.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \n\t");
    return std::string(text.substr(first, last - first + 1));
}

// Cuts the sheet at each '{' and '}' pair: the text before the brace is the selector list, the
// text within is the body. It expects flat rules, because comments and quoted text get no special
// treatment and a brace, comma or semicolon in them would be taken as structure. "A, B { margin:
// 1px }" gives two entries, A and B, each with margin set to "1px".
SheetRules sheet_rules(const QString& sheet) {
    SheetRules rules;
    const std::string text = sheet.toStdString();
    std::size_t at = 0;
    while (true) {
        const auto open = text.find('{', at);
        if (open == std::string::npos)
            break;
        const auto close = text.find('}', open);
        const std::string selectors = text.substr(at, open - at);
        const std::string body = text.substr(open + 1, close - open - 1);
        std::map<std::string, std::string> declarations;
        std::size_t from = 0;
        while (from < body.size()) {
            // The last declaration may lack its semicolon, in which case it runs to the end of the
            // body.
            auto end = body.find(';', from);
            if (end == std::string::npos)
                end = body.size();
            const std::string declaration = body.substr(from, end - from);
            // Splits at the first colon only, so a value keeps its own: "image: url(:/up.png)"
            // gives "image" and "url(:/up.png)". A piece without a colon, such as the whitespace
            // after the last semicolon, is dropped.
            if (const auto colon = declaration.find(':'); colon != std::string::npos)
                declarations[trimmed(declaration.substr(0, colon))] = trimmed(declaration.substr(colon + 1));
            from = end + 1;
        }
        std::size_t start = 0;
        // `<=` lets the last selector, which has no comma after it, be handled like the others:
        // `comma` becomes the size and `start` then moves one past it, which ends the loop. An
        // empty piece after a trailing comma is skipped by the check on the trimmed text.
        while (start <= selectors.size()) {
            auto comma = selectors.find(',', start);
            if (comma == std::string::npos)
                comma = selectors.size();
            // Declarations are merged one by one and do not replace the entry, so a selector
            // styled by several rules keeps the properties that later rules leave alone. A
            // selector whose rules declare nothing gets no entry.
            if (const std::string selector = trimmed(selectors.substr(start, comma - start)); !selector.empty())
                for (const auto& [property, value] : declarations)
                    rules[selector][property] = value;
            start = comma + 1;
        }
        at = close + 1;
    }
    return rules;
}

// Gives 0 for black and 1 for white, since the three weights add up to 1. Each channel is first
// converted from its sRGB value to linear light, without which the ratios would not match the
// contrast limits of 3:1 and 4.5:1 used below. Alpha is ignored, so callers must pass opaque
// colours.
double relative_luminance(const QColor& colour) {
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

// The lighter colour always goes on top, so the order of the arguments does not matter and the
// result is at least 1. Black and white give (1 + 0.05) / (0 + 0.05) = 21; the 0.05 also prevents
// a division by zero.
double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Returns the rule's background when it is one solid colour. If both properties qualify,
// "background" is taken, because the map no longer knows their order in the sheet.
std::optional<QColor> opaque_background(const std::map<std::string, std::string>& declarations) {
    for (const char* property : {"background", "background-color"}) {
        const auto found = declarations.find(property);
        if (found == declarations.end())
            continue;
        const QColor colour(QString::fromStdString(found->second));
        // A gradient or an image does not parse as a colour, and "transparent" parses with alpha
        // 0. In either case the surface behind would show through or be unknown, so no contrast
        // could be worked out from this value.
        if (colour.isValid() && colour.alpha() == 255)
            return colour;
    }
    return std::nullopt;
}

// Every text colour of both sheets against each surface it is drawn on: its own background where
// the rule gives one, else the surfaces named here. A text rule with no background of its own
// that this table does not name fails: a new text colour needs its surfaces written down.
TEST(StyleSheets, EveryTextColourReadsAgainstItsBackground) {
    // These names are keys into the parsed rules and must match the selectors in the sheets
    // character for character. Each one used in the table also needs an opaque background of its
    // own in both themes.
    const std::string page = "QWidget";
    const std::string card = "QFrame[dashboardCard=\"true\"]";
    const std::string research_header = "QFrame#research_header";
    const std::string header = "QFrame#active_symbol_header";
    const std::string rail = "QFrame#navigation_rail";
    const std::string footer = "QFrame#status_footer";
    const std::string ribbon = "QFrame#ticker_ribbon";
    // A ticker's labels can lie on the plain ribbon or on the checked button, so their colours
    // have to read on both.
    const std::string chip = "QFrame#ticker_ribbon QPushButton:checked";
    const std::string pane = "QTabWidget::pane";
    const std::string group = "QGroupBox";
    // Maps a text selector to the surfaces it may be drawn on. The row is consulted only when the
    // rule has no opaque background of its own, and the colour must then pass on each surface
    // listed.
    const std::vector<std::pair<std::string, std::vector<std::string>>> surfaces{
        {"QWidget", {page, card, research_header, header, rail, footer, pane, group}},
        {"QMainWindow", {page}},
        {"QLabel#brand_label", {header}},
        {"QLabel#rail_footer", {rail}},
        {"QListWidget#primary_navigation::item", {rail}},
        {"QLabel#search_mark", {header}},
        {"QLabel#offline_banner", {footer}},
        {"QFrame#ticker_ribbon QPushButton", {ribbon}},
        {"QLabel#ticker_identity", {ribbon, chip}},
        {"QLabel#ticker_value", {ribbon, chip}},
        {"QLabel#ticker_value[tickerDirection=\"up\"]", {ribbon, chip}},
        {"QLabel#ticker_value[tickerDirection=\"down\"]", {ribbon, chip}},
        {"QLabel#ticker_value[tickerDirection=\"flat\"]", {ribbon, chip}},
        {"QGroupBox::title", {page, card, group}},
        {"QLabel#card_title", {card, research_header}},
        {"QLabel#card_subtitle", {card, research_header}},
        {"QLabel#surface_subtitle", {page}},
        {"QLabel#metric_caption", {card, pane}},
        {"QLabel#surface_title", {page}},
        {"QLabel#company_identity", {card}},
        {"QLabel#hero_price", {card}},
        {"QLabel#hero_price[priceDirection=\"up\"]", {card}},
        {"QLabel#hero_price[priceDirection=\"down\"]", {card}},
        {"QLabel#hero_price[priceDirection=\"loading\"]", {card}},
        {"QLabel#hero_price[priceDirection=\"missing\"]", {card}},
        {"QLabel#market_change[tone=\"muted\"]", {card}},
        {"QLabel#market_change[tone=\"neutral\"]", {card}},
        {"QLabel#live_change[tone=\"up\"]", {card}},
        {"QLabel#live_change[tone=\"down\"]", {card}},
        {"QLabel#live_change[tone=\"neutral\"]", {card}},
        {"QLabel#hero_change", {card}},
        {"QLabel#hero_change[tone=\"up\"]", {card}},
        {"QLabel#hero_change[tone=\"down\"]", {card}},
        {"QLabel#hero_change[tone=\"neutral\"]", {card}},
        {"QLabel[marketState=\"open\"]", {page, card, research_header, footer}},
        {"QLabel[marketState=\"extended\"]", {page, card, research_header, footer}},
        {"QLabel[marketState=\"closed\"]", {page, card, research_header, footer}},
        {"QLabel#summary_value", {card}},
        {"QLabel#logo_attribution", {card, research_header}},
        {"QLabel#notes_file_notice", {page, card}},
        {"QTabBar::tab", {page, card}},
        {"QTabBar::tab:selected", {page, card}},
        {"QListWidget:disabled", {"QListWidget"}},
        {"QTableWidget:disabled", {"QTableWidget"}},
        {"QComboBox QAbstractItemView::item:disabled", {"QComboBox QAbstractItemView"}},
    };
    for (bool dark : {true, false}) {
        const SheetRules rules = sheet_rules(kelvoro::ui::workstation_stylesheet(dark));
        int texts = 0;
        for (const auto& [selector, declarations] : rules) {
            // Looks at "color" alone. Related properties such as "selection-color" have their own
            // keys and are not measured here.
            const auto colour_text = declarations.find("color");
            if (colour_text == declarations.end())
                continue;
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + selector);
            const QColor text(QString::fromStdString(colour_text->second));
            ASSERT_TRUE(text.isValid());
            ++texts;
            std::vector<std::pair<std::string, QColor>> backgrounds;
            if (const std::optional<QColor> own = opaque_background(declarations)) {
                backgrounds.emplace_back(selector, *own);
            } else {
                const auto named = std::find_if(surfaces.begin(), surfaces.end(),
                                                [&](const auto& row) { return row.first == selector; });
                // Fatal, because `named` is dereferenced right after. To get past it, add the
                // selector to the table with the surfaces it appears on.
                ASSERT_NE(named, surfaces.end()) << "no surface is known for this text colour";
                for (const std::string& surface : named->second) {
                    const auto found = rules.find(surface);
                    ASSERT_NE(found, rules.end()) << surface;
                    const std::optional<QColor> colour = opaque_background(found->second);
                    ASSERT_TRUE(colour) << surface << " has no opaque background";
                    backgrounds.emplace_back(surface, *colour);
                }
            }
            // A disabled control's text is greyed on purpose; it still reads at 3:1.
            const double minimum = selector.find(":disabled") != std::string::npos ? 3.0 : 4.5;
            for (const auto& [surface, background] : backgrounds)
                EXPECT_GE(contrast_ratio(text, background), minimum)
                    << text.name().toStdString() << " on " << surface << " " << background.name().toStdString();
        }
        // Guards against passing on nothing: if the parser found few or no rules, the loop above
        // would have little to check and report no failure.
        EXPECT_GT(texts, 40);
    }
}

// Every control that can be disabled has a greyed form in both themes: its text still reads
// (3:1 or more on its surface) and is plainly weaker than the enabled form's (or, for a coloured
// button, its colour goes), and a disabled
// button, field or list is drawn unlike an enabled one.
TEST(StyleSheets, DisabledControlsAreGreyedInBothThemes) {
    // A pair of selectors, each spelled as in the sheets. Both need a rule with a "color" in each
    // theme, and the enabled one also needs an opaque background.
    struct Form {
        const char* enabled;
        const char* disabled;
    };
    const Form forms[] = {
        {"QPushButton", "QPushButton:disabled"},
        {"QPushButton[primary=\"true\"]", "QPushButton[primary=\"true\"]:disabled"},
        {"QPushButton:checked", "QPushButton:checked:disabled"},
        {"QPushButton[danger=\"true\"]", "QPushButton[danger=\"true\"]:disabled"},
        {"QComboBox", "QComboBox:disabled"},
        {"QLineEdit", "QLineEdit:disabled"},
        {"QPlainTextEdit", "QPlainTextEdit:disabled"},
        {"QTextEdit", "QTextEdit:disabled"},
        {"QSpinBox", "QSpinBox:disabled"},
        {"QDoubleSpinBox", "QDoubleSpinBox:disabled"},
        {"QListWidget", "QListWidget:disabled"},
        {"QTableWidget", "QTableWidget:disabled"},
        {"QComboBox QAbstractItemView", "QComboBox QAbstractItemView::item:disabled"},
    };
    for (bool dark : {true, false}) {
        const SheetRules rules = sheet_rules(kelvoro::ui::workstation_stylesheet(dark));
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + form.disabled);
            const auto enabled = rules.find(form.enabled);
            const auto disabled = rules.find(form.disabled);
            ASSERT_NE(enabled, rules.end());
            ASSERT_NE(disabled, rules.end()) << "no disabled form";
            ASSERT_TRUE(enabled->second.count("color"));
            ASSERT_TRUE(disabled->second.count("color"));
            const std::optional<QColor> enabled_surface = opaque_background(enabled->second);
            ASSERT_TRUE(enabled_surface);
            // A disabled rule that sets no opaque background is measured on the enabled form's
            // surface, which is what remains visible behind its text.
            const QColor disabled_surface = opaque_background(disabled->second).value_or(*enabled_surface);
            const QColor enabled_text(QString::fromStdString(enabled->second.at("color")));
            const QColor disabled_text(QString::fromStdString(disabled->second.at("color")));
            const double enabled_ratio = contrast_ratio(enabled_text, *enabled_surface);
            const double disabled_ratio = contrast_ratio(disabled_text, disabled_surface);
            EXPECT_GE(disabled_ratio, 3.0);
            // Plain controls grey their text; a coloured one (primary, checked) loses its colour.
            const bool weaker_text = enabled_ratio / disabled_ratio >= 1.5;
            const bool other_surface = contrast_ratio(*enabled_surface, disabled_surface) >= 1.5;
            EXPECT_TRUE(weaker_text || other_surface) << enabled_ratio << " against " << disabled_ratio;
        }

        // The rules were checked as text above; from here real widgets are drawn, to show that the
        // disabled selectors take effect on screen as well.
        QWidget root;
        root.setStyleSheet(kelvoro::ui::workstation_stylesheet(dark));
        auto* box = new QVBoxLayout(&root);
        // Two widgets made alike, of which `off` is disabled afterwards. `root` owns them both
        // through the layout.
        struct Pair {
            const char* name;
            QWidget* on;
            QWidget* off;
        };
        // Each call builds and adds a new button. The property is set before the first polish, so
        // the primary rule applies without a repolish.
        auto button = [&](bool primary) {
            auto* widget = new QPushButton(QStringLiteral("Save Securely"));
            if (primary)
                widget->setProperty("primary", true);
            box->addWidget(widget);
            return widget;
        };
        auto field = [&] {
            auto* widget = new QLineEdit(QStringLiteral("td-key"));
            box->addWidget(widget);
            return widget;
        };
        const Pair pairs[] = {
            {"button", button(false), button(false)},
            {"primary button", button(true), button(true)},
            {"field", field(), field()},
        };
        for (const Pair& pair : pairs)
            pair.off->setEnabled(false);
        root.resize(320, 200);
        root.ensurePolished();
        for (const Pair& pair : pairs) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + pair.name);
            // Compares the rendered images. With the same kind, text and properties on both sides,
            // the enabled state is the one thing the test sets differently.
            EXPECT_NE(pair.on->grab().toImage(), pair.off->grab().toImage()) << "the disabled form looks enabled";
        }
    }
}

// The ratio itself, at the figures the guidelines give.
TEST(StyleSheets, ContrastRatioOfKnownPairs) {
    EXPECT_NEAR(contrast_ratio(QColor("#000000"), QColor("#ffffff")), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio(QColor("#ffffff"), QColor("#ffffff")), 1.0, 1e-9);
    // Grey 0x76 is 118/255, or about 0.463, which becomes a luminance of about 0.181, and 1.05 /
    // 0.231 is about 4.54. It sits just above the 4.5 limit, so a small error in the formula would
    // show here, where black on white could hide it.
    EXPECT_NEAR(contrast_ratio(QColor("#767676"), QColor("#ffffff")), 4.54, 0.01);
}

// The themes differ in colour only: a font size, a padding, a margin or a border width that one
// sheet sets and the other does not (or sets otherwise) moves the layout of every page that
// fits the smallest window in one theme.
TEST(StyleSheets, BothThemesShareTheirGeometry) {
    const SheetRules dark = sheet_rules(kelvoro::ui::workstation_stylesheet(true));
    const SheetRules light = sheet_rules(kelvoro::ui::workstation_stylesheet(false));
    // Properties left out of the comparison, so they may differ between the themes or be set in
    // just one. The corner radii and "image" are listed too; paddings, margins, font sizes and
    // border widths are not and must therefore agree.
    const std::set<std::string> colour_only{"color", "background", "background-color", "border-color",
                                            "selection-background-color", "selection-color",
                                            "alternate-background-color", "image", "border-radius",
                                            "border-top-right-radius", "border-bottom-right-radius"};
    // Borders keep their width and style; only their colour is the theme's.
    auto geometry = [](const std::string& value) {
        // Replaces each colour with the letter C, so "1px solid #22344a" and "1px solid
        // transparent" both become "1px solid C" and compare equal, while "2px solid #22344a" does
        // not. Colour names other than white and transparent are not replaced, so they would have
        // to be the same in both sheets.
        QString text = QString::fromStdString(value);
        text.replace(QRegularExpression(QStringLiteral("#[0-9a-fA-F]{3,8}|\\bwhite\\b|\\btransparent\\b")),
                     QStringLiteral("C"));
        return text.toStdString();
    };
    // The union of both sheets' selectors, so a rule found in only one of them is still examined.
    // Walking one map alone would miss the rules that only the other has.
    std::set<std::string> selectors;
    for (const auto& [selector, declarations] : dark)
        selectors.insert(selector);
    for (const auto& [selector, declarations] : light)
        selectors.insert(selector);
    for (const std::string& selector : selectors) {
        SCOPED_TRACE(selector);
        const auto d = dark.find(selector);
        const auto l = light.find(selector);
        std::set<std::string> properties;
        // A selector missing from one sheet contributes a null pointer, which the loop skips; the
        // properties then come from the other sheet.
        for (const auto* rules : {d == dark.end() ? nullptr : &d->second, l == light.end() ? nullptr : &l->second})
            if (rules)
                for (const auto& [property, value] : *rules)
                    properties.insert(property);
        for (const std::string& property : properties) {
            if (colour_only.count(property))
                continue;
            // A property that is absent reads as an empty string, so one set in a single sheet
            // shows up as a mismatch, such as "4px" against "".
            const std::string in_dark = d != dark.end() && d->second.count(property) ? geometry(d->second.at(property)) : "";
            const std::string in_light =
                l != light.end() && l->second.count(property) ? geometry(l->second.at(property)) : "";
            EXPECT_EQ(in_dark, in_light) << property;
        }
    }
}

} // namespace

namespace {

// A fresh QLabel set up like `kept`, under the same parent (so the same style sheet applies).
std::unique_ptr<QLabel> fresh_copy(const QLabel& kept, QWidget& parent) {
    // The returned pointer owns the label although it also has a parent. Deleting it first takes
    // it off the parent's list of children, so it is not deleted twice.
    auto fresh = std::make_unique<QLabel>(&parent);
    // The name decides which `#name` rules apply, so without it the copy would be styled
    // differently once the sheet addresses "QLabel#named". Any further property that
    // `walk_label_changes` or `add_a_frame` alters has to be copied here too, or the comparison
    // fails for want of set-up.
    fresh->setObjectName(kept.objectName());
    fresh->setTextFormat(kept.textFormat());
    fresh->setText(kept.text());
    fresh->setWordWrap(kept.wordWrap());
    fresh->setFont(kept.font());
    fresh->setMargin(kept.margin());
    fresh->setIndent(kept.indent());
    fresh->setContentsMargins(kept.contentsMargins());
    fresh->setMinimumSize(kept.minimumSize());
    fresh->setAlignment(kept.alignment());
    fresh->setFrameShape(kept.frameShape());
    fresh->setLineWidth(kept.lineWidth());
    return fresh;
}

// Every change a plain label's kept measurements depend on, one after the other, each followed
// by `expect_fresh` (named by the step).
void walk_label_changes(QLabel* kept, QWidget& parent, const std::function<void(const char*)>& expect_fresh) {
    // Each check also makes the label measure itself, so the next change meets measurements that
    // are already kept. Without this first call, the text change would find nothing out of date to
    // catch.
    expect_fresh("first");
    kept->setText(QStringLiteral("W"));
    expect_fresh("text");
    kept->setText(
        QStringLiteral("Tab\tand a much longer text that wraps onto several lines at narrow widths"));
    expect_fresh("longer text with a tab");
    QFont larger = kept->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    kept->setFont(larger);
    expect_fresh("font");
    // Two changes share one check, so a failure named by this step can come from either of them.
    kept->setMargin(7);
    kept->setIndent(5);
    expect_fresh("margin and indent");
    kept->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    expect_fresh("alignment");
    // Four different values make the width grow by 3 + 9 and the height by 4 + 2, so mixing up the
    // sides or the axes would show.
    kept->setContentsMargins(3, 4, 9, 2);
    expect_fresh("contents margins");
    kept->setMinimumSize(400, 10);
    expect_fresh("minimum size");
    // Taking the minimum size back has no check of its own; it is covered by the style sheet step
    // that follows.
    kept->setMinimumSize(0, 0);
    // The sheet is set on the parent, so the label has to notice a change that none of its own
    // setters announced.
    parent.setStyleSheet(QStringLiteral("QLabel { font-size: 20pt; padding: 6px; }"));
    // Applies the new sheet before measuring, so that the font and padding in use are the current
    // ones.
    kept->ensurePolished();
    expect_fresh("style sheet");
    // Named before the next sheet arrives, since its rules match only a label called "named".
    kept->setObjectName(QStringLiteral("named"));
    parent.setStyleSheet(QStringLiteral("QLabel#named { font-size: 9pt; border: 2px solid red; }"));
    kept->ensurePolished();
    expect_fresh("another style sheet");
    // Nothing in this sheet differs in size from the one before. The measurements must come out
    // the same whether they were kept or taken again.
    parent.setStyleSheet(QStringLiteral("QLabel#named { font-size: 9pt; border: 2px solid red; color: blue; }"));
    kept->ensurePolished();
    expect_fresh("a sheet that changes only the colour");
}

// Puts a frame of width 3 on the label. The indent goes back to -1 first because QLabel then
// derives it from the frame, whereas the 5 set during the walk would hide that dependence.
void add_a_frame(QLabel* kept) {
    kept->setIndent(-1);
    kept->setFrameShape(QFrame::Box);
    kept->setLineWidth(3);
}

} // namespace

// A wrapped plain label keeps its heights for a few widths; every answer must still be the one
// a fresh label gives after anything it depends on changed.
TEST(PlainLabelHeights, MatchAFreshLabelAfterEveryChange) {
    QWidget parent;
    QLabel* kept = kelvoro::ui::plain_label(
        QStringLiteral("Loading AAPL market data and the cached price history"), &parent);
    // Wrapping makes the height depend on the width, which is what this test measures; the line
    // test below leaves it off.
    kept->setWordWrap(true);
    walk_label_changes(kept, parent, [&](const char* step) {
        SCOPED_TRACE(step);
        const std::unique_ptr<QLabel> fresh = fresh_copy(*kept, parent);
        // The repeats matter: the second 90 asks again at once, while the later 40 and 90 return
        // after other widths have been asked for. Answers that may come from kept heights are
        // thereby checked along with newly measured ones.
        for (const int width : {40, 90, 90, 180, 40, 600, 90}) {
            EXPECT_EQ(kept->heightForWidth(width), fresh->heightForWidth(width)) << width;
        }
    });
    // QLabel's own heights do not follow a frame change as a fresh label's do; the kept ones must
    // still be the label's own, not those from before the frame.
    add_a_frame(kept);
    for (const int width : {40, 90, 180, 600}) {
        // The qualified call bypasses any override and runs QLabel's own calculation on the same
        // object, so the expected value does not come from kept heights.
        EXPECT_EQ(kept->heightForWidth(width), kept->QLabel::heightForWidth(width)) << width;
    }
}

// A plain label of one unwrapped line measures it once and keeps the answer; after every change
// it depends on, its hints must still be those of a fresh QLabel in its place.
TEST(PlainLabelLines, MatchAFreshLabelAfterEveryChange) {
    QWidget parent;
    QLabel* kept = kelvoro::ui::plain_label(QStringLiteral("AAPL 201.45 +2.25 (+1.13%)"), &parent);
    // Builds a new reference label at each step, so nothing measured before the change can be left
    // in it, and compares both hints, since each could go out of date separately.
    const auto expect_fresh = [&](const char* step) {
        SCOPED_TRACE(step);
        const std::unique_ptr<QLabel> fresh = fresh_copy(*kept, parent);
        for (int round = 0; round < 2; ++round) { // the second answer comes from what was kept
            EXPECT_EQ(kept->sizeHint(), fresh->sizeHint());
            EXPECT_EQ(kept->minimumSizeHint(), fresh->minimumSizeHint());
        }
    };
    walk_label_changes(kept, parent, expect_fresh);
    add_a_frame(kept);
    // Here the framed label is compared with a fresh copy, unlike in the heights test:
    // `fresh_copy` carries over the indent of -1, the frame shape and the line width, and both
    // hints must agree.
    expect_fresh("frame with the default indent");
}
