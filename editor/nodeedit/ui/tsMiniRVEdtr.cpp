/*
 * Implements TMiniRVEditor: a rich text edit in a margin-free layout, its context menu of
 * formatting commands, and loading and saving of the text as a blob of a docbase. OpenContent
 * binds to an existing blob id and OpenContent2 to an owner string, loading that owner's blob or
 * starting empty. SaveContent writes deflated bytes through a blob writer; on the first save for
 * an owner it stores the new blob id in the owner's column and drops the owner string, so later
 * saves overwrite that blob. The edit's document modified flag is the only change state and is
 * reset after every load, clear and save.
 */
#include "editor/nodeedit/ui/tsMiniRVEdtr.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/util/bwUiUtils.h"
#include "editor/framework/tsEditorBody.h"
#include "editor/nodeedit/tsNodeEditRules.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "store/docbase/tsDocbaseDM.h"

namespace {

// A colour item: a filled rectangle of its colour, four widths of "W" wide.
QIcon ColorIcon(const QColor& AColor, const QFontMetrics& AMetrics)
{
    // The icon is sized from the font metrics passed in, so it follows the menu's font.
    QPixmap picture(4 * AMetrics.horizontalAdvance(QLatin1Char('W')), AMetrics.height());
    // A transparent fill lets the 2-pixel margin around the swatch show the menu background.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(picture.rect().adjusted(2, 2, -2, -2), AColor);
    painter.setPen(Qt::gray);
    // The outline rectangle is one pixel narrower than the fill because a 1-pixel pen draws one
    // pixel past its rectangle's width and height; its edges land on the fill's edges.
    painter.drawRect(picture.rect().adjusted(2, 2, -3, -3));
    return QIcon(picture);
}

} // namespace

TMiniRVEditor::TMiniRVEditor(QWidget* AOwner) : QWidget(AOwner), FEdit(new TRichViewEdit(this)), FMenu(new QMenu(this))
{
    setObjectName(QStringLiteral("MiniRVEditor"));
    FEdit->setObjectName(QStringLiteral("RichViewEdit1"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FEdit);
    // Focusing the widget passes focus on to the text edit.
    setFocusProxy(FEdit);
    BuildMenu();
    FEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position is mapped from the edit's viewport to global coordinates for the popup.
    connect(FEdit, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& APos) { FMenu->popup(FEdit->viewport()->mapToGlobal(APos)); });
}

TDocbaseDM* TMiniRVEditor::OwnerDBDM() const
{
    return FDocbaseDM.data();
}

TRvDocument* TMiniRVEditor::Document() const
{
    return FEdit->Doc();
}

void TMiniRVEditor::BuildMenu()
{
    FMenu->setObjectName(QStringLiteral("ppmMiniRve"));
    // Each command action goes both on the widget, so its shortcut works while focus is anywhere
    // inside, and on the menu; its handler runs inside GuardCall. Action, SetReadOnly and
    // IsShortCut find these actions through actions().
    auto add = [this](QMenu* AMenu, const char* AName, const char* ACaption, const char* AHint,
                      const QKeySequence& AKey, std::function<void()> AWork) {
        auto* action = new QAction(MlsText(QString::fromLatin1(ACaption)), this);
        action->setObjectName(QString::fromLatin1(AName));
        // An empty hint key leaves the action with no tooltip.
        if (AHint[0])
            action->setToolTip(MlsText(QString::fromLatin1(AHint)));
        action->setShortcut(AKey);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        AMenu->addAction(action);
        if (AWork)
            connect(action, &QAction::triggered, this, [AWork] { GuardCall(AWork); });
        return action;
    };
    add(FMenu, "actBlod", "301\\0257", "301\\0258", QKeySequence(Qt::CTRL | Qt::Key_B), [this] { ToggleBold(); });
    // The colour actions only open their submenus.
    QMenu* bright = FMenu->addMenu(MlsText(QStringLiteral("428\\BrightColor")));
    bright->menuAction()->setObjectName(QStringLiteral("actBrightColor"));
    QMenu* dark = FMenu->addMenu(MlsText(QStringLiteral("428\\DarkColor")));
    dark->menuAction()->setObjectName(QStringLiteral("actDarkColor"));
    const QFontMetrics metrics(font());
    for (int i = 1; i <= 16; ++i) {
        const QColor colour = GetColorByIndex(i);
        // Indexes 1 to 8 fill the dark submenu and 9 to 16 the bright one; the items have icons
        // and no text.
        QAction* item = (i <= 8 ? dark : bright)->addAction(ColorIcon(colour, metrics), QString());
        item->setObjectName(QStringLiteral("actColor%1").arg(i));
        // The colour is captured by value, so each item applies its own colour.
        connect(item, &QAction::triggered, this, [this, colour] { GuardCall([&] { ApplyColor(colour); }); });
    }
    add(FMenu, "actFontSizeInc", "301\\0265", "301\\0266", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Period),
        [this] { StepFontSize(1); });
    add(FMenu, "actFontSizeDec", "301\\0267", "301\\0268", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Comma),
        [this] { StepFontSize(-1); });
    add(FMenu, "actIndentInc", "301\\0158", "301\\0159", {}, [this] { StepIndent(true); });
    add(FMenu, "actIndentDec", "301\\0160", "301\\0161", {}, [this] { StepIndent(false); });
    add(FMenu, "actFontAdv", "301\\0255", "301\\0256", {}, [this] {
        bool ok = false;
        // The dialog starts from the font at the cursor; on cancel nothing is changed.
        const QFont font = QFontDialog::getFont(&ok, FEdit->currentCharFormat().font(), this);
        if (!ok)
            return;
        QTextCharFormat format;
        format.setFont(font);
        FEdit->mergeCurrentCharFormat(format);
    });
}

