/*
 * Implements the editor sheet's life cycle: opening a document's body by node and blob id or by
 * owner string, loading it through the subclass's LoadFromDB, saving it through SaveToDB and
 * SaveBodyBlob, and closing it. FContentGen goes up on each load and each close, so a save that
 * lets events run can tell afterwards whether the sheet still holds the document it saved.
 * FBodyLocked is cleared before each load and set again when the load throws; SetReadOnly and
 * SaveContent both respect it. A save that packs while events run first copies the base, blob id,
 * owner and generation, and writes back into the sheet only when the sheet is alive and unchanged.
 */
#include "editor/framework/ui/tsEditorSheet.h"

#include <QApplication>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/base/bwExc.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "editor/framework/tsEditorBody.h"
#include "editor/framework/ui/tsEditorFrame.h"
#include "store/docbase/tsDocbaseDM.h"

namespace {

// Checks that the owner is a page stack before the QWidget base is built from it, since the
// initializer list cannot run a statement first.
QStackedWidget* CheckedPageControl(QWidget* AOwner)
{
    auto* pages = qobject_cast<QStackedWidget*>(AOwner);
    Verify(pages != nullptr, QStringLiteral("AOwner must be a TPageControl"));
    return pages;
}

} // namespace

TEditorSheet::TEditorSheet(QWidget* AOwner) : QWidget(CheckedPageControl(AOwner))
{
    // AOwner was already checked in the initializer, so the static cast holds; addWidget makes the
    // sheet the stack's last page.
    static_cast<QStackedWidget*>(AOwner)->addWidget(this);
}

TEditorSheet::~TEditorSheet() = default;

TDocbaseDM* TEditorSheet::DocbaseDM() const
{
    return FDocbaseDM.data();
}

void TEditorSheet::SetReadOnly(bool AValue)
{
    // A locked body overrides any request: SetReadOnly(false) on a locked sheet still passes true
    // to DoSetReadOnly.
    DoSetReadOnly(AValue || FBodyLocked);
}

void TEditorSheet::RunLoad()
{
    // Raising the generation before the load tells a save still under way that the sheet now holds
    // another document.
    ++FContentGen;
    // The lock is reset so that a reload can recover from an earlier failed load; it comes back
    // only if this load throws.
    FBodyLocked = false;
    try {
        LoadFromDB();
    } catch (...) {
        // A partly loaded control must never be saved over the stored body, so the lock goes on
        // before the exception is rethrown.
        LockBody();
        throw;
    }
}

void TEditorSheet::LockBody()
{
    FBodyLocked = true;
    DoSetReadOnly(true);
}

void TEditorSheet::OpenContent(TDocbaseDM* ADocbaseDM, qint32 ANodeId, qint64 ABlobId)
{
    VerifyMls(ADocbaseDM != nullptr, QStringLiteral("401\\ErrParam"));
    FDocbaseDM = ADocbaseDM;
    FNodeId = ANodeId;
    FBlobId = ABlobId;
    FBlobOwner.clear();
    RunLoad();
}

void TEditorSheet::OpenContent2(TDocbaseDM* ADocbaseDM, const QString& ABlobOwner)
{
    VerifyMls(ADocbaseDM != nullptr && !ABlobOwner.isEmpty(), QStringLiteral("401\\ErrParam"));
    // The owner is parsed and checked, and the blob looked up, before any field changes, so a
    // refused owner leaves the current document in place.
    const qint32 nodeId = OwnerStrNodeId(ABlobOwner);
    CheckBodyOwner(ABlobOwner);
    ADocbaseDM->CheckConnected();
    // The blob that already belongs to this owner, or 0 when it has none; the first save then
    // creates it.
    const qint64 blobId = TSQLDataBaseHelper::BlobIdByOwner(*ADocbaseDM->Docbase(), ABlobOwner);
    FDocbaseDM = ADocbaseDM;
    FNodeId = nodeId;
    FBlobOwner = ABlobOwner;
    FBlobId = blobId;
    RunLoad();
}

void TEditorSheet::SaveContent()
{
    // A SaveContent reached from events served during a pack returns here because FSaving is set;
    // a locked or unmodified body writes nothing.
    if (FSaving || FBodyLocked || !Modified())
        return;
    // SaveToDB may serve events that free the sheet; the QPointer tells afterwards whether its
    // fields may still be touched.
    const QPointer<TEditorSheet> self(this);
    FSaving = true;
    try {
        SaveToDB();
    } catch (...) {
        // The flag is reset only on a sheet that still exists; the exception goes on to the caller
        // either way.
        if (self)
            FSaving = false;
        throw;
    }
    // When the sheet was freed during the save, none of its fields is read again.
    if (!self)
        return;
    FSaving = false;
    // Saving a body may write its node's row (the first save links the body
    // to it), which stamps the node's update time: the node property editor
    // saves what it holds and shows the time the base holds now.
    if (FNodeId != 0 && FindMsgTarget(QStringLiteral("KenNodeEditor")))
        SendMsgToName(QStringLiteral("KenNodeEditor"), AM_SaveContent, 0, true, 0);
}

void TEditorSheet::CloseContent()
{
    // Closing also changes the generation, so a save under way sees a different document and does
    // not store its new blob id in this sheet.
    ++FContentGen;
    FDocbaseDM = nullptr;
    FBlobId = 0;
    FBlobOwner.clear();
    FIsPinned = false;
    FBodyLocked = false;
}

