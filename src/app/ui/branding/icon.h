#pragma once
// The application icon, for the process entry, the main window and the tray.
#include <QIcon>

#include <filesystem>
#include <optional>

namespace kelvoro::ui::branding {

// A null icon when resources/kelvoro.ico under the resource root is not an existing regular file
// (a link or a folder there is not trusted); otherwise the icon read from it. Callers set it only
// when it is not null.
QIcon load_application_icon(const std::optional<std::filesystem::path>& frozen_root = std::nullopt);

} // namespace kelvoro::ui::branding
