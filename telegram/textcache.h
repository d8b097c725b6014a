#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Texts kept with the bytes they were made from, so that a text is made
// again only when its bytes changed: a meter sends the same identification,
// version and serials in every telegram, and a text made anew costs an
// allocation and its release.

// Bytes are kept when short (up to keptbytesmost), as a meter's texts are;
// the text of longer ones is made every time.
constexpr std::size_t keptbytesmost = 64;

// The bytes a text was made from.
class KeptBytes {
public:
    // Whether bytes are the ones kept (never when none are).
    bool same(std::string_view bytes) const;
    // Keeps bytes, or none when they are longer than keptbytesmost.
    void keep(std::string_view bytes);
    // Keeps none.
    void forget() { held = false; }

private:
    char kept[keptbytesmost] = {};
    std::uint8_t size = 0;
    bool held = false;
};

// A text kept with the bytes it was made from.
struct KeptText {
    QString text;
    KeptBytes bytes;
};

// The last few texts one function made, each kept with its bytes: text()
// gives what make(bytes) gives, shared with the kept text when bytes are
// those of one. make must give the same text for the same bytes. Holds
// slotcount texts of at most keptbytesmost bytes' making; not for sharing
// between threads (its owner, a decoder or a walk, keeps it).
class TextCache {
public:
    using Maker = QString (*)(std::string_view bytes);
    explicit TextCache(Maker maker) : make(maker) {}

    QString text(std::string_view bytes);

private:
    static constexpr std::size_t slotcount = 8;
    Maker make;
    std::array<KeptText, slotcount> kept;
};
