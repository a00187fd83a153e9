#include "editor/extfile/tsDesktopApps.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

// The keys of one group of a desktop or list file ("[Desktop Entry]").
QHash<QString, QString> ReadGroup(const QString& AFile, const QString& AGroup)
{
    QHash<QString, QString> keys;
    QFile file(AFile);
    // Desktop entries are small; a huge one is no entry.
    if (file.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inGroup = line == u'[' + AGroup + u']';
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (inGroup && eq > 0) {
            const QString key = line.left(eq).trimmed();
            if (!keys.contains(key))
                keys.insert(key, line.mid(eq + 1).trimmed());
        }
    }
    return keys;
}

QStringList ListValue(const QString& AValue)
{
    return AValue.split(u';', Qt::SkipEmptyParts);
}

// Every entry under each "applications" folder, the first folder's entry
// winning for an id. The id of "applications/kde/a.desktop" is "kde-a.desktop".
QList<std::pair<QString, QString>> AllEntries(const QStringList& ADataDirs)
{
    QList<std::pair<QString, QString>> entries;
    QSet<QString> seen;
    for (const QString& dir : ADataDirs) {
        const QString root = dir + QStringLiteral("/applications/");
        QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString& f : files) {
            const QString id = f.mid(root.size()).replace(u'/', u'-');
            if (!seen.contains(id)) {
                seen.insert(id);
                entries.append({id, f});
            }
        }
    }
    return entries;
}

std::optional<TDesktopApp> ReadApp(const QString& AId, const QString& AFile, QStringList* AMimeTypes)
{
    const QHash<QString, QString> keys = ReadGroup(AFile, QStringLiteral("Desktop Entry"));
    if (keys.value(QStringLiteral("Type")) != u"Application" || keys.value(QStringLiteral("Hidden")) == u"true" ||
        keys.value(QStringLiteral("NoDisplay")) == u"true" || keys.value(QStringLiteral("Exec")).isEmpty())
        return std::nullopt;
    if (AMimeTypes)
        *AMimeTypes = ListValue(keys.value(QStringLiteral("MimeType")));
    return TDesktopApp{AId, keys.value(QStringLiteral("Name"), AId), keys.value(QStringLiteral("Exec")),
                       keys.value(QStringLiteral("Icon"))};
}

// The type and the types it derives from, the type itself first.
QStringList TypeChain(const QString& AMimeType)
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(AMimeType);
    QStringList chain{AMimeType};
    if (type.isValid()) {
        chain << type.name() << type.aliases() << type.allAncestors();
        chain.removeDuplicates();
    }
    // Every file is a stream of bytes, but a program for any bytes is no
    // offer for a particular type.
    if (AMimeType != u"application/octet-stream")
        chain.removeAll(QStringLiteral("application/octet-stream"));
    return chain;
}

// Splits a command line template into its words, with the desktop-entry
// quoting: double quotes group, and inside them a backslash escapes ", `, $
// and \.
QStringList SplitExec(const QString& AExec)
{
    QStringList words;
    QString word;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < AExec.size(); ++i) {
        const QChar c = AExec.at(i);
        if (quoted) {
            if (c == u'\\' && i + 1 < AExec.size()) {
                word += AExec.at(++i);
            } else if (c == u'"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == u'"') {
            quoted = inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

std::optional<TXdgDirs>& OverriddenDirs()
{
    static std::optional<TXdgDirs> dirs;
    return dirs;
}

} // namespace

void TXdgDirs::Override(std::optional<TXdgDirs> ADirs)
{
    OverriddenDirs() = std::move(ADirs);
}

TXdgDirs TXdgDirs::Standard()
{
    if (OverriddenDirs())
        return *OverriddenDirs();
    return {QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation),
            QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)};
}

namespace {

// The type's own names: itself, its canonical name and its aliases.
QStringList DirectTypes(const QString& AMimeType)
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(AMimeType);
    QStringList direct{AMimeType};
    if (type.isValid())
        direct << type.name() << type.aliases();
    return direct;
}

