// Node types, containment rules and the node clipboard record.
#include <gtest/gtest.h>

#include <QMimeData>
#include <memory>
#include <zlib.h>

#include "common/base/bwExc.h"
#include "store/node/tsKenNode.h"

namespace {
// Only the node type is set; the cast to quint8 limits it to 0–255.
TKenNode nodeOf(int AType)
{
    TKenNode node;
    node.FNodeType = static_cast<quint8>(AType);
    return node;
}

// A fixed GUID makes the encoded bytes and the hash below predictable.
const QUuid KnownGuid("{00112233-4455-6677-8899-AABBCCDDEEFF}");
}  // namespace

TEST(NodeRecord, ContainmentTable)
{
    const TNodeTypes docs = DocNodeTypes;
    const TNodeTypes all = TNodeTypes::All();
    // For each parent type: the child types allowed.
    const struct {
        int Parent;
        TNodeTypes Allowed;
    } rules[] = {
        {ntDocRVF, docs + TNodeTypes{17, 21, 23}},
        {7, docs + TNodeTypes{17, 21, 23}},
        {ntDocExt, docs + TNodeTypes{17, 21, 23}},
        {ntTempCont, docs + TNodeTypes{17, 21, 23}},
        {ntFolderAnch, TNodeTypes{18, 19}},
        {ntFolderShortCut, TNodeTypes{18, 19}},
        {ntFileShortCut, TNodeTypes{}},
        {ntNodeShortCut, TNodeTypes{}},
        {ntKbAnch, docs + TNodeTypes{17, 21}},
        {ntRecycleBin, all - TNodeTypes{24, 25}},
    };
    for (const auto& r : rules) {
        const TKenNode parent = nodeOf(r.Parent);
        // Every child type from 0 to 47 is checked against each parent, so any type missing from a
        // rule must be refused.
        for (int child = 0; child < 48; ++child)
            EXPECT_EQ(parent.CanHasChild({child}), r.Allowed.Contains(child))
                << "parent " << r.Parent << " child " << child;
    }
    // Several types at once: true only when all are allowed.
    EXPECT_TRUE(nodeOf(ntFolderAnch).CanHasChild({ntFolderShortCut, ntFileShortCut}));
    // A set is refused as soon as one member is refused; here ntDocRVF is not allowed under a
    // folder anchor.
    EXPECT_FALSE(nodeOf(ntFolderAnch).CanHasChild({ntFileShortCut, ntDocRVF}));
    // An empty set does not pass automatically: a node shortcut refuses it, while a knowledge-base
    // anchor accepts it.
    EXPECT_FALSE(nodeOf(ntNodeShortCut).CanHasChild({}));
    EXPECT_TRUE(nodeOf(ntKbAnch).CanHasChild({}));

    // These parent types are not in the table, and asking them raises an EbwException whose
    // message names the method.
    for (int parent : {0, 11, 30, 33, 40, 41, 43, 44}) {
        try {
            nodeOf(parent).CanHasChild({ntDocRVF});
            // This line runs only if the call returned without raising.
            ADD_FAILURE() << "parent " << parent << " did not raise";
        } catch (const EbwException& e) {
            EXPECT_TRUE(e.Message().contains("TKenNode.CanHasChild")) << qPrintable(e.Message());
        }
    }
}

TEST(NodeRecord, CreatingChildren)
{
    EXPECT_TRUE(nodeOf(ntDocRVF).CanCreateChild(DocNodeTypes + TNodeTypes{ntFolderAnch}));
    EXPECT_FALSE(nodeOf(ntDocRVF).CanCreateChild({ntNodeShortCut}));  // may hold, not create
    // The anchor is in the list of types ntDocRVF may hold, yet it cannot be created there.
    EXPECT_FALSE(nodeOf(ntDocRVF).CanCreateChild({ntKbAnch}));
    EXPECT_FALSE(nodeOf(ntFolderAnch).CanCreateChild({ntFileShortCut}));
    for (int child = 0; child < 48; ++child)
        EXPECT_FALSE(nodeOf(ntRecycleBin).CanCreateChild({child})) << child;
    // ntMdlKBMngr raises here, just as the unlisted parents do in CanHasChild.
    EXPECT_THROW(nodeOf(ntMdlKBMngr).CanCreateChild({ntDocRVF}), EbwException);
}

TEST(NodeRecord, TypeQuestionsAndIcons)
{
    for (int t = 0; t < 48; ++t) {
        const TKenNode node = nodeOf(t);
        // Only types 1 to 10 can have a body.
        EXPECT_EQ(node.CanHasBody(), t >= 1 && t <= 10) << t;
        EXPECT_EQ(node.IsShortCutNode(), t == 18 || t == 19 || t == 21) << t;
        EXPECT_EQ(node.IsFFShortCut(), t == 18 || t == 19) << t;
    }
    // Each pair is a node type and its default icon; types 1, 2, 24, 25 and 44 map to an icon
    // equal to their own number.
    const std::pair<int, int> icons[] = {{10, 4}, {17, 69}, {18, 71}, {19, 35}, {21, 5}, {23, 9},
                                         {1, 1},  {2, 2},   {24, 24}, {25, 25}, {44, 44}};
    for (const auto& [type, icon] : icons)
        EXPECT_EQ(DefaultNodeIconIndex(type), icon) << type;
}

