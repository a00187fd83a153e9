/*
 * Implements the node type rules and the node clipboard record. Stored type codes and ids pass
 * through NodeTypeFromStored and NodeIdFrom, so an unlisted or out-of-range value becomes
 * ntUnknown or an error rather than another type or node. CanHasChild decides containment by the
 * parent's type, and CanCreateChild narrows that to what a user may create. ClipboardData fills a
 * TNodeClipRecord, whose Encode and Decode share the fixed offsets below, and UniNodeId hashes the
 * same GUID layout together with a node id.
 */
#include "store/node/tsKenNode.h"

#include <QMimeData>
#include <QtEndian>
#include <zlib.h>

#include <limits>

#include "common/base/bwExc.h"

namespace {
constexpr TNodeTypes ShortCutTypes{ntFolderShortCut, ntFileShortCut, ntNodeShortCut};
constexpr TNodeTypes FFShortCutTypes{ntFolderShortCut, ntFileShortCut};
// Document types 1 to 10 plus the folder anchor 17; CanCreateChild limits new children to these.
constexpr TNodeTypes UserCreatedTypes = DocNodeTypes + TNodeTypes{ntFolderAnch};

// The GUID in its binary layout: the 32-bit and two 16-bit fields
// little-endian, then the 8 bytes as they are.
void writeGuid(uchar* ADest, const QUuid& AGuid)
{
    qToLittleEndian<quint32>(AGuid.data1, ADest);
    qToLittleEndian<quint16>(AGuid.data2, ADest + 4);
    qToLittleEndian<quint16>(AGuid.data3, ADest + 6);
    for (int i = 0; i < 8; ++i)
        ADest[8 + i] = AGuid.data4[i];
}

// Reverses writeGuid and reads 16 bytes from ASrc, so the caller must supply at least that many.
QUuid readGuid(const uchar* ASrc)
{
    return QUuid(qFromLittleEndian<quint32>(ASrc), qFromLittleEndian<quint16>(ASrc + 4),
                 qFromLittleEndian<quint16>(ASrc + 6), ASrc[8], ASrc[9], ASrc[10], ASrc[11], ASrc[12], ASrc[13],
                 ASrc[14], ASrc[15]);
}

constexpr int ModeOffset = 0;
constexpr int GuidOffset = 1;
constexpr int IdOffset = 17;
constexpr int TitleOffset = 21;
// 275 - 21 = 254 bytes, room for 127 UTF-16 units, although Encode writes at most MaxTitleLen of
// them.
constexpr int TitleBytes = TNodeClipRecord::Size - TitleOffset;
}  // namespace

TNodeType NodeTypeFromStored(qint64 AValue)
{
    static constexpr TNodeTypes known =
        DocNodeTypes + TNodeTypes{ntFolderAnch,  ntFolderShortCut, ntFileShortCut, ntNodeShortCut, ntKbAnch,
                                  ntTempCont,    ntRecycleBin,     ntFldFundData,  ntFldUtility,   ntMdlUILang,
                                  ntMdlKBMngr,   ntMdlUniUnitTr,   ntMdlSuperCalc};
    // The range check runs before int(AValue): a value such as 2^32 + 17 would otherwise narrow to
    // 17 and pass as ntFolderAnch.
    return AValue >= 0 && AValue < 48 && known.Contains(int(AValue)) ? TNodeType(AValue) : ntUnknown;
}

qint32 NodeIdFrom(qint64 AValue)
{
    VerifyMls(AValue >= std::numeric_limits<qint32>::min() && AValue <= std::numeric_limits<qint32>::max(),
              QStringLiteral("403\\NoSuchNode"), {AValue});
    return static_cast<qint32>(AValue);
}

int DefaultNodeIconIndex(int ANodeType)
{
    switch (ANodeType) {
    case ntDocExt: return 4;
    case ntFolderAnch: return 69;
    case ntFolderShortCut: return 71;
    case ntFileShortCut: return 35;
    case ntNodeShortCut: return 5;
    case ntKbAnch: return 9;
    // Every other type uses its own code as its icon index, so ntDocRVF gives 1.
    default: return ANodeType;
    }
}

bool TKenNode::IsShortCutNode() const
{
    return ShortCutTypes.Contains(FNodeType);
}

bool TKenNode::IsFFShortCut() const
{
    return FFShortCutTypes.Contains(FNodeType);
}

bool TKenNode::CanHasBody() const
{
    return DocNodeTypes.Contains(FNodeType);
}