QAction* TMiniRVEditor::Action(const QString& AName) const
{
    for (QAction* action : actions())
        if (action->objectName() == AName)
            return action;
    // Falls back to a search of child objects, which also finds the colour items owned by the
    // submenus.
    return findChild<QAction*>(AName);
}

void TMiniRVEditor::SetReadOnly(bool AValue)
{
    // Repeating the same value does nothing.
    if (FReadOnly == AValue)
        return;
    FReadOnly = AValue;
    FEdit->setReadOnly(AValue);
    for (QAction* action : actions())
        action->setEnabled(!AValue);
    // Covers the two colour submenus, whose items are not in actions().
    for (QMenu* sub : FMenu->findChildren<QMenu*>())
        sub->setEnabled(!AValue);
}

void TMiniRVEditor::LoadBlob(qint64 ABlobId)
{
    LoadRvfFromBlob(*FDocbaseDM->Docbase(), ABlobId, *FEdit->Doc());
    // Loading is not an edit, so the modified flag is cleared after the document is filled.
    FEdit->document()->setModified(false);
}

void TMiniRVEditor::ClearDocument()
{
    FEdit->Doc()->Reset();
    FEdit->document()->setModified(false);
}

void TMiniRVEditor::OpenContent(TDocbaseDM* ADocbaseDM, qint64 ABlobId)
{
    FDocbaseDM = ADocbaseDM;
    FBlobId = ABlobId;
    // A text bound to a blob id needs no owner string.
    FBlobOwner.clear();
    Verify(ADocbaseDM && ABlobId != 0, QStringLiteral("请指定有效的FDocbaseDM与FBlobId"));
    LoadBlob(ABlobId);
}

void TMiniRVEditor::OpenContent2(TDocbaseDM* ADocbaseDM, const QString& ABlobOwner)
{
    VerifyMls(ADocbaseDM && !ABlobOwner.isEmpty(), QStringLiteral("401\\ErrParam"));
    // The owner is checked before any field is changed, so a refused owner leaves the previous
    // binding in place.
    CheckRichFieldOwner(ABlobOwner);
    FDocbaseDM = ADocbaseDM;
    FBlobOwner = ABlobOwner;
    FBlobId = TSQLDataBaseHelper::BlobIdByOwner(*ADocbaseDM->Docbase(), ABlobOwner);
    // An id of 0 means the owner column has no blob yet; the empty text stays bound to the owner
    // so its first save creates the blob.
    if (FBlobId != 0)
        LoadBlob(FBlobId);
    else
        ClearDocument();
}

void TMiniRVEditor::SaveContent(TDocbaseDM* ADocbaseDM, const QString& ABlobOwner)
{
    // Passing a base rebinds the text to a new owner and forgets the blob id, so this save creates
    // a new blob.
    if (ADocbaseDM) {
        Verify(!ABlobOwner.isEmpty(), QStringLiteral("指定了AKenbaseDM则必须指定ABlobOwner"));
        FDocbaseDM = ADocbaseDM;
        FBlobOwner = ABlobOwner;
        FBlobId = 0;
    }
    // An empty text that never had a blob returns here, so no empty blob is made.
    if (!MiniRvNeedSave(FBlobId, Modified(), IsEmpty()))
        return;
    Verify(FDocbaseDM && (FBlobId != 0 || !FBlobOwner.isEmpty()), QStringLiteral("The text has no place to be saved"));
    TSQLDatabase& db = *FDocbaseDM->Docbase();
    if (FBlobId == 0)
        CheckRichFieldOwner(FBlobOwner);
    const QByteArray bytes = FEdit->Doc()->ToBytes();
    // With FBlobId 0 the writer creates a new blob; otherwise it rewrites the existing one.
    TbwBlobWriter writer(&db, FBlobId, pkmDeflate);
    // A new blob records its owner and body type: an owner starting "TB_KENNODE." gets bdtKenNode,
    // any other, such as a usage row's postil owner, gets bdtAidRVF.
    if (FBlobId == 0) {
        writer.OptField().FC_OWNER = FBlobOwner;
        // Keyword and digest count as node text; the postil belongs to a
        // usage row.
        writer.OptField().FN_BDT =
            int(FBlobOwner.startsWith(QLatin1String("TB_KENNODE."), Qt::CaseInsensitive) ? bdtKenNode : bdtAidRVF);
    }
    writer.Write(bytes.constData(), bytes.size());
    writer.CloseBlob();
    // The id exists only after CloseBlob; it is written into the owner's column, and the owner
    // string is dropped so the next save rewrites this blob.
    if (FBlobId == 0) {
        FBlobId = writer.BlobId();
        AssignRichFieldOwner(db, FBlobOwner, FBlobId);
        FBlobOwner.clear();
    }
    FEdit->document()->setModified(false);
}

