/*
 * Copies an event and clears its body, or body and summary, by retention class; the original is
 * never changed.
 */
#include "app/models/catalyst_event.h"

namespace kelvoro::models {

CatalystEvent CatalystEvent::without_restricted_content() const {
    if (retention == RETENTION_FULL_TEXT_ALLOWED) {
        return *this;
    }
    CatalystEvent reduced = *this;
    reduced.body.reset();
    if (retention != RETENTION_SUMMARY_ALLOWED) {
        reduced.summary.reset();
    }
    return reduced;
}

} // namespace kelvoro::models
