#pragma once
// Our RTF reader: the subset the editors and the clipboard meet (text in any
// Windows code page and \uN, character and paragraph formatting, font and
// colour tables, PNG and JPEG pictures), read into a QTextDocument.

#include <QByteArray>
#include <QString>

#include <functional>

class QTextDocument;

struct TbwRtfLimits {
    int MaxDepth = 200;  // group nesting
};

// Takes the bytes of a picture (PNG, as it was stored or as drawn for a
// placeholder; JPEG as stored) and answers the resource name under which the
// document shows it, or "" when it cannot show them.
using TbwRtfPictureSink = std::function<QString(const QByteArray& AData)>;

// Replaces ADoc's content with the document in ARtf. Pictures become image
// resources of ADoc (through APictures when given) and are never loaded from
// anywhere else; only a picture's own hex or \bin data is read, never the
// property groups inside it. A picture that cannot be decoded is logged with
// the reason and shown as a placeholder of its size. Groups marked ignorable
// (\*) that the reader does not know are skipped. Answers false, with AError
// set, for input that is not RTF or that breaks a limit; what was read before
// the fault stays in ADoc. Never throws for bad input.
bool ReadRtf(const QByteArray& ARtf, QTextDocument& ADoc, QString* AError = nullptr,
             const TbwRtfLimits& ALimits = TbwRtfLimits(), const TbwRtfPictureSink& APictures = {});

// The PNG bytes of the neutral picture shown for one that cannot be read.
QByteArray RtfPicturePlaceholder();

// The codec name of a Windows code page (936 -> "GB18030", 1252 ->
// "windows-1252", ...); windows-1252 for one we do not know.
QByteArray CodePageCharset(int ACodePage);
