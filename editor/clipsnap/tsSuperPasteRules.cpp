/*
 * Implements the super-paste rules as plain functions over part numbers. CanCopyAs judges one
 * row's choice. CheckPartMapping judges the whole mapping before a node is made. The three lookups
 * turn a position choice or a part into an attach mode or a column name.
 */
#include "editor/clipsnap/tsSuperPasteRules.h"

#include "common/base/bwExc.h"
#include "editor/clipsnap/tsClipSnap.h"

bool CanCopyAs(quint16 AFormat, int APart)
{
    // Parts 1 to 4 are the text parts. For example, an HTML item asked for npSource (2) is refused
    // here.
    if (APart >= npTitle && APart <= npRemark && AFormat != cfUnicodeText)
        return false;
    // A picture asked for npKeyword (5) is refused here, while npBody (8) and npUnknown (0) go on
    // to the range test.
    if (AFormat == cfPicture && APart != npBody && APart != npUnknown)
        return false;
    // Any part outside 0 .. 9, such as -1 or 10, is refused whatever the format.
    return APart >= npUnknown && APart < KenNodePartCount;
}

void CheckPartMapping(const QList<int>& AParts, const std::function<QString(int)>& APartName)
{
    const auto count = [&](int APart) { return AParts.count(APart); };
    // The title is counted first, so a mapping with no title fails with NeedPart. More than one
    // title fails in the loop below with OnlyOneSrc.
    VerifyMls(count(npTitle) > 0, QStringLiteral("440\\NeedPart"), {APartName(npTitle)});
    for (int part : {npTitle, npSource, npAuthor, npRemark})
        VerifyMls(count(part) <= 1, QStringLiteral("440\\OnlyOneSrc"), {APartName(part)});
}

TVTNodeAttachMode NodePosAttachMode(int AIndex)
{
    switch (AIndex) {
    case 0:
        return amInsertBefore;
    case 2:
        return amInsertAfter;
    default:
        return amAddChildLast;
    }
}

QString PartInfoField(int APart)
{
    switch (APart) {
    case npSource:
        return QStringLiteral("FC_SOURCE");
    case npAuthor:
        return QStringLiteral("FC_AUTHOR");
    case npRemark:
        return QStringLiteral("FC_REMARK");
    default:
        return QString();
    }
}

QString PartBlobColumn(int APart)
{
    switch (APart) {
    case npKeyword:
        return QStringLiteral("FN_KEYWORD");
    case npDigest:
        return QStringLiteral("FN_DIGEST");
    case npBody:
        return QStringLiteral("FN_NODEDATA");
    default:
        return QString();
    }
}
