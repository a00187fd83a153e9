// The notebase module follows the clipboard: a node cut to it is remembered
// until anything else is put there.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "store/notebase/tsNotebaseDM.h"
#include "store/notebase/ui/tsNodeClipWatch.h"
#include "store/ui/node/tsNodeClipboard.h"
#include "support/TestSupport.h"

TEST(NotebaseClipWatch, CutNodeIsRememberedUntilTheClipboardChanges)
{
    TTempHome home;
    TNotebaseDM dm;
    WatchNodeClipboard(dm);
    const QUuid base = QUuid::createUuid();
    TKenNode node;
    node.FNodeID = 12;
    node.FTitle = "cut me";

    CopyNodeToClipboard(node, ncmCutNode, base);
    EXPECT_EQ(dm.CutNodeId(), UniNodeId(base, 12));
    CopyNodeToClipboard(node, ncmCopyNode, base);
    EXPECT_EQ(dm.CutNodeId(), 0u);
    CopyNodeToClipboard(node, ncmCutNode, base);
    QGuiApplication::clipboard()->setText("plain");
    EXPECT_EQ(dm.CutNodeId(), 0u);
}
