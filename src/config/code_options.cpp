/*
 * Checks each name and value against the option table before the code layer is touched, and stores
 * them under the rule's own name rather than the caller's spelling.
 */
#include "config/code_options.h"

#include "config/option_table.h"
#include "xfer.h"

namespace xfer {

int SetCodeNumber(HeldLayer &code, const char *name, DWORD value) {
    const OptionRule *rule = FindOption(name);
    if (rule == nullptr || !AcceptsNumber(*rule, value)) return XFER_E_BAD_ARGUMENT;
    code.SetNumber(rule->name, value);
    return XFER_OK;
}

int SetCodeText(HeldLayer &code, const char *name, const char *text) {
    const OptionRule *rule = FindOption(name);
    if (rule == nullptr) return XFER_E_BAD_ARGUMENT;
    // Tested before AcceptsText, so forgetting also reaches a number option.
    if (text == nullptr) {
        code.Forget(rule->name);
        return XFER_OK;
    }
    if (!AcceptsText(*rule, text)) return XFER_E_BAD_ARGUMENT;
    return code.SetText(rule->name, text) ? XFER_OK : XFER_E_SETTINGS_MEMORY;
}

} // namespace xfer
