#pragma once
// Our RTF reader: the subset the editors and the clipboard meet (text in any
// Windows code page and \uN, character and paragraph formatting, font and
// colour tables, PNG and JPEG pictures), read into a QTextDocument.

#include <QByteArray>
#include <QString>

class QTextDocument;

struct TbwRtfLimits {
    int MaxDepth = 200;  // group nesting
};

// Replaces ADoc's content with the document in ARtf. Pictures become image
// resources of ADoc and are never loaded from anywhere else. Groups marked
// ignorable (\*) that the reader does not know are skipped. Answers false,
// with AError set, for input that is not RTF or that breaks a limit; what was
// read before the fault stays in ADoc. Never throws for bad input.
bool ReadRtf(const QByteArray& ARtf, QTextDocument& ADoc, QString* AError = nullptr,
             const TbwRtfLimits& ALimits = TbwRtfLimits());

// The codec name of a Windows code page (936 -> "GB18030", 1252 ->
// "windows-1252", ...); windows-1252 for one we do not know.
QByteArray CodePageCharset(int ACodePage);