void TEditorSheet::SetFocus()
{
    const QWidget* focused = QApplication::focusWidget();
    // Focus that is already on the sheet or inside it is left where it is.
    if (focused && (focused == this || isAncestorOf(focused)))
        return;
    // Walks the focus chain from the sheet until it comes back round to it, taking the first
    // descendant that accepts Tab focus, is enabled and is visible within the sheet.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    setFocus(Qt::OtherFocusReason);
}

bool TEditorSheet::CanReplaceCurDoc()
{
    if (ReadOnly())
        return false;
    if (IsEmpty())
        return true;
    return AskYesNoMls(QStringLiteral("431\\LoadWarning"));
}

TEditorFrame* TEditorSheet::EditorFrame() const
{
    // A sheet that is not on a page stack has no frame.
    auto* pages = qobject_cast<QStackedWidget*>(parentWidget());
    if (!pages)
        return nullptr;
    // The page stack may sit in a layout of nested widgets of its frame.
    QWidget* parent = pages->parentWidget();
    Verify(parent != nullptr, QStringLiteral("Error, Parent is NOT a TFrame, but a %s"), {QStringLiteral("nil")});
    // Climbs from the stack's parent to the first TEditorFrame ancestor and verifies that this
    // frame's page stack is this very stack.
    for (QWidget* w = parent; w; w = w->parentWidget())
        if (auto* frame = qobject_cast<TEditorFrame*>(w)) {
            Verify(frame->PgcEdtrCont() == pages, QStringLiteral("Error, frm.ClassName is:%s"),
                   {QString::fromLatin1(frame->metaObject()->className())});
            return frame;
        }
    // No frame among the ancestors fails the verify with the class name of the stack's parent.
    Verify(false, QStringLiteral("Error, Parent is NOT a TFrame, but a %s"),
           {QString::fromLatin1(parent->metaObject()->className())});
    return nullptr;
}

QWidget* TEditorSheet::Editor() const
{
    QWidget* editor = nullptr;
    int count = 0;
    // Counts only child widgets that are not windows, so dialogs parented to the sheet are not
    // taken for its control; the first one found is returned.
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow())
            continue;
        ++count;
        if (!editor)
            editor = w;
    }
    Verify(count <= 1, QStringLiteral("子控件数最多为1,当前为 %d"), {count});
    return editor;
}

void TEditorSheet::SetEditor(QWidget* AEditor)
{
    // The box with no margins and no spacing is made on the first call only, so the control fills
    // the whole sheet.
    auto* box = qobject_cast<QVBoxLayout*>(layout());
    if (!box) {
        box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
    }
    box->addWidget(AEditor);
    Editor(); // a second control is a programming error
}

bool TEditorSheet::SaveBodyBlob(TPackMode APackMode, const std::function<void(TbwBlobWriter&)>& AWriteContent,
                                const std::function<void(TbwBlobWriter&)>& APack)
{
    Verify(!FDocbaseDM.isNull(), QStringLiteral("The document is not open"));
    FDocbaseDM->CheckConnected();
    // Without APack no events are served, so the sheet's own fields can be used directly and the
    // new blob id is taken at once.
    if (!APack) {
        AssignNewBlob(StoreBodyBlob(*FDocbaseDM->Docbase(), FBlobId, FBlobOwner, APackMode, AWriteContent));
        return true;
    }
    // APack may serve events that close this sheet: from here on only these
    // copies are used until the sheet is known to be alive.
    const QPointer<TEditorSheet> self(this);
    const QPointer<TDocbaseDM> dm = FDocbaseDM;
    TSQLDatabase* db = dm->Docbase();
    const qint64 blobId = FBlobId;
    const QString owner = FBlobOwner;
    const quint64 gen = FContentGen;
    // After packing, the check fails the save when the base was closed or replaced meanwhile, so
    // the row is never written through a connection the sheet no longer holds.
    const qint64 written = StoreBodyBlob(*db, blobId, owner, APackMode, AWriteContent, [&](TbwBlobWriter& AWriter) {
        APack(AWriter);
        Verify(!dm.isNull() && dm->Docbase() == db, QStringLiteral("The document's base closed while it was saved"));
    });
    // Only a sheet that still exists and has the same generation takes the new id into its fields.
    if (self && FContentGen == gen) {
        AssignNewBlob(written);
        return true;
    }
    // Otherwise a newly created blob (none before, one written) is still linked to its owner
    // column through the copied base and owner, and false tells the caller that the sheet has
    // moved on.
    if (blobId == 0 && written != 0)
        AssignBodyOwner(*db, owner, written);
    return false;
}

void TEditorSheet::AssignNewBlob(qint64 ABlobId)
{
    // Runs once per document: a sheet that already has a blob keeps it, and an id of 0 (nothing
    // written) is ignored.
    if (FBlobId != 0 || ABlobId == 0)
        return;
    Verify(!FDocbaseDM.isNull(), QStringLiteral("The document is not open"));
    FBlobId = ABlobId;
    AssignBodyOwner(*FDocbaseDM->Docbase(), FBlobOwner, ABlobId);
}

void TEditorSheet::ExtTextTo(const QString& AWhere, const QString& AText)
{
    // Text that is blank or only whitespace sends nothing.
    const QString text = AText.trimmed();
    if (text.isEmpty())
        return;
    TGenMessage msg;
    // The base, node id, field word and trimmed text travel as named values to the target named
    // DocNavFrame.
    msg.Init(AM_ExtTextTo,
             {QStringLiteral("DocbaseDM"), QStringLiteral("NodeId"), QStringLiteral("Where"), QStringLiteral("Text")},
             {VarFromObject(FDocbaseDM.data()), FNodeId, AWhere, text});
    msg.GmToTarget(QStringLiteral("DocNavFrame"), true);
}
