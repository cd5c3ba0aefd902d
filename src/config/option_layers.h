// Connection options looked up in layers: the first layer that holds a value
// decides it, and a value no layer holds takes its default. Today the layers
// are the per-user key, then the machine-wide one; a layer need not be a
// registry key.
#pragma once

#include <windows.h>

#include "config/registry_key.h"

namespace xfer {

// Where a value came from.
enum class OptionSource { Default, Machine, User };

// One place that may hold option values. A query is true only when the
// layer holds the value with the type asked for; a value that is missing,
// of another type or cannot be read (a text too long for the buffer) is left
// to the next layer. What a value that is held then means (an empty text, a
// number out of bounds) is the option's own rule.
class OptionLayer {
public:
    virtual bool Number(const char *name, DWORD *value) = 0;
    // text holds size bytes; the empty text when false.
    virtual bool Text(const char *name, char *text, DWORD size) = 0;
    // *size: capacity in, bytes stored out; a null buffer asks for the size.
    virtual bool Binary(const char *name, BYTE *buffer, DWORD *size) = 0;

protected:
    // Layers live where their lookup is made; none is deleted through this.
    ~OptionLayer() = default;
};

// A registry key opened once, for reading only; a key that cannot be opened
// holds nothing.
class RegistryLayer final : public OptionLayer {
public:
    RegistryLayer(HKEY root, const char *subKey);
    bool Number(const char *name, DWORD *value) override;
    bool Text(const char *name, char *text, DWORD size) override;
    bool Binary(const char *name, BYTE *buffer, DWORD *size) override;

private:
    RegistryKey key;
};

// Where each value read came from, by value name.
class OptionSources {
public:
    void Note(const char *name, OptionSource source);
    // Default for a value that no layer held, or that was not read.
    OptionSource Of(const char *name) const;

private:
    static constexpr int kCapacity = 32;
    const char *names[kCapacity] = {};
    OptionSource sources[kCapacity] = {};
    int count = 0;
};

// The layers in their order; each lookup notes its source in `sources`
// when one is given.
class OptionLookup {
public:
    static constexpr int kMaxLayers = 4;

    explicit OptionLookup(OptionSources *sources = nullptr) : record(sources) {}
    // Asked after the layers added before it.
    void Add(OptionLayer &layer, OptionSource source);

    // Each: the deciding layer's source, with its value; Default, the output
    // untouched (a text empty), when no layer holds the value.
    OptionSource Number(const char *name, DWORD *value);
    OptionSource Text(const char *name, char *text, DWORD size);
    // The layer holding a binary value and its size; nullptr when none does.
    OptionLayer *BinaryHolder(const char *name, DWORD *size, OptionSource *source);

private:
    OptionSource Noted(const char *name, OptionSource source);

    OptionLayer *layers[kMaxLayers] = {};
    OptionSource layerSources[kMaxLayers] = {};
    int count = 0;
    OptionSources *record;
};

} // namespace xfer
