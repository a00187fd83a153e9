#pragma once
// Display-free pieces of the external-file documents: the temporary copy's
// name, the hex preview and whether a stored program may be started.

#include <QByteArray>
#include <QString>

// A stored file name made safe to use as a file name in the private
// temporary folder: any folder part (either separator) is dropped, control
// characters become "_", and a name that is only dots becomes empty, so the
// result never leaves that folder.
QString CleanStoredFileName(const QString& AStoredName);

// Creates the temporary copy's file for a document stored as AStoredName:
// "<base>_ts<n>.<ext>" in the private temporary folder, the first free n
// being none, then 1, 2, ...; "tmp_ts<n>.tmp" without a usable name.
QString ExtTempFileName(const QString& AStoredName);

// The number of bytes the preview shows.
inline constexpr int CHexPreviewSize = 64;
// How much of the file's start is read to tell the charset of the preview.
inline constexpr int CPreviewSampleSize = 64 * 1024;

// The two preview texts of a file whose first bytes are AData: the first
// CHexPreviewSize bytes are shown, the rest of AData only helps to tell
// whether the file is text and in which charset. Per 16 bytes one line; the
// hex text starts each line with the offset as "00h  " and then holds each
// byte as "xx "; every line ends with CR LF. The character text holds the
// characters of the line's bytes: a text file is decoded (its byte-order
// mark, else UTF-8 when valid, else the charset detector's guess), and a
// character whose bytes run into the next line stands on the line where it
// begins; any other file shows its printable ASCII bytes. Characters that
// would not show as themselves (controls, line breaks, format characters,
// undecodable bytes) stand as ".". Empty data gives empty texts.
void HexPreview(const QByteArray& AData, QString& AHex, QString& AChars);

// Whether the program stored with a document may be started without asking
// first. A program chosen by the user in this session, or stored in the
// user's own notebase, is trusted; a program named in a kenbase (which may
// come from anyone) is not.
bool MayRunStoredProgram(bool AIsNotebase, bool AChosenThisSession);
