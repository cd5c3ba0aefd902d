// Connection options looked up in layers: the first layer that holds a value
// decides it, and a value no layer holds takes its default. The layers are
// the values a program set in code, then the per-user key, then the
// machine-wide one; a layer need not be a registry key.
#pragma once

#include <windows.h>

#include "config/option_table.h"
#include "config/registry_key.h"
#include "platform/owned.h"

namespace xfer {

// Where a value came from.
enum class OptionSource { Default, Machine, User, Code };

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

// Values held in memory, one slot per value of the connection key
// (config/option_table.h): those a program set in code, or a copy of what a
// registry key held when the library loaded. Texts are wiped before their
// memory goes back to the heap. Names outside the table are never held.
class HeldLayer final : public OptionLayer {
public:
    HeldLayer() = default;
    HeldLayer(const HeldLayer &) = delete;
    HeldLayer &operator=(const HeldLayer &) = delete;

    bool Number(const char *name, DWORD *value) override;
    // True only when the text fits with room to spare, as the registry reads one.
    bool Text(const char *name, char *text, DWORD size) override;
    bool Binary(const char *name, BYTE *buffer, DWORD *size) override;

    // Each replaces what the slot held; false, the slot then empty, when
    // there is no memory for the copy.
    void SetNumber(const char *name, DWORD value);
    bool SetText(const char *name, const char *text);
    // A null blob holds only its size: one too large to be read.
    bool SetBinary(const char *name, const BYTE *blob, DWORD size);
    void Forget(const char *name);
    bool Empty() const;
    // Takes every value of the table that `from` holds, in its registry kind.
    void Record(OptionLayer &from);

private:
    enum class Held { Nothing, Number, Text, Binary };
    struct Slot {
        Held held = Held::Nothing;
        DWORD number = 0;
        platform::Owned<platform::HeapSecretPolicy> text;
        platform::Owned<platform::HeapPolicy<BYTE>> blob;
    };
    static constexpr int kSlots = kMaxOptions;
    // The slot of a name of the table, or nullptr.
    Slot *SlotOf(const char *name);
    Slot slots[kSlots];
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
    // Where the lookups note their sources from now on.
    void RecordInto(OptionSources *sources) { record = sources; }

    // Each: the deciding layer's source, with its value; Default, the output
    // untouched (a text empty), when no layer holds the value.
    OptionSource Number(const char *name, DWORD *value);
    OptionSource Text(const char *name, char *text, DWORD size);
    // The layer holding a binary value and its size; nullptr when none does.
    OptionLayer *BinaryHolder(const char *name, DWORD *size, OptionSource *source);
    // A text from the code's layers alone (the proxy password: the registry
    // holds it only as a protected blob); false, source untouched, when none does.
    bool CodeText(const char *name, char *text, DWORD size);

private:
    OptionSource Noted(const char *name, OptionSource source);

    OptionLayer *layers[kMaxLayers] = {};
    OptionSource layerSources[kMaxLayers] = {};
    int count = 0;
    OptionSources *record;
};

} // namespace xfer
