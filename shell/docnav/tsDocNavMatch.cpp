#include "shell/docnav/tsDocNavMatch.h"

#include <QDir>
#include <QFileInfo>

#include "common/sqlite/bwSQLiteDb.h"

namespace DocNavMatch {

bool TitleMatches(const QString& ATitle, const QString& ATyped, const TInitialLookup& ALookup)
{
    if (ATitle.contains(ATyped, Qt::CaseInsensitive))
        return true;
    if (!ALookup || ATyped.isEmpty() || ATyped.size() > ATitle.size())
        return false;
    // The title with its initials put in, compared in place: a keystroke
    // walks many titles, so no copy is made per title.
    auto mapped = [&](qsizetype AIndex, bool* AReplaced) {
        const QChar ch = ATitle.at(AIndex);
        if (ch.unicode() >= FirstHan && ch.unicode() <= LastHan)
            if (const QChar initial = ALookup(ch.unicode()); !initial.isNull()) {
                if (AReplaced)
                    *AReplaced = true;
                return initial;
            }
        return ch;
    };
    bool replaced = false;
    for (qsizetype i = 0; i < ATitle.size() && !replaced; ++i)
        mapped(i, &replaced);
    if (!replaced)
        return false;
    const qsizetype last = ATitle.size() - ATyped.size();
    for (qsizetype i = 0; i <= last; ++i) {
        qsizetype k = 0;
        while (k < ATyped.size() && mapped(i + k, nullptr).toCaseFolded() == ATyped.at(k).toCaseFolded())
            ++k;
        if (k == ATyped.size())
            return true;
    }
    return false;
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
    if (ACharCode < DocNavMatch::FirstHan || ACharCode > DocNavMatch::LastHan)
        return {};
    if (FKnown.empty())
        FKnown.assign(DocNavMatch::LastHan - DocNavMatch::FirstHan + 1, Unknown);
    char16_t& known = FKnown[ACharCode - DocNavMatch::FirstHan];
    if (known != Unknown)
        return QChar(known);
    if (!FDatabase)
        return {};
    if (!FRequest) {
        FRequest = std::make_unique<TSQLRequest>();
        FRequest->Prepare(*FDatabase, QStringLiteral("select FN_INITIAL from TB_INIT3500 where FN_CHARCODE = ?"));
    }
    FRequest->Reset();
    FRequest->BindInt64(1, ACharCode);
    known = 0;
    if (FRequest->Step() == SQLITE_ROW_RESULT && !FRequest->ColumnIsNull(0)) {
        const qint64 code = FRequest->ColumnInt64(0);
        // Only a lower-case Latin letter is an initial.
        if (code >= 'a' && code <= 'z')
            known = char16_t(code);
    }
    FRequest->Reset();
    return QChar(known);
}
