#pragma once
// Small questions about rich-text documents: emptiness and their plain text
// written to a file.

#include <QString>

class QTextDocument;

// True when the document holds nothing: no text and no object (a picture
// makes it non-empty), at most one empty line.
bool RVIsEmpty(const QTextDocument& ADoc);
// Writes the document's plain text to AFileName, replacing it only when
// complete: with AUtf8 as UTF-8 behind a byte-order mark, otherwise in the
// system's encoding without one. Raises EbwException when it cannot write.
void SaveRvTextToFile(const QTextDocument& ADoc, const QString& AFileName, bool AUtf8);
