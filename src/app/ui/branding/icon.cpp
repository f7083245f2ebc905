/*
 * Turns the platform's icon path into a QIcon after checking it on disk.
 */
#include "app/ui/branding/icon.h"

#include "app/application/path_safety.h"
#include "app/platform/paths.h"

#include <QString>

#include <system_error>

namespace kelvoro::ui::branding {

QIcon load_application_icon(const std::optional<std::filesystem::path>& frozen_root) {
    const std::filesystem::path path = platform::application_icon_path(frozen_root);
    std::error_code ec;
    // is_regular_file follows links, so the link test must come first; with ec, a failed lookup
    // gives false instead of throwing.
    if (application::is_link_or_reparse_point(path) || !std::filesystem::is_regular_file(path, ec)) {
        return QIcon();
    }
    return QIcon(QString::fromStdU16String(path.u16string()));
}

} // namespace kelvoro::ui::branding
