#include "config/settings_record.h"

#include <windows.h>

#include "platform/heap.h"
#include "platform/owned.h"

namespace xfer {

const char kKeyServer[] = "Server";
const char kKeyUser[] = "UserName";
const char kKeyPassword[] = "Password";
const char kKeyNumber[] = "Number";

int ParseDecimal(const char *text) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    // The magnitude stays positive, so the negative side reaches one further: "-2147483649" is
    // held at 2147483648 and negates to the lowest int.
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Clamping at each digit keeps the next multiplication inside long long, however many
        // digits follow.
        if (value > limit) value = limit;
    }
    return static_cast<int>(negative ? -value : value);
}

SettingsRecord::SettingsRecord(const wchar_t *path, const char *sectionName) {
    ScrambledProfile profile(path);
    char value[kRawValueSize];
    // It holds the password on its way through.
    platform::ScopeExit wipeValue([&] { SecureZeroMemory(value, sizeof value); });

    profile.ReadValue(value, sectionName, kKeyServer);
    server = platform::HeapCopyText(value);
    profile.ReadValue(value, sectionName, kKeyUser);
    userName = platform::HeapCopyText(value);
    profile.ReadValue(value, sectionName, kKeyPassword);
    password = platform::HeapCopyText(value);

    if (sectionName != nullptr) section = platform::HeapCopyText(sectionName);

    profile.ReadValue(value, sectionName, kKeyNumber);
    number = ParseDecimal(value);
}

SettingsRecord::~SettingsRecord() {
    // Must come before the loop below, which frees this text.
    if (password != nullptr) platform::HeapSecretPolicy::Wipe(password);
    char **texts[] = {&reserved1, &reserved2, &server, &userName, &password, &section};
    for (char **text : texts) {
        platform::HeapDelete(*text);
        *text = nullptr;
    }
    for (char *&text : reserved3) {
        platform::HeapDelete(text);
        text = nullptr;
    }
}

} // namespace xfer