bool TKenNode::CanHasChild(TNodeTypes ANodeTypes) const
{
    TNodeTypes allowed;
    // A temporary container takes the same children as a document.
    if (DocNodeTypes.Contains(FNodeType) || FNodeType == ntTempCont)
        allowed = DocNodeTypes + TNodeTypes{ntFolderAnch, ntNodeShortCut, ntKbAnch};
    else if (FNodeType == ntFolderAnch || FNodeType == ntFolderShortCut)
        allowed = FFShortCutTypes;
    else if (FNodeType == ntFileShortCut || FNodeType == ntNodeShortCut)
        return false;
    else if (FNodeType == ntKbAnch)
        allowed = DocNodeTypes + TNodeTypes{ntFolderAnch, ntNodeShortCut};
    else if (FNodeType == ntRecycleBin)
        allowed = TNodeTypes::All() - TNodeTypes{ntTempCont, ntRecycleBin};
    else
        RaiseUnhandledBranch(QStringLiteral("TKenNode.CanHasChild"));
    // An empty ANodeTypes is a subset of any set, so it is allowed under every parent that has
    // rules; only the two link shortcut types return false even for it.
    return ANodeTypes.IsSubsetOf(allowed);
}

bool TKenNode::CanCreateChild(TNodeTypes ANodeTypes) const
{
    // The recycle bin may hold moved nodes of nearly any type, but nothing is created in it.
    return CanHasChild(ANodeTypes) && FNodeType != ntRecycleBin && ANodeTypes.IsSubsetOf(UserCreatedTypes);
}

QMimeData* TKenNode::ClipboardData(TNodeCopyMode AMode, const QUuid& ABaseGuid, const QString& ATitle) const
{
    const QString title = ATitle.isEmpty() ? FTitle : ATitle;
    TNodeClipRecord record;
    record.Mode = AMode;
    record.BaseGuid = ABaseGuid;
    record.NodeId = FNodeID;
    record.Title = title;
    auto* data = new QMimeData;
    // The record keeps at most 62 title characters, while the plain text keeps the whole title.
    data->setData(QString::fromLatin1(CFN_TSDOCNODE), record.Encode());
    data->setText(title);
    return data;
}

quint32 UniNodeId(const QUuid& ABaseGuid, qint32 ANodeId)
{
    // 16 GUID bytes followed by the id as 4 little-endian bytes, so the CRC-32 is the same on any
    // host byte order.
    uchar key[20];
    writeGuid(key, ABaseGuid);
    qToLittleEndian<qint32>(ANodeId, key + 16);
    return static_cast<quint32>(crc32(0L, key, sizeof key));
}

QByteArray TNodeClipRecord::Encode() const
{
    // The zero fill ends a short title: Decode stops at the first zero unit.
    QByteArray data(Size, '\0');
    auto* bytes = reinterpret_cast<uchar*>(data.data());
    bytes[ModeOffset] = Mode;
    writeGuid(bytes + GuidOffset, BaseGuid);
    qToLittleEndian<qint32>(NodeId, bytes + IdOffset);
    // With a 70-character title len becomes 62, or 61 when unit 61 is a high surrogate.
    qsizetype len = qMin<qsizetype>(Title.size(), MaxTitleLen);
    // A cut never leaves half of a surrogate pair behind.
    if (len > 0 && len < Title.size() && Title.at(len - 1).isHighSurrogate())
        --len;
    for (qsizetype i = 0; i < len; ++i)
        qToLittleEndian<quint16>(Title.at(i).unicode(), bytes + TitleOffset + 2 * i);
    return data;
}

bool TNodeClipRecord::Decode(const QByteArray& AData, TNodeClipRecord& ARecord)
{
    if (AData.size() != Size)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(AData.constData());
    ARecord.Mode = static_cast<TNodeCopyMode>(bytes[ModeOffset]);
    ARecord.BaseGuid = readGuid(bytes + GuidOffset);
    ARecord.NodeId = qFromLittleEndian<qint32>(bytes + IdOffset);
    ARecord.Title.clear();
    // At most 127 units are read; a title holding U+0000 ends there.
    for (int i = 0; i < TitleBytes / 2; ++i) {
        const quint16 unit = qFromLittleEndian<quint16>(bytes + TitleOffset + 2 * i);
        if (unit == 0)
            break;
        ARecord.Title.append(QChar(unit));
    }
    return true;
}
