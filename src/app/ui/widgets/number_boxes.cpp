/*
 * Pins a spin box to the C locale with group separators neither shown nor accepted; a null box is
 * ignored.
 */
#include "app/ui/widgets/number_boxes.h"

#include <QAbstractSpinBox>
#include <QLocale>

namespace kelvoro::ui {

void use_fixed_number_form(QAbstractSpinBox* box) {
    if (!box)
        return;
    QLocale fixed = QLocale::c();
    fixed.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    box->setLocale(fixed);
    box->setGroupSeparatorShown(false);
}

} // namespace kelvoro::ui
