#pragma once

#include <QByteArray>

// The keys of an encrypting meter.
struct FrameKeys {
    QByteArray encryption;      // 16 bytes
    QByteArray authentication;  // 16 bytes; empty when unknown, then tags go unchecked
};
