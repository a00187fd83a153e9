/*
 * Pure rules of the node editor, with no widgets or database: when a rich field must be written,
 * the colour table, indent steps, tag-list merging and the answer to a node type change. Each
 * function depends only on its arguments.
 */
#include "editor/nodeedit/tsNodeEditRules.h"

#include <QStringList>

#include "common/base/bwExc.h"

bool MiniRvNeedSave(qint64 ABlobId, bool AModified, bool AEmpty)
{
    // With a blob, only a change counts: blob 7 and unmodified gives false. Without one, only text
    // counts: no blob and non-empty text gives true even when unmodified.
    return ABlobId != 0 ? AModified : !AEmpty;
}

QColor GetColorByIndex(int AIndex)
{
    static const QRgb colours[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                     0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                                     0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    // Indexes run 1 to 16; 0 or 17 raise before the array is read, and index 1 reads colours[0].
    if (AIndex < 1 || AIndex > 16)
        RaiseAppError(QStringLiteral("Invalid Paramenter: %s"), {QStringLiteral("GetColorByIndex")});
    return QColor::fromRgb(colours[AIndex - 1]);
}

int SteppedIndent(int ACurrent, bool AIncrease)
{
    // Clamped at both ends: 190 increased gives 200, not 210; 10 decreased gives 0, not -10.
    return AIncrease ? qMin(ACurrent + IndentStep, MaxIndent) : qMax(ACurrent - IndentStep, 0);
}

QString AddTagToList(const QString& AList, const QString& AName)
{
    const QString name = AName.trimmed();
    const QString list = AList.trimmed();
    if (name.isEmpty())
        return list;
    if (list.isEmpty())
        return name;
    // Wrapping both sides in ';' lets the first and last entries match as whole names: list "a;b"
    // and name "B" test ";a;b;" for ";B;" and match without case, while name "ab" does not.
    const QString enclosed = QLatin1Char(';') + list + QLatin1Char(';');
    if (enclosed.contains(QLatin1Char(';') + name + QLatin1Char(';'), Qt::CaseInsensitive))
        return list;
    // A trailing ';' is not doubled: "a;" plus "c" gives "a;c", and "a" plus "c" also gives "a;c".
    return list.endsWith(QLatin1Char(';')) ? list + name : list + QLatin1Char(';') + name;
}

bool IsDocNodeType(int ANodeType)
{
    return ANodeType >= 1 && ANodeType <= 10;
}

TTypeChange CheckTypeChange(bool AReadOnly, int AOldType, int ANewType, bool AShownInTab, bool AHasBody)
{
    // Checked in this order, so a read-only editor or an unchanged type never reaches the body or
    // type checks, and a body blocks even a valid document type.
    if (AReadOnly || AOldType == ANewType)
        return tcIgnore;
    if (AShownInTab || AHasBody)
        return tcHasBody;
    return IsDocNodeType(ANewType) ? tcAccept : tcInvalidType;
}
