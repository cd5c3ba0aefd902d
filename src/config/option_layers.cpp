#include "config/option_layers.h"

#include "config/ascii_name.h"
#include "config/option_table.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

RegistryLayer::RegistryLayer(HKEY root, const char *subKey) : key(root, subKey, 0) { key.OpenKey(); }

bool RegistryLayer::Number(const char *name, DWORD *value) {
    DWORD number = 0;
    if (key.QueryNumber(name, &number) != ERROR_SUCCESS) return false;
    *value = number;
    return true;
}

bool RegistryLayer::Text(const char *name, char *text, DWORD size) {
    return key.QueryString(name, text, &size) == ERROR_SUCCESS;
}

bool RegistryLayer::Binary(const char *name, BYTE *buffer, DWORD *size) {
    return key.QueryBinary(name, buffer, size) == ERROR_SUCCESS;
}

HeldLayer::Slot *HeldLayer::SlotOf(const char *name) {
    int count = 0;
    const OptionRule *table = OptionTable(&count);
    const OptionRule *rule = FindOption(name);
    if (rule == nullptr) return nullptr;
    return &slots[rule - table];
}

bool HeldLayer::Number(const char *name, DWORD *value) {
    const Slot *slot = SlotOf(name);
    if (slot == nullptr || slot->held != Held::Number) return false;
    *value = slot->number;
    return true;
}

bool HeldLayer::Text(const char *name, char *text, DWORD size) {
    if (size > 0) text[0] = '\0';
    const Slot *slot = SlotOf(name);
    if (slot == nullptr || slot->held != Held::Text) return false;
    const DWORD length = static_cast<DWORD>(sys.lstrlenA(slot->text.get()));
    if (length + 1 >= size) return false;
    sys.lstrcpynA(text, slot->text.get(), static_cast<int>(size));
    return true;
}

bool HeldLayer::Binary(const char *name, BYTE *buffer, DWORD *size) {
    const Slot *slot = SlotOf(name);
    if (slot == nullptr || slot->held != Held::Binary) return false;
    if (buffer != nullptr) {
        if (slot->blob == nullptr || *size < slot->number) return false;
        CopyMemory(buffer, slot->blob.get(), slot->number);
    }
    *size = slot->number;
    return true;
}

void HeldLayer::SetNumber(const char *name, DWORD value) {
    Forget(name);
    if (Slot *slot = SlotOf(name)) {
        slot->number = value;
        slot->held = Held::Number;
    }
}

bool HeldLayer::SetText(const char *name, const char *text) {
    Forget(name);
    Slot *slot = SlotOf(name);
    if (slot == nullptr) return false;
    slot->text.reset(platform::HeapCopyText(text));
    if (slot->text == nullptr) return false;
    slot->held = Held::Text;
    return true;
}

bool HeldLayer::SetBinary(const char *name, const BYTE *blob, DWORD size) {
    Forget(name);
    Slot *slot = SlotOf(name);
    if (slot == nullptr) return false;
    if (blob != nullptr && size > 0) {
        slot->blob.reset(static_cast<BYTE *>(platform::HeapNew(size)));
        if (slot->blob == nullptr) return false;
        CopyMemory(slot->blob.get(), blob, size);
    }
    slot->number = size;
    slot->held = Held::Binary;
    return true;
}

void HeldLayer::Forget(const char *name) {
    Slot *slot = SlotOf(name);
    if (slot == nullptr) return;
    slot->held = Held::Nothing;
    slot->number = 0;
    slot->text.reset();
    slot->blob.reset();
}

bool HeldLayer::Empty() const {
    for (const Slot &slot : slots)
        if (slot.held != Held::Nothing) return false;
    return true;
}

void HeldLayer::Record(OptionLayer &from) {
    int count = 0;
    const OptionRule *table = OptionTable(&count);
    for (int i = 0; i < count; ++i) {
        const char *name = table[i].name;
        DWORD number = 0;
        char text[kOptionTextSize];
        DWORD size = 0;
        switch (table[i].kind) {
        case OptionKind::Number:
            if (from.Number(name, &number)) SetNumber(name, number);
            break;
        case OptionKind::Text:
            if (from.Text(name, text, sizeof text)) SetText(name, text);
            break;
        case OptionKind::Secret: {
            if (!from.Binary(name, nullptr, &size)) break;
            // A blob the options would refuse is kept as its size alone.
            platform::Owned<platform::HeapPolicy<BYTE>> blob(
                size > 0 && size <= kMaxProxyBlobSize ? static_cast<BYTE *>(platform::HeapNew(size)) : nullptr);
            if (blob != nullptr && !from.Binary(name, blob.get(), &size)) break;
            SetBinary(name, blob.get(), size);
            break;
        }
        }
    }
}

void OptionSources::Note(const char *name, OptionSource source) {
    for (int i = 0; i < count; ++i) {
        if (SameAsciiName(names[i], name)) {
            sources[i] = source;
            return;
        }
    }
    if (count == kCapacity) return;
    names[count] = name;
    sources[count] = source;
    ++count;
}

OptionSource OptionSources::Of(const char *name) const {
    for (int i = 0; i < count; ++i)
        if (SameAsciiName(names[i], name)) return sources[i];
    return OptionSource::Default;
}

void OptionLookup::Add(OptionLayer &layer, OptionSource source) {
    if (count == kMaxLayers) return;
    layers[count] = &layer;
    layerSources[count] = source;
    ++count;
}

OptionSource OptionLookup::Noted(const char *name, OptionSource source) {
    if (record != nullptr) record->Note(name, source);
    return source;
}

OptionSource OptionLookup::Number(const char *name, DWORD *value) {
    for (int i = 0; i < count; ++i)
        if (layers[i]->Number(name, value)) return Noted(name, layerSources[i]);
    return Noted(name, OptionSource::Default);
}

OptionSource OptionLookup::Text(const char *name, char *text, DWORD size) {
    for (int i = 0; i < count; ++i)
        if (layers[i]->Text(name, text, size)) return Noted(name, layerSources[i]);
    if (size > 0) text[0] = '\0';
    return Noted(name, OptionSource::Default);
}

bool OptionLookup::CodeText(const char *name, char *text, DWORD size) {
    for (int i = 0; i < count; ++i) {
        if (layerSources[i] == OptionSource::Code && layers[i]->Text(name, text, size)) {
            Noted(name, OptionSource::Code);
            return true;
        }
    }
    return false;
}

OptionLayer *OptionLookup::BinaryHolder(const char *name, DWORD *size, OptionSource *source) {
    for (int i = 0; i < count; ++i) {
        if (layers[i]->Binary(name, nullptr, size)) {
            *source = Noted(name, layerSources[i]);
            return layers[i];
        }
    }
    *source = Noted(name, OptionSource::Default);
    return nullptr;
}

} // namespace xfer
