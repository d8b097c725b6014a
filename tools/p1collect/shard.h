#pragma once

#include <QString>

#include <cstdint>

// Which part of a configuration's meters one collector reads, so that N
// collectors split one file between them without overlap: collector K of N
// reads the meters whose name hashes to K modulo N.
struct Shard {
    std::uint32_t index = 0;  // K, 0 to count - 1
    std::uint32_t count = 1;  // N, at least 1; 0/1 reads every meter

    // Whether the meter called name belongs to this shard.
    bool holds(const QString &name) const;
};

// FNV-1a, 32 bits, of the UTF-8 bytes of name: offset basis 2166136261,
// prime 16777619. Stable across machines, builds and versions, so that
// every collector given the same file agrees on the split.
std::uint32_t namehash(const QString &name);

// Reads "K/N" with 0 <= K < N (N at most 65536). False with the reason in
// error otherwise.
bool parseshard(const QString &text, Shard &shard, QString &error);
