#pragma once
// Display-free pieces of the attachment frame and the tag dialog: the
// compression ratio text, tag-list input, the check-box layout and which
// attachments are programs.

#include <QByteArray>
#include <QString>

// The packed size as a percentage of the original, two decimals and a "%"
// sign, no leading zero below 1 (".50%"); empty when either size is 0.
QString CompRatioText(qint64 AOrigSize, qint64 APkgSize);

// A tag list as typed: every CR LF (and any other line break) and every
// full-width semicolon becomes ";"; names are trimmed and empty ones dropped.
QString NormalizeTagInput(const QString& ATagList);

// The number of check-box columns in a scroll box AWidth pixels wide.
int TagColumnCount(int AWidth);

// Whether a stored file is a program or a script the desktop could run when
// asked to open it: by its extension, or by its first bytes (an ELF or DOS
// executable, a "#!" script).
bool IsExecutableAttachment(const QString& AFileName, const QByteArray& AHead);