void TMiniRVEditor::CloseContent()
{
    FDocbaseDM = nullptr;
    FBlobId = 0;
    FBlobOwner.clear();
    ClearDocument();
}

void TMiniRVEditor::SetDocOwner(TDocbaseDM* ANewDBDM, qint64 ABlobId, const QString& ANewOwnerStr)
{
    FDocbaseDM = ANewDBDM;
    // A text that already has a blob takes the blob id passed in; one never saved keeps FBlobId 0
    // and takes the new owner string, and the other argument is unused in each case.
    if (FBlobId != 0) {
        FBlobId = ABlobId;
        FBlobOwner.clear();
    } else {
        FBlobOwner = ANewOwnerStr;
    }
}

bool TMiniRVEditor::IsEmpty() const
{
    const QTextDocument* doc = FEdit->document();
    // A document whose single block has no text also counts as empty.
    return doc->isEmpty() || (doc->blockCount() == 1 && doc->firstBlock().text().isEmpty());
}

bool TMiniRVEditor::Modified() const
{
    return FEdit->document()->isModified();
}

void TMiniRVEditor::SetFocus()
{
    // Falls back to focusing this widget, which the focus proxy hands to the edit.
    if (!FocusInto(this))
        setFocus();
}

bool TMiniRVEditor::IsShortCut(QKeyEvent* AKey)
{
    const QKeySequence key(AKey->keyCombination());
    for (QAction* action : actions())
        if (!action->shortcut().isEmpty() && action->shortcut() == key) {
            if (action->isEnabled())
                action->trigger();
            return true;
        }
    return false;
}

void TMiniRVEditor::AppendParagraph(const QString& AText)
{
    QTextCursor cursor(FEdit->document());
    cursor.movePosition(QTextCursor::End);
    // No new block in an empty document, so the first text goes into the existing block without a
    // blank line above it.
    if (!IsEmpty())
        cursor.insertBlock();
    cursor.insertText(AText);
    // The cursor is left at the end of the appended text.
    FEdit->setTextCursor(cursor);
}

void TMiniRVEditor::ToggleBold()
{
    QTextCharFormat format;
    // Toggles on the weight at the cursor: below Bold becomes Bold, Bold or heavier becomes
    // Normal.
    format.setFontWeight(FEdit->currentCharFormat().fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
    FEdit->mergeCurrentCharFormat(format);
}

void TMiniRVEditor::ApplyColor(const QColor& AColor)
{
    // The last colour applied is kept in FNewColor.
    FNewColor = AColor;
    QTextCharFormat format;
    format.setForeground(AColor);
    FEdit->mergeCurrentCharFormat(format);
}

void TMiniRVEditor::StepFontSize(int ADelta)
{
    const QTextCharFormat current = FEdit->currentCharFormat();
    qreal size = current.fontPointSize();
    // A format that carries no point size reports 0; the document's default size is used instead,
    // so a 9 pt default stepped by -1 gives 8.
    if (size <= 0)
        size = FEdit->document()->defaultFont().pointSizeF();
    QTextCharFormat format;
    // Sizes never go below 1 point.
    format.setFontPointSize(qMax<qreal>(1, size + ADelta));
    FEdit->mergeCurrentCharFormat(format);
}

void TMiniRVEditor::StepIndent(bool AIncrease)
{
    QTextCursor cursor = FEdit->textCursor();
    QTextBlockFormat format;
    // The current block's left margin goes through SteppedIndent: 40 becomes 60 or 20, limited to
    // 0..200, and is merged into the cursor's blocks.
    format.setLeftMargin(SteppedIndent(int(cursor.blockFormat().leftMargin()), AIncrease));
    cursor.mergeBlockFormat(format);
    FEdit->setTextCursor(cursor);
}
