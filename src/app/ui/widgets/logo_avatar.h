#pragma once
// A symbol avatar and its attribution line, as every page that shows the company logo draws
// them: the picture scaled to `side_px`, else the ticker monogram.
class QLabel;

namespace kelvoro::ui {

struct LogoPicture;

void show_logo(QLabel* avatar, QLabel* attribution, const LogoPicture& picture, int side_px);

} // namespace kelvoro::ui
