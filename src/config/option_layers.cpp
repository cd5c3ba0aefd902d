#include "config/option_layers.h"

#include "config/ascii_name.h"

namespace xfer {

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
