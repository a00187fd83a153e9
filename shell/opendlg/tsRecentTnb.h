#pragma once
// The recently opened notebases, kept in the settings file's section
// "NOTEBASE" as paths relative to the program folder, the last opened first.

#include <QString>
#include <QStringList>
#include <functional>

class TbwIniFile;

namespace RecentTnb {

extern const char* const SSection;  // "NOTEBASE"
constexpr int MaxEntries = 10;

// The list the open dialog offers: every non-empty value of the section
// whatever its key, in file order, made absolute by ANormalize; then every
// "*.tnb" file directly in AProgramFolder not listed yet. Names compare
// without regard to case.
QStringList Load(const TbwIniFile& AIni, const std::function<QString(const QString&)>& ANormalize,
                 const QString& AProgramFolder);

// The section's new values: ACurrent first, then the entries of AListed, all
// relative to AProgramFolder, repeats dropped without regard to case, at most
// MaxEntries.
QStringList Compose(const QString& ACurrent, const QStringList& AListed, const QString& AProgramFolder);

// Erases the section, writes Compose's values under "TNB0".."TNB9" and
// writes the file to disk.
void Save(TbwIniFile& AIni, const QString& ACurrent, const QStringList& AListed, const QString& AProgramFolder);

}  // namespace RecentTnb
