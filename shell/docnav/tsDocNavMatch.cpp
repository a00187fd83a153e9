#include "shell/docnav/tsDocNavMatch.h"

#include <QDir>
#include <QFileInfo>

#include "common/sqlite/bwSQLiteDb.h"

namespace DocNavMatch {

QString ReplaceInitials(const QString& ATitle, const TInitialLookup& ALookup, bool& AReplaced)
{
    AReplaced = false;
    QString text = ATitle;
    for (QChar& ch : text) {
        const char16_t code = ch.unicode();
        if (code < FirstHan || code > LastHan || !ALookup)
            continue;
        if (const QChar initial = ALookup(code); !initial.isNull()) {
            ch = initial;
            AReplaced = true;
        }
    }
    return text;
}

bool TitleMatches(const QString& ATitle, const QString& ATyped, const TInitialLookup& ALookup)
{
    if (ATitle.contains(ATyped, Qt::CaseInsensitive))
        return true;
    bool replaced = false;
    const QString initials = ReplaceInitials(ATitle, ALookup, replaced);
    return replaced && initials.contains(ATyped, Qt::CaseInsensitive);
}

QString ShortcutPath(const QList<TPathStep>& ASteps)
{
    if (ASteps.isEmpty() || !ASteps.last().IsAnchor)
        return {};
    const QString anchor = ASteps.last().Text.trimmed();
    if (anchor.isEmpty() || !QDir::isAbsolutePath(anchor))
        return {};
    QStringList parts;
    for (int i = ASteps.size() - 2; i >= 0; --i) {
        const QString& name = ASteps.at(i).Text;
        if (ASteps.at(i).IsAnchor || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
            name.contains(u'/') || name.contains(u'\\') || name.contains(QChar(0)))
            return {};
        parts.append(name);
    }
    const QString root = QDir::cleanPath(anchor);
    const QString path = QDir::cleanPath(root + u'/' + parts.join(u'/'));
    // A link on the way may still lead elsewhere: the part of the path that
    // exists is resolved, and what it resolves to must lie inside the
    // anchor's folder as that resolves.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty())
        return path;
    QString existing = path;
    QStringList rest;
    while (!QFileInfo::exists(existing) && existing.size() > root.size()) {
        rest.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        return {};
    if (!rest.isEmpty())
        real += u'/' + rest.join(u'/');
    if (real != realRoot && !real.startsWith(realRoot + u'/'))
        return {};
    return real;
}

bool RunsAProgram(const QString& AFileName)
{
    const QFileInfo info(AFileName);
    if (info.isDir())
        return false;
    const QString suffix = info.suffix().toLower();
    static const QStringList programs = {QStringLiteral("desktop"), QStringLiteral("sh"),  QStringLiteral("bash"),
                                         QStringLiteral("run"),     QStringLiteral("bin"), QStringLiteral("appimage"),
                                         QStringLiteral("exe"),     QStringLiteral("bat"), QStringLiteral("cmd"),
                                         QStringLiteral("com"),     QStringLiteral("py"),  QStringLiteral("pl")};
    return programs.contains(suffix) || (info.exists() && info.isExecutable());
}

} // namespace DocNavMatch

TPinyinInitials::TPinyinInitials() = default;
TPinyinInitials::~TPinyinInitials() = default;

void TPinyinInitials::SetDatabase(TSQLDatabase* ADatabase)
{
    Free();
    FDatabase = ADatabase;
}

void TPinyinInitials::Free()
{
    FRequest.reset();
    FKnown.clear();
}

QChar TPinyinInitials::Initial(char16_t ACharCode)
{
    if (auto it = FKnown.constFind(ACharCode); it != FKnown.constEnd())
        return *it;
    if (!FDatabase)
        return {};
    if (!FRequest) {
        FRequest = std::make_unique<TSQLRequest>();
        FRequest->Prepare(*FDatabase, QStringLiteral("select FN_INITIAL from TB_INIT3500 where FN_CHARCODE = ?"));
    }
    FRequest->Reset();
    FRequest->BindInt64(1, ACharCode);
    QChar initial;
    if (FRequest->Step() == SQLITE_ROW_RESULT && !FRequest->ColumnIsNull(0)) {
        const qint64 code = FRequest->ColumnInt64(0);
        // Only a lower-case Latin letter is an initial.
        if (code >= 'a' && code <= 'z')
            initial = QChar(char16_t(code));
    }
    FRequest->Reset();
    FKnown.insert(ACharCode, initial);
    return initial;
}
