#pragma once
// Entry boxes for numbers read and written in one fixed form, the dot form every figure of the
// window is shown in ("183.48"), whatever the desktop's locale: under a German locale the boxes
// would otherwise show "10,0000" and read a typed "10.5" as 105 (the dot being that locale's
// group separator). Group separators are refused in typing, so "10,5" is not read as 105 either.
class QAbstractSpinBox;

namespace kelvoro::ui {

// Gives the box the C locale without group separators. Call before the box gets its value.
void use_fixed_number_form(QAbstractSpinBox* box);

} // namespace kelvoro::ui
