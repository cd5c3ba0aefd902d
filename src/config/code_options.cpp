#include "config/code_options.h"

#include "config/option_table.h"
#include "xfer.h"

namespace xfer {

int SetCodeNumber(HeldLayer &code, const char *name, DWORD value) {
    const OptionSpec *spec = FindOption(name);
    if (spec == nullptr || !AcceptsNumber(*spec, value)) return XFER_E_BAD_ARGUMENT;
    code.SetNumber(spec->name, value);
    return XFER_OK;
}

int SetCodeText(HeldLayer &code, const char *name, const char *text) {
    const OptionSpec *spec = FindOption(name);
    if (spec == nullptr) return XFER_E_BAD_ARGUMENT;
    if (text == nullptr) {
        code.Forget(spec->name);
        return XFER_OK;
    }
    if (!AcceptsText(*spec, text)) return XFER_E_BAD_ARGUMENT;
    return code.SetText(spec->name, text) ? XFER_OK : XFER_E_SETTINGS_MEMORY;
}

} // namespace xfer
