#pragma once
// ZIP items of the WavPack method (97): a WavPack stream of a sound file
// whose own header and trailer ride along as the stream's wrapper. Decoding
// gives the original file back byte for byte: wrapper, samples in the
// file's own layout (little-endian, 8-bit unsigned), trailing wrapper.

#include <QByteArray>

// Raises for a damaged stream or an output above AMaxSize bytes.
QByteArray WavPackToFileBytes(const QByteArray& APacked, qint64 AMaxSize);
