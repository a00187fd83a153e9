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

// The two preview texts of AData (the first CHexPreviewSize bytes are used):
// per 16 bytes one line; the hex text starts each line with the offset as
// "00h  " and then holds each byte as "xx "; the character text holds each
// byte as its character (Latin-1) when 32 or more, else "."; every line ends
// with CR LF. Empty data gives empty texts.
void HexPreview(const QByteArray& AData, QString& AHex, QString& AChars);

// Whether the program stored with a document may be started without asking
// first. A program chosen by the user in this session, or stored in the
// user's own notebase, is trusted; a program named in a kenbase (which may
// come from anyone) is not.
bool MayRunStoredProgram(bool AIsNotebase, bool AChosenThisSession);
