/*
 * Fills a caller's two labels from one picture, resetting what an earlier call left there.
 */
#include "app/ui/widgets/logo_avatar.h"

#include "app/ui/guarded.h"
#include "app/ui/pipelines/company_logo_pipeline.h"

#include <QLabel>

namespace kelvoro::ui {

void show_logo(QLabel* avatar, QLabel* attribution, const LogoPicture& picture, int side_px) {
    avatar->setPixmap(QPixmap());
    avatar->clear();
    // The aspect ratio is kept: a 200x100 picture with side_px 50 becomes 50x25.
    if (picture.has_image())
        avatar->setPixmap(picture.pixmap.scaled(side_px, side_px, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        set_plain_text(avatar, picture.monogram);
    avatar->setToolTip(picture.tooltip);
    // Hiding the empty label keeps an earlier picture's credit from lingering.
    if (picture.attribution.isEmpty()) {
        attribution->clear();
        attribution->hide();
    } else {
        set_plain_text(attribution, picture.attribution);
        attribution->show();
    }
}

} // namespace kelvoro::ui