// The programs for a type with their rank: 0 registered for the type
// itself, 1 for a type it derives from; sorted by rank, then name.
QList<std::pair<int, TDesktopApp>> RankedApps(const QString& AMimeType, const TXdgDirs& ADirs)
{
    const QStringList chain = TypeChain(AMimeType);
    const QStringList direct = DirectTypes(AMimeType);
    QList<std::pair<int, TDesktopApp>> found;
    for (const auto& [id, file] : AllEntries(ADirs.DataDirs)) {
        QStringList types;
        const std::optional<TDesktopApp> app = ReadApp(id, file, &types);
        if (!app)
            continue;
        int best = -1;
        for (const QString& t : types) {
            if (!chain.contains(t))
                continue;
            const int rank = direct.contains(t) ? 0 : 1;
            if (best < 0 || rank < best)
                best = rank;
        }
        if (best >= 0)
            found.append({best, *app});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& A, const auto& B) {
        if (A.first != B.first)
            return A.first < B.first;
        return A.second.Name.localeAwareCompare(B.second.Name) < 0;
    });
    return found;
}

// The first program the default lists name for one of ATypes.
std::optional<TDesktopApp> ListedDefault(const QStringList& ATypes, const TXdgDirs& ADirs)
{
    QStringList lists;
    for (const QString& d : ADirs.ConfigDirs)
        lists << d + QStringLiteral("/mimeapps.list");
    for (const QString& d : ADirs.DataDirs)
        lists << d + QStringLiteral("/applications/mimeapps.list") << d + QStringLiteral("/applications/defaults.list");
    QHash<QString, QString> entryFiles;
    for (const auto& [id, file] : AllEntries(ADirs.DataDirs))
        entryFiles.insert(id, file);
    for (const QString& type : ATypes)
        for (const QString& list : lists) {
            const QString ids = ReadGroup(list, QStringLiteral("Default Applications")).value(type);
            for (const QString& id : ListValue(ids))
                if (entryFiles.contains(id))
                    if (const std::optional<TDesktopApp> app = ReadApp(id, entryFiles.value(id), nullptr))
                        return app;
        }
    return std::nullopt;
}

} // namespace

QList<TDesktopApp> DesktopAppsFor(const QString& AMimeType, const TXdgDirs& ADirs)
{
    QList<TDesktopApp> apps;
    for (const auto& f : RankedApps(AMimeType, ADirs))
        apps << f.second;
    return apps;
}

TDesktopApp DefaultDesktopApp(const QString& AMimeType, const TXdgDirs& ADirs)
{
    // The type's own default, else its own first program, else what the
    // types it derives from would use.
    if (const std::optional<TDesktopApp> app = ListedDefault(DirectTypes(AMimeType), ADirs))
        return *app;
    const QList<std::pair<int, TDesktopApp>> ranked = RankedApps(AMimeType, ADirs);
    if (!ranked.isEmpty() && ranked.first().first == 0)
        return ranked.first().second;
    if (const std::optional<TDesktopApp> app = ListedDefault(TypeChain(AMimeType), ADirs))
        return *app;
    return ranked.isEmpty() ? TDesktopApp() : ranked.first().second;
}

QStringList DesktopAppCommand(const TDesktopApp& AApp, const QString& AFile)
{
    QStringList command;
    bool placed = false;
    for (const QString& word : SplitExec(AApp.Exec)) {
        QString out;
        for (qsizetype i = 0; i < word.size(); ++i) {
            if (word.at(i) != u'%' || i + 1 == word.size()) {
                out += word.at(i);
                continue;
            }
            const QChar code = word.at(++i);
            if (code == u'%') {
                out += u'%';
            } else if (code == u'f' || code == u'F') {
                out += AFile;
                placed = true;
            } else if (code == u'u' || code == u'U') {
                out += QUrl::fromLocalFile(AFile).toString(QUrl::FullyEncoded);
                placed = true;
            }
            // Any other field code stands for nothing here.
        }
        if (!out.isEmpty())
            command << out;
    }
    if (command.isEmpty())
        return command;
    if (!placed)
        command << AFile;
    return command;
}
