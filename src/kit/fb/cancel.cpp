/*
 * Asks the engine to raise a cancellation in a running call, and recognises the resulting error by
 * searching its status codes for isc_cancelled.
 */
#include "kit/fb/cancel.h"

#include "kit/fb/database.h"
#include "kit/fb/internal.h"

#include <ibase.h>

namespace kit::fb {

bool cancelOperation(Database& db)
{
    if (!db.isAttached())
        return false;
    detail::Status st;
    db.handle()->cancelOperation(&st, fb_cancel_raise);
    return !st.failed();
}

bool isCancelled(const Error& e)
{
    for (std::intptr_t c : e.gdsCodes())
        if (c == isc_cancelled)
            return true;
    return false;
}

} // namespace kit::fb
