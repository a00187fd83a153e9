#pragma once
// ZIP items of the WavPack method (97): a WavPack stream of a sound file
// whose own header and trailer ride along as the stream's wrapper. Decoding
// gives the original file back byte for byte: wrapper, samples in the
// file's own layout (little-endian, 8-bit unsigned), trailing wrapper.

#include <QtGlobal>
#include <functional>

// Reads ASize packed bytes at AOffset (0 .. the packed size) into AData;
// raises when it cannot.
using TWavPackRead = std::function<void(qint64 AOffset, char* AData, qint64 ASize)>;
// Takes the next piece of the decoded file; may raise to stop the decoding.
using TWavPackPut = std::function<void(const char* AData, qint64 ASize)>;

// Decodes the APackedSize bytes that ARead gives, handing the file out in
// pieces of at most a few hundred KB: memory stays bounded whatever size the
// stream claims. Raises for a damaged stream.
void WavPackToFile(qint64 APackedSize, const TWavPackRead& ARead, const TWavPackPut& APut);
