/*
 * Keeps the recent-notebase list in the settings section, turning the stored relative paths into
 * absolute ones on load and back into program-folder-relative ones on save. Load puts the program
 * folder's .tnb files after the stored entries; Save rebuilds the whole section from Compose's
 * output.
 */
#include "shell/opendlg/tsRecentTnb.h"

#include <QDir>
#include <QFileInfo>

#include "common/base/bwIniFile.h"

namespace RecentTnb {

const char* const SSection = "NOTEBASE";

namespace {

bool ContainsNoCase(const QStringList& AList, const QString& AName)
{
    return AList.contains(AName, Qt::CaseInsensitive);
}

}  // namespace

QStringList Load(const TbwIniFile& AIni, const std::function<QString(const QString&)>& ANormalize,
                 const QString& AProgramFolder)
{
    QStringList list;
    const QString section = QString::fromLatin1(SSection);
    // Keys are taken in the order ReadSection returns them, whatever their names.
    for (const QString& key : AIni.ReadSection(section)) {
        const QString value = AIni.ReadString(section, key).trimmed();
        if (value.isEmpty())
            continue;
        // Paths are cleaned before the duplicate check, so "a/./b.tnb" and "a/b.tnb" count as one
        // entry.
        const QString file = QDir::cleanPath(ANormalize(value));
        if (!ContainsNoCase(list, file))
            list.append(file);
    }
    const QDir folder(AProgramFolder);
    const QFileInfoList found =
        folder.entryInfoList({QStringLiteral("*.tnb")}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : found) {
        const QString file = QDir::cleanPath(info.absoluteFilePath());
        if (!ContainsNoCase(list, file))
            list.append(file);
    }
    return list;
}

QStringList Compose(const QString& ACurrent, const QStringList& AListed, const QString& AProgramFolder)
{
    const QDir folder(AProgramFolder);
    QStringList values;
    auto add = [&](const QString& AFile) {
        if (AFile.trimmed().isEmpty())
            return;
        // Repeats are judged on the cleaned relative form; a file outside the program folder gets
        // ".." parts.
        const QString relative = QDir::cleanPath(folder.relativeFilePath(AFile.trimmed()));
        if (!ContainsNoCase(values, relative))
            values.append(relative);
    };
    add(ACurrent);
    for (const QString& file : AListed)
        add(file);
    // The list is cut after duplicates are dropped, so a non-empty ACurrent always stays; e.g. 12
    // distinct names keep the first 10.
    return values.mid(0, MaxEntries);
}

void Save(TbwIniFile& AIni, const QString& ACurrent, const QStringList& AListed, const QString& AProgramFolder)
{
    const QString section = QString::fromLatin1(SSection);
    const QStringList values = Compose(ACurrent, AListed, AProgramFolder);
    // Erasing first means keys left over from a longer earlier list do not survive.
    AIni.EraseSection(section);
    for (int i = 0; i < values.size(); ++i)
        AIni.WriteString(section, QStringLiteral("TNB%1").arg(i), values.at(i));
    AIni.UpdateFile();
}

}  // namespace RecentTnb
