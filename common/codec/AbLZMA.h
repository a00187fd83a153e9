#pragma once
// The program's LZMA framing and the routines that write and read it whole.
//
// Every compressed stream, packed resource and .bwz file of the program is:
//   offset 0, 5 bytes: LZMA1 properties (byte 0 = (pb*5 + lp)*9 + lc, then the
//                      dictionary size, unsigned 32-bit little-endian);
//   offset 5, 4 bytes: uncompressed size, signed 32-bit little-endian, -1 when
//                      the reader must know the size from elsewhere;
//   offset 9:          raw LZMA1 data without an end marker.
// Properties are always lc 3, lp 0, pb 2 (byte 0x5D). Sizes are 32-bit: data
// of 2 GiB or more is not supported.

#include <QIODevice>
#include <QString>

#include "common/base/bwExc.h"

// Result codes of the coder, numbered as every caller of the codec knows them.
enum TLzmaCode : int {
    lzcOk = 0,
    lzcDataError = 1,
    lzcMemError = 2,
    lzcCrcError = 3,
    lzcUnsupported = 4,
    lzcParamError = 5,
    lzcInputEof = 6,
    lzcOutputEof = 7,
    lzcReadError = 8,
    lzcWriteError = 9,
    lzcProgressError = 10,
    lzcFail = 11,
    lzcThreadError = 12,
    lzcArchiveError = 16,
    lzcNoArchive = 17,
};

constexpr int LzmaPropsSize = 5;
// The encoder's preset (0 fastest .. 9 smallest) unless one is asked for.
// Every preset writes the same stream format.
constexpr int LzmaDefaultLevel = 5;
constexpr int LzmaHeaderSize = 9;
constexpr quint32 LzmaDefaultDictSize = 16777216;  // whole streams and resources
constexpr quint32 LzmaStreamDictSize = 65536;      // the compression stream's short form
// Dictionaries announced by a header above this are refused: the decoder
// would allocate them before reading a byte of data.
constexpr quint32 LzmaMaxDictSize = 64u * 1024 * 1024;

class EAbLZMAException : public EbwException {
public:
    explicit EAbLZMAException(int ACode, std::exception_ptr AInner = nullptr);
    QString ClassName() const override { return QStringLiteral("EAbLZMAException"); }
    int Code() const { return FCode; }
    // The text of a result code ("LZMA Data Error." ...).
    static QString CodeText(int ACode);

private:
    int FCode;
};

// Raises EAbLZMAException for a non-zero code; returns 0 otherwise.
int LzmaCheck(int ACode, std::exception_ptr AInner = nullptr);

// Compresses ASource from its current position to its end into ATarget: the
// header (dictionary 16 MiB) with the low 32 bits of ASize (the real size, or
// -1 when the reader learns it elsewhere), then the data, at preset ALevel.
void LzmaEncodeStream(QIODevice& ASource, QIODevice& ATarget, qint64 ASize, int ALevel = LzmaDefaultLevel);

// Decodes the LZMA1 data that follows in ASource into ATarget. With a known
// ASize it decodes exactly that many bytes (running out of input first is
// lzcInputEof); with -1 it decodes up to an end marker or the end of input.
// A random-access source is left right behind the data the decoder used.
void LzmaDecodeStream(const uchar* AProps, int APropSize, QIODevice& ASource, QIODevice& ATarget, qint64 ASize);
// Reads the 9-byte header from ASource and decodes with its size.
void LzmaDecodeStream(QIODevice& ASource, QIODevice& ATarget);

// The same over files. The target is written under a temporary name and
// takes its place only when complete.
void LzmaEncodeFile(const QString& ASourceFile, const QString& ATargetFile, qint64 ASize);
void LzmaDecodeFile(const QString& ASourceFile, const QString& ATargetFile);

// Packed built-in resources (resources/CMakeLists.txt packs and embeds them):
// ResName ("TsNbt", "TsKbt", "TsComRes", "DefBgImg", "ImgLstEdtr",
// "ImgLstNode") is the Qt resource BwzResPath(ResName), ":/templates/<name>".
QString BwzResPath(const QString& AResName);
void BwzResToStream(const QString& AResName, QIODevice& AStream);
void BwzResToFile(const QString& AResName, const QString& AFileName);
