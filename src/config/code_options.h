// The values a program sets in code (XferSetOption, XferSetOptionText; and
// xferget's --option, which mirrors what it set), held in a layer over the
// registry's. A value is taken only when the option's kind and bounds allow
// it (config/option_table.h): anything else is refused and changes nothing.
#pragma once

#include <windows.h>

#include "config/option_layers.h"

namespace xfer {

// XFER_OK; XFER_E_BAD_ARGUMENT for an unknown name, a text option, or a
// number out of the option's bounds.
int SetCodeNumber(HeldLayer &code, const char *name, DWORD value);
// XFER_OK; XFER_E_BAD_ARGUMENT for an unknown name, a number option, or a
// text out of bounds; a null text forgets the value, of either kind.
// XFER_E_SETTINGS_MEMORY when there is no memory for the copy (the value
// is then forgotten).
int SetCodeText(HeldLayer &code, const char *name, const char *text);

} // namespace xfer
