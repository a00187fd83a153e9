#pragma once
// Shared by the LZMA routines and streams: the liblzma raw LZMA1 coder set up
// for the program's framing. Not for use outside common/codec.

#include <QByteArray>
#include <QtGlobal>
#include <lzma.h>

// liblzma's allocations through the program's: a large window is backed by
// huge pages where the system offers them (see AdviseHugePages). A decoder's
// window is as large as the data it decodes, up to the 16 MiB the encoder
// announces, and is written whole.
const lzma_allocator* LzmaAllocator();

// Owns one liblzma coder; ends it when destroyed.
struct TLzmaCoder {
    lzma_stream S = LZMA_STREAM_INIT;
    TLzmaCoder() { S.allocator = LzmaAllocator(); }
    ~TLzmaCoder() { lzma_end(&S); }
    TLzmaCoder(const TLzmaCoder&) = delete;
    TLzmaCoder& operator=(const TLzmaCoder&) = delete;
};

// The program's result code for a liblzma result.
int LzmaRetToCode(lzma_ret ARet);

// The five property bytes for a dictionary size (lc 3, lp 0, pb 2).
QByteArray LzmaMakeProps(quint32 ADictSize);
// Appends the size field (signed 32-bit little-endian).
void LzmaAppendSize(QByteArray& AHeader, qint32 ASize);
qint32 LzmaReadSize(const uchar* AField);

// Sets up an encoder at ALevel (0..9) that writes no end marker. AInputSize
// (-1 unknown) lets a small input use a smaller dictionary than the one the
// header announces; that stays readable, since no distance can exceed the
// data itself. Raises EAbLZMAException.
void LzmaInitEncoder(TLzmaCoder& ACoder, int ALevel, quint32 ADictSize, qint64 AInputSize);

// Sets up a decoder from property bytes; ASize -1 means unknown (an end
// marker or the end of input ends the data). An end marker right after a
// known size is accepted. A coder that decoded before is set up again in
// place: liblzma keeps its allocations when the filter and the window size
// stay the same. ADictFloor, when larger than the window the data needs,
// is the window instead (a window larger than the encoder's reads the same
// data), so that one coder reused for data of many sizes keeps its window.
// Raises EAbLZMAException.
void LzmaInitDecoder(TLzmaCoder& ACoder, const uchar* AProps, int APropSize, qint64 ASize, quint32 ADictFloor = 0);
