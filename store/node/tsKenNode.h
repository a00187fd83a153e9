#pragma once
// The node record every tree keeps per shown node, the node type codes with
// the containment rules of the node tree, and the node clipboard record.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <initializer_list>

#include "common/util/bwAttachMode.h"

class QMimeData;
class TDocbaseDM;
class TSQLDatabase;
class TSQLRequest;

// Node type codes (one byte) as stored in FN_NODETYPE.
enum TNodeType : quint8 {
    ntUnknown = 0,
    ntDocRVF = 1,
    ntDocMHT = 2,
    ntDocImage = 3,
    ntDocMindMap = 4,
    ntDocSheet = 5,
    ntDocPDF = 6,
    ntDocExt = 10,
    ntFolderAnch = 17,
    ntFolderShortCut = 18,
    ntFileShortCut = 19,
    ntNodeShortCut = 21,
    ntKbAnch = 23,
    ntTempCont = 24,
    ntRecycleBin = 25,
    ntFldFundData = 30,
    ntFldUtility = 33,
    ntMdlUILang = 40,
    ntMdlKBMngr = 41,
    ntMdlUniUnitTr = 43,
    ntMdlSuperCalc = 44,
};

// A set of node type codes 0 to 47.
class TNodeTypes {
public:
    constexpr TNodeTypes() = default;
    constexpr TNodeTypes(std::initializer_list<int> ATypes)
    {
        for (int t : ATypes)
            FBits |= bit(t);
    }
    // The types AFrom to ATo inclusive.
    static constexpr TNodeTypes Range(int AFrom, int ATo)
    {
        TNodeTypes s;
        for (int t = AFrom; t <= ATo; ++t)
            s.FBits |= bit(t);
        return s;
    }
    static constexpr TNodeTypes All() { return Range(0, 47); }

    constexpr bool Contains(int AType) const { return (FBits & bit(AType)) != 0; }
    constexpr bool IsSubsetOf(TNodeTypes AOther) const { return (FBits & ~AOther.FBits) == 0; }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr TNodeTypes operator+(TNodeTypes AOther) const { return fromBits(FBits | AOther.FBits); }
    constexpr TNodeTypes operator-(TNodeTypes AOther) const { return fromBits(FBits & ~AOther.FBits); }
    constexpr bool operator==(const TNodeTypes&) const = default;

private:
    static constexpr quint64 bit(int AType) { return AType >= 0 && AType < 48 ? quint64(1) << AType : 0; }
    static constexpr TNodeTypes fromBits(quint64 ABits)
    {
        TNodeTypes s;
        s.FBits = ABits;
        return s;
    }
    quint64 FBits = 0;
};

// The document types (1 to 10): they carry a body.
inline constexpr TNodeTypes DocNodeTypes = TNodeTypes::Range(1, 10);

// The node type a stored FN_NODETYPE value stands for: a value that is no
// node type code (unlisted, negative or beyond a byte) is ntUnknown, never
// another type by its low byte.
TNodeType NodeTypeFromStored(qint64 AValue);

// A node id read as a 64-bit value: one outside the signed 32-bit range node
// ids are kept in is refused ("403\NoSuchNode" with the whole value), never
// cut to another node's id.
qint32 NodeIdFrom(qint64 AValue);

// The icon index a new node of the type starts with.
int DefaultNodeIconIndex(int ANodeType);

enum TNodeCopyMode : quint8 { ncmNone = 0, ncmCopyNode = 1, ncmCutNode = 2, ncmCopyLink = 3, ncmContent = 4 };

struct TCopyNodeResult {
    bool CancelledByUser = false;
    qint32 NewRootId = 0;
};

struct TKenNode {
    TDocbaseDM* FOwnerDBDM = nullptr;  // not owned
    qint32 FNodeID = 0;
    qint16 FIconIndex = 0;
    quint8 FNodeType = ntUnknown;
    QString FTitle;
    QString FRemark;

    bool IsShortCutNode() const;
    bool IsFFShortCut() const;
    bool CanHasBody() const;
    // Whether every type of ANodeTypes may be a child of this node; a parent
    // type without rules raises the unhandled-branch error.
    bool CanHasChild(TNodeTypes ANodeTypes) const;
    // CanHasChild, not the recycle bin, and only types a user creates
    // (documents and folder anchors).
    bool CanCreateChild(TNodeTypes ANodeTypes) const;

    // The clipboard data for this node in base ABaseGuid: the node record
    // under "CFN_TSDOCNODE" and the whole title as plain text. The title is
    // ATitle, or FTitle when ATitle is empty. The caller owns the result.
    QMimeData* ClipboardData(TNodeCopyMode AMode, const QUuid& ABaseGuid, const QString& ATitle = QString()) const;

    // Routines that read the node's base through its owner module. Without
    // an owner they fail the verification "Verify Failed!" unless said
    // otherwise.

    // The owner's connection; nullptr without an owner.
    TSQLDatabase* Docbase() const;
    // Fills the record from the current row of AQry: owner, then columns
    // FN_NODEID, FC_TITLE, FN_NODETYPE, FN_ICONINDEX, FC_REMARK in this order.
    void LoadNodeData(TDocbaseDM* AOwnerDB, TSQLRequest* AQry);
    // Fills the record from the node's row; a missing row is "403\NoSuchNode".
    void LoadNodeDataById(TDocbaseDM* AOwnerDBDM, qint32 ANodeId);
    // A column of the node's row (Empty when there is no row).
    QVariant LoadNodeData2(const QString& AFieldName) const;
    // Whether the owner grants full control; with AWarning a refusal raises.
    bool IsGrantedAlter(bool AWarning) const;
    // The order of a node placed relative to this one (see
    // TDocbaseDM::GetNodeSibOrd).
    qint64 GetNodeSibOrd(TVTNodeAttachMode aAttMode, qint32& AParentId, bool& AShifted) const;
    // The ancestors from the top level down to the parent; the node must have
    // an id ("401\MustHaveVal").
    QList<qint32> GetAncestors() const;
    // The id of the node's body blob (0 when none).
    qint64 BlobId() const;
    // The target base of a link node; the null GUID when none.
    QUuid RefKbGuid() const;
    // The target node of a node shortcut; 0 when none.
    qint32 RefNodeId() const;
};

// The characters a node title holds: its column is declared TEXT(256).
inline constexpr int NodeTitleMaxLen = 256;

// A process-wide 32-bit id of a node of any base.
quint32 UniNodeId(const QUuid& ABaseGuid, qint32 ANodeId);

// The node clipboard record: 275 bytes, packed, little-endian.
//   0 mode, 1 base GUID (16), 17 node id (int32), 21 title UTF-16 (254 bytes,
//   at most 62 characters, zero-filled).
inline constexpr char CFN_TSDOCNODE[] = "CFN_TSDOCNODE";
struct TNodeClipRecord {
    static constexpr int Size = 275;
    static constexpr int MaxTitleLen = 62;

    TNodeCopyMode Mode = ncmNone;
    QUuid BaseGuid;
    qint32 NodeId = 0;
    QString Title;

    // The record's bytes; the title is cut to MaxTitleLen characters.
    QByteArray Encode() const;
    // Reads a record; false unless AData holds exactly Size bytes.
    static bool Decode(const QByteArray& AData, TNodeClipRecord& ARecord);
};