TEST(NodeRecord, ClipboardRecordBytes)
{
    TNodeClipRecord rec;
    rec.Mode = ncmCutNode;
    rec.BaseGuid = KnownGuid;
    rec.NodeId = 0x01020304;
    rec.Title = QStringLiteral("Ab\u4e2d");
    const QByteArray data = rec.Encode();
    // The record has a fixed size of 275 bytes, whatever the title length.
    ASSERT_EQ(data.size(), 275);
    // The head is laid out as: one mode byte, the GUID with its first three groups little-endian
    // and its last eight bytes in order, the id as four little-endian bytes, then the title as
    // UTF-16LE (U+4E2D becomes 2D 4E).
    const QByteArray head = QByteArray::fromHex("02"
                                                "33221100" "5544" "7766" "8899AABBCCDDEEFF"
                                                "04030201"
                                                "4100" "6200" "2D4E");
    EXPECT_EQ(data.left(head.size()).toHex(), head.toHex());
    // Everything after the title is zero padding.
    EXPECT_EQ(data.mid(head.size()), QByteArray(275 - head.size(), '\0'));

    rec.NodeId = -95;
    // The id starts at offset 17 (1 mode byte + 16 GUID bytes); -95 is stored in two's complement
    // as a1 ff ff ff.
    EXPECT_EQ(rec.Encode().mid(17, 4).toHex(), "a1ffffff");

    TNodeClipRecord back;
    ASSERT_TRUE(TNodeClipRecord::Decode(rec.Encode(), back));
    EXPECT_EQ(back.Mode, ncmCutNode);
    EXPECT_EQ(back.BaseGuid, KnownGuid);
    EXPECT_EQ(back.NodeId, -95);
    EXPECT_EQ(back.Title, rec.Title);
    // Decode accepts only exactly 275 bytes; one byte short or one byte over both fail.
    EXPECT_FALSE(TNodeClipRecord::Decode(QByteArray(274, '\0'), back));
    EXPECT_FALSE(TNodeClipRecord::Decode(QByteArray(276, '\0'), back));
}

TEST(NodeRecord, ClipboardTitleIsCut)
{
    TKenNode node = nodeOf(ntDocRVF);
    node.FNodeID = 7;
    node.FTitle = QString(100, u'x');
    std::unique_ptr<QMimeData> mime(node.ClipboardData(ncmCopyNode, KnownGuid));
    EXPECT_EQ(mime->text(), node.FTitle);  // the plain text keeps all 100
    const QByteArray data = mime->data("CFN_TSDOCNODE");
    ASSERT_EQ(data.size(), 275);
    TNodeClipRecord rec;
    ASSERT_TRUE(TNodeClipRecord::Decode(data, rec));
    // The 100-character title is cut to 62 UTF-16 units.
    EXPECT_EQ(rec.Title, QString(62, u'x'));
    EXPECT_EQ(rec.NodeId, 7);
    // Offset 145 is the 21 header bytes plus 62 units of two bytes each.
    EXPECT_EQ(data.at(21 + 2 * 62), 0);  // a terminating zero always follows

    // A given title replaces the node's.
    mime.reset(node.ClipboardData(ncmCopyLink, KnownGuid, "Other"));
    // The given title also replaces the node's title in the plain text.
    EXPECT_EQ(mime->text(), "Other");
    ASSERT_TRUE(TNodeClipRecord::Decode(mime->data("CFN_TSDOCNODE"), rec));
    EXPECT_EQ(rec.Title, "Other");
    EXPECT_EQ(rec.Mode, ncmCopyLink);

    // The cut does not split a character made of two UTF-16 units.
    node.FTitle = QString(61, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + "b";
    mime.reset(node.ClipboardData(ncmCopyNode, KnownGuid));
    ASSERT_TRUE(TNodeClipRecord::Decode(mime->data("CFN_TSDOCNODE"), rec));
    // Units 62 and 63 hold the surrogate pair, so keeping 62 would split it; both halves are
    // dropped, along with the trailing b, leaving 61 characters.
    EXPECT_EQ(rec.Title, QString(61, u'a'));
}

TEST(NodeRecord, UniNodeId)
{
    const quint32 id = UniNodeId(KnownGuid, 42);
    // Equal inputs give equal ids, and changing either the id or one GUID byte changes the result.
    EXPECT_EQ(UniNodeId(KnownGuid, 42), id);
    EXPECT_NE(UniNodeId(KnownGuid, 43), id);
    EXPECT_NE(UniNodeId(QUuid("{00112233-4455-6677-8899-AABBCCDDEEF0}"), 42), id);
    // The hash covers the GUID's binary layout followed by the id.
    const QByteArray key = QByteArray::fromHex("33221100554477668899AABBCCDDEEFF2A000000");
    // The hash is a zlib CRC-32 with seed 0 over 20 bytes: the GUID in the clipboard layout, then
    // 42 as little-endian 2A 00 00 00.
    EXPECT_EQ(id, static_cast<quint32>(crc32(0L, reinterpret_cast<const Bytef*>(key.constData()), key.size())));
}
