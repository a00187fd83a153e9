/*
 * Hosts the rich-text sheets (TRvfDocES) of the editor and gives them named actions, toolbars, a
 * ruler, a find box and a pop-up menu, all built once in the constructor. Each action runs its
 * work under GuardCall through the lambda set up in Add, then calls UpdateActions, which reads the
 * current editor, its cursor and its format to set every action's enabled and checked state and
 * the font boxes. ActiveSheetChanged moves the frame's signal connections, event filter and ruler
 * to whichever editor is current (FWatched) and repeats this when that editor swaps in a new
 * document. Searching goes through the toolbar combo, whose items are a most-recent-first history,
 * and through a find dialog created on first use; some work arrives as messages handled in
 * WndProc. FUpdatingCombos keeps programmatic combo updates from being taken as user choices, and
 * FBulkEdit holds UpdateActions back during a replace-all.
 */
#include "editor/richtext/ui/tsRvfEditorFrame.h"
#include "editor/framework/ui/tsFrameActions.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QStatusTipEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QTextTable>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/base/bwFormat.h"
#include "common/base/bwMlsText.h"
#include "common/doc/bwCharset.h"
#include "common/doc/bwRvContainer.h"
#include "common/mls/bwMls.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwDelayedMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/util/bwUiUtils.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/tsRvEditOps.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvFindDlg.h"
#include "editor/richtext/ui/tsRvFontExDlg.h"
#include "editor/richtext/ui/tsRvRuler.h"
#include "editor/richtext/ui/tsRvItemPropsDlg.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "store/docbase/tsDocbaseDM.h"

namespace {

// One hook shared by every frame, empty until set; while it holds a function, AskFileName returns
// its answer instead of showing a file dialog.
TRvfEditorFrame::TFileNameHook& FileNameHook()
{
    static TRvfEditorFrame::TFileNameHook hook;
    return hook;
}

// Serves as both the frame's object name and its message-target key; the destructor removes the
// registration only while it still points at this frame.
const QString TargetName = QStringLiteral("RvfEditorFrame");

// A caption's text without its accelerator.
QString TextWithoutAccel(const QString& ACode)
{
    return StripAccel(MlsText(ACode));
}

// Reads one address for DownloadPictures: http and https only, at most
// MaxDownloadBytes, the main thread's events flowing meanwhile.
QByteArray FetchPicture(const QUrl& AUrl)
{
    // The scheme test ignores case; any other scheme, such as file or ftp, returns an empty array
    // without sending a request.
    const QString scheme = AUrl.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return QByteArray();
    QNetworkAccessManager manager;
    QNetworkRequest request(AUrl);
    // Redirects are followed except those that step down from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // A transfer that moves no data for 30000 ms (30 s) is abandoned, so an unresponsive server
    // cannot hold the local loop for ever.
    request.setTransferTimeout(30000);
    QNetworkReply* reply = manager.get(request);
    QByteArray data;
    // The local loop blocks this call but keeps delivering the main thread's events, user input
    // included, until the reply finishes.
    QEventLoop loop;
    // Reading chunk by chunk lets the cap act early: as soon as the gathered bytes pass
    // MaxDownloadBytes the reply is aborted, which ends it with an error and emits finished.
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        data += reply->readAll();
        if (data.size() > TRichViewEdit::MaxDownloadBytes)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // A network error, the abort above among them, or a body over the cap both yield an empty
    // array, the one failure value callers get.
    const bool ok = reply->error() == QNetworkReply::NoError && data.size() <= TRichViewEdit::MaxDownloadBytes;
    reply->deleteLater();
    return ok ? data : QByteArray();
}

} // namespace

void RegisterRvfEditorFrame()
{
    // The editor framework calls this factory with the page widget whenever it needs a frame for
    // the rich-text kind.
    TEditorDM::RegisterFrame(efkRichText, [](QWidget* APage) { return new TRvfEditorFrame(APage); });
}

TRvfEditorFrame::TFileNameHook TRvfEditorFrame::SetFileNameHook(TFileNameHook AHook)
{
    // The previous hook is returned so a caller can put it back later; passing an empty function
    // brings back the file dialogs.
    return std::exchange(FileNameHook(), std::move(AHook));
}

TRvfEditorFrame::TRvfEditorFrame(QWidget* AParent)
    : TbwMsgHost<TEditorFrame>(AParent), FAutoSave(new QTimer(this)), FColorDialog(new QColorDialog(this)),
      FPopup(new QMenu(this))
{
    setObjectName(TargetName);
    FColorDialog->setObjectName(QStringLiteral("ColorDialog1"));
    FPopup->setObjectName(QStringLiteral("RVATBPopupMenu1"));
    // Registered under the same name the destructor checks before unregistering.
    RegisterMsgTarget(TargetName, this);
    // Actions come first: the toolbars look them up by name through Action(), and DecorateActions
    // then works on the finished set.
    BuildActions();
    BuildToolBars();
    Pictures::DecorateActions(this);

    FAutoSave->setObjectName(QStringLiteral("tmrAutoSave"));
    // The interval comes from the USR.AutoSaveInterval setting in seconds; a missing, zero,
    // negative or non-numeric value leaves the timer stopped. For example 90 gives a 90000 ms
    // interval.
    int seconds = 0;
    if (TSQLDatabase* db = AppContext::MainDB())
        seconds = TSQLDataBaseHelper::GetCfgItem(*db, QStringLiteral("USR.AutoSaveInterval"), 0).toInt();
    // GuardCall wraps each tick, so a failing save does not escape the timer's signal.
    connect(FAutoSave, &QTimer::timeout, this, [this] { GuardCall([this] { AutoSaveTick(); }); });
    if (seconds > 0) {
        FAutoSave->setInterval(seconds * 1000);
        FAutoSave->start();
    }
    // With no sheet yet there is no editor, so every action ends disabled except actFind, and the
    // formatting states are left alone.
    UpdateActions();
}

TRvfEditorFrame::~TRvfEditorFrame()
{
    // A frame registered later under the same name keeps its registration when this one is
    // destroyed.
    if (GetMsgTarget(TargetName) == this)
        UnregisterMsgTarget(TargetName);
}

TEditorSheet* TRvfEditorFrame::NewSheet(int ADocType)
{
    VerifySupports(ADocType, QStringLiteral(": 目前只支持RVF"));
    // The new sheet is parented to the frame's sheet container.
    return new TRvfDocES(PgcEdtrCont());
}

TRvfDocES* TRvfEditorFrame::ActiveRvfSheet() const
{
    // Null when there is no sheet or when the active sheet is of another kind; every caller tests
    // for that.
    return qobject_cast<TRvfDocES*>(ActiveSheet());
}

TRichViewEdit* TRvfEditorFrame::CurEditor() const
{
    TRvfDocES* sheet = ActiveRvfSheet();
    return sheet ? sheet->RichViewEdit1() : nullptr;
}

QAction* TRvfEditorFrame::Action(const QString& AName) const
{
    // A linear search by object name, where the first match wins; it returns null for an unknown
    // name, and many callers dereference the result at once, so the names they pass must match
    // those given to Add.
    for (QAction* a : FActions)
        if (a->objectName() == AName)
            return a;
    return nullptr;
}

// Builds one named action: the caption and hint are text codes handed to TbwAction, the key is
// limited to this frame and its children, and after the work runs UpdateActions refreshes every
// tool so states follow the result at once.
QAction* TRvfEditorFrame::Add(const char* AName, const char* ACaption, const QKeySequence& AKey,
                              std::function<void()> AWork, bool ACheckable, const char* AHint)
{
    auto* action = new TbwAction(QString::fromUtf8(ACaption), AHint ? QString::fromUtf8(AHint) : QString(), this);
    action->setObjectName(QLatin1String(AName));
    action->setShortcut(AKey);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    action->setCheckable(ACheckable);
    // The work is copied into the lambda, so callers can pass temporaries.
    connect(action, &QAction::triggered, this, [this, AWork] {
        GuardCall(AWork);
        UpdateActions();
    });
    // Added to the frame widget so its shortcut is live while focus is anywhere inside the frame.
    addAction(action);
    FActions << action;
    return action;
}

void TRvfEditorFrame::Run(const char* AName)
{
    // Only an enabled action fires. AutoSaveTick relies on this: actSave is enabled only while the
    // sheet reports Modified, so a tick on an unchanged sheet does nothing.
    if (QAction* a = Action(QLatin1String(AName)); a && a->isEnabled())
        a->trigger();
}

// Applies a format change as a delta. AChange edits a copy of the format at the cursor, and only
// the properties whose values now differ from it are merged. For example, Bold on a selection of
// mixed fonts merges just FontWeight, so the family of the character before the cursor is not
// spread over the whole selection.
void TRvfEditorFrame::MergeFormat(const std::function<void(QTextCharFormat&)>& AChange)
{
    TRichViewEdit* edit = CurEditor();
    if (!edit)
        return;
    QTextCursor cursor = edit->textCursor();
    QTextCharFormat format = cursor.charFormat();
    AChange(format);
    QTextCharFormat delta;
    // Only the properties the change touched are merged.
    const QTextCharFormat before = cursor.charFormat();
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        if (before.property(it.key()) != it.value())
            delta.setProperty(it.key(), it.value());
    // Without a selection the change applies to what is typed next.
    edit->mergeCurrentCharFormat(delta);
}

void TRvfEditorFrame::BuildActions()
{
    // Resolves the editor when an action fires, not when it is built; the actions that use it
    // dereference it, so they rely on UpdateActions having disabled them while there is no editor.
    auto edit = [this] { return CurEditor(); };
    // File
    Add(
        "actNew", "301\\0100", QKeySequence(Qt::CTRL | Qt::Key_N),
        [this] {
            TRvfDocES* sheet = ActiveRvfSheet();
            // CanReplaceCurDoc gates the reset; marking the emptied document modified enables
            // actSave, so the empty body is written by the next save.
            if (sheet && sheet->CanReplaceCurDoc()) {
                sheet->Document()->Reset();
                sheet->Document()->setModified(true);
            }
        },
        false, "301\\0230");
    Add(
        "actOpen", "301\\0101", QKeySequence(Qt::CTRL | Qt::Key_R), [this] { OpenFile(); }, false, "301\\0231");
    Add(
        "actSave", "301\\0141", QKeySequence(Qt::CTRL | Qt::Key_S),
        [this] {
            if (TRvfDocES* sheet = ActiveRvfSheet()) {
                // The wait cursor is restored on both paths, and the exception is rethrown so the
                // GuardCall in Add still sees it.
                QApplication::setOverrideCursor(Qt::WaitCursor);
                try {
                    sheet->SaveContent();
                } catch (...) {
                    QApplication::restoreOverrideCursor();
                    throw;
                }
                QApplication::restoreOverrideCursor();
            }
        },
        false, "301\\0232");
    Add(
        "actExport", "301\\0142", QKeySequence(Qt::CTRL | Qt::Key_E), [this] { ExportFile(); }, false, "301\\0233");
    Add(
        "actPrint", "301\\0104", QKeySequence(Qt::CTRL | Qt::Key_P), [this] { Print(false); }, false, "301\\0234");
    Add(
        "actPrintPreview", "301\\0105", QKeySequence(), [this] { Print(true); }, false, "301\\0235");
    // Edit
    Add(
        "actCut", "301\\0106", QKeySequence(Qt::CTRL | Qt::Key_X), [edit] { edit()->cut(); }, false, "301\\0236");
    Add(
        "actCopy", "301\\0107", QKeySequence(Qt::CTRL | Qt::Key_C), [edit] { edit()->copy(); }, false, "301\\0237");
    Add(
        "actPaste", "301\\0108", QKeySequence(Qt::CTRL | Qt::Key_V), [edit] { edit()->paste(); }, false, "301\\0238");
    // Inserts only the clipboard's plain text, so formatting, pictures and tables are dropped.
    Add(
        "actPasteAsText", "301\\0109", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V),
        [edit] { edit()->insertPlainText(QApplication::clipboard()->text()); }, false, "301\\0239");
    Add(
        "actSelectAll", "301\\0110", QKeySequence(Qt::CTRL | Qt::Key_A), [edit] { edit()->selectAll(); }, false,
        "301\\0240");
    Add(
        "actUndo", "301\\0111", QKeySequence(Qt::CTRL | Qt::Key_Z), [edit] { edit()->undo(); }, false, "301\\0241");
    Add(
        "actRedo", "301\\0112", QKeySequence(Qt::CTRL | Qt::Key_Y), [edit] { edit()->redo(); }, false, "301\\0242");
    // Font
    Add(
        "actBold", "301\\0113", QKeySequence(Qt::CTRL | Qt::Key_B),
        [this] {
            // The action is checkable, and Qt has already flipped its checked state when the work
            // runs: clicking an unchecked Bold reads true and sets the Bold weight.
            MergeFormat([this](QTextCharFormat& f) {
                f.setFontWeight(Action(QStringLiteral("actBold"))->isChecked() ? QFont::Bold : QFont::Normal);
            });
        },
        true, "301\\0243");
    Add(
        "actItalic", "301\\0114", QKeySequence(Qt::CTRL | Qt::Key_I),
        [this] {
            MergeFormat(
                [this](QTextCharFormat& f) { f.setFontItalic(Action(QStringLiteral("actItalic"))->isChecked()); });
        },
        true, "301\\0244");
    Add(
        "actUnderline", "301\\0115", QKeySequence(Qt::CTRL | Qt::Key_U),
        [this] {
            MergeFormat([this](QTextCharFormat& f) {
                f.setFontUnderline(Action(QStringLiteral("actUnderline"))->isChecked());
            });
        },
        true, "301\\0245");
    Add(
        "actStrikeOut", "301\\0116", QKeySequence(),
        [this] {
            MergeFormat([this](QTextCharFormat& f) {
                f.setFontStrikeOut(Action(QStringLiteral("actStrikeOut"))->isChecked());
            });
        },
        true, "301\\0246");
    // One point per step with a floor of 1: shrinking 1.5 pt gives 0.5, which is raised to 1.0.
    Add(
        "actFontGrow", "301\\0117", QKeySequence(),
        [this] { MergeFormat([](QTextCharFormat& f) { f.setFontPointSize(qMax(1.0, f.font().pointSizeF() + 1)); }); },
        false, "301\\0247");
    Add(
        "actFontShrink", "301\\0118", QKeySequence(),
        [this] { MergeFormat([](QTextCharFormat& f) { f.setFontPointSize(qMax(1.0, f.font().pointSizeF() - 1)); }); },
        false, "301\\0248");
    Add(
        "actFontColor", "301\\0119", QKeySequence(),
        [this] {
            // AskColor returns an invalid colour on cancel, and then nothing is merged.
            const QColor c = AskColor(CurEditor()->textColor());
            if (c.isValid())
                MergeFormat([c](QTextCharFormat& f) { f.setForeground(c); });
        },
        false, "301\\0249");
    Add(
        "actFontBackColor", "301\\0120", QKeySequence(),
        [this] {
            const QColor c = AskColor(CurEditor()->textBackgroundColor());
            if (c.isValid())
                MergeFormat([c](QTextCharFormat& f) { f.setBackground(c); });
        },
        false, "301\\0250");
    Add(
        "actClearTextFormat", "301\\0136", QKeySequence(Qt::CTRL | Qt::Key_Space),
        [edit] {
            // The editor's own format setter would also reach the marks of
            // the tables in a selection, so it only serves the typing format.
            const QTextCursor c = edit()->textCursor();
            if (c.hasSelection())
                RvClearTextFormat(c);
            else
                edit()->setCurrentCharFormat(QTextCharFormat());
        },
        false, "301\\0251");
    // A selection that already equals its upper case turns to lower case, and any other turns to
    // upper case: "Abc" becomes "ABC" and "ABC" becomes "abc". Text with no letters counts as
    // upper case.
    Add(
        "actChangeCase", "301\\0137", QKeySequence(Qt::SHIFT | Qt::Key_F3),
        [edit] {
            QTextCursor c = edit()->textCursor();
            if (!c.hasSelection())
                return;
            const QString text = c.selectedText();
            const int start = c.selectionStart();
            // insertText leaves the cursor after the new text; moving the position back to start
            // while keeping the anchor re-selects exactly the replaced text.
            c.insertText(text == text.toUpper() ? text.toLower() : text.toUpper());
            c.setPosition(start, QTextCursor::KeepAnchor);
            edit()->setTextCursor(c);
        },
        false, "301\\0252");
    // Paragraph
    const struct {
        const char* Name;
        const char* Caption;
        const char* Hint;
        // AlignAbsolute makes left and right mean the physical sides whatever the layout
        // direction.
        Qt::Alignment Align;
    } aligns[] = {{"actAlignLeft", "301\\0121", "301\\0253", Qt::AlignLeft | Qt::AlignAbsolute},
                  {"actAlignCenter", "301\\0122", "301\\0254", Qt::AlignHCenter},
                  {"actAlignRight", "301\\0123", "301\\0274", Qt::AlignRight | Qt::AlignAbsolute},
                  {"actJustify", "301\\0124", "301\\0275", Qt::AlignJustify}};
    for (const auto& a : aligns) {
        // Copied by value, because the lambda outlives the local aligns array.
        const Qt::Alignment align = a.Align;
        Add(
            a.Name, a.Caption, QKeySequence(), [edit, align] { edit()->setAlignment(align); }, true, a.Hint);
    }
    // If the caret's block already sits in a list of the same style, the block leaves that list
    // and its indent goes back to 0; otherwise a new list of the style is made, which also happens
    // when the block sits in a list of another style.
    auto toggleList = [edit](QTextListFormat::Style AStyle) {
        QTextCursor c = edit()->textCursor();
        if (QTextList* list = c.currentList(); list && list->format().style() == AStyle) {
            QTextBlockFormat bf = c.blockFormat();
            list->remove(c.block());
            bf.setIndent(0);
            c.setBlockFormat(bf);
        } else {
            c.createList(AStyle);
        }
    };
    Add(
        "actBullets", "301\\0125", QKeySequence(), [toggleList] { toggleList(QTextListFormat::ListDisc); }, false,
        "301\\0276");
    Add(
        "actNumbering", "301\\0126", QKeySequence(), [toggleList] { toggleList(QTextListFormat::ListDecimal); }, false,
        "301\\0277");
    auto indent = [edit](int AStep) {
        QTextCursor c = edit()->textCursor();
        QTextBlockFormat bf = c.blockFormat();
        // The indent never goes below 0: decreasing at 0 stays at 0.
        bf.setIndent(qMax(0, bf.indent() + AStep));
        c.setBlockFormat(bf);
    };
    Add(
        "actIndentInc", "301\\0127", QKeySequence(), [indent] { indent(1); }, false, "301\\0259");
    Add(
        "actIndentDec", "301\\0128", QKeySequence(), [indent] { indent(-1); }, false, "301\\0260");
    // Insert
    Add(
        "actInsertPicture", "301\\0129", QKeySequence(),
        [this] {
            const QString file = AskFileName(false, QStringLiteral("301\\1153"));
            if (file.isEmpty())
                return;
            QFile f(file);
            // InsertPicture runs only when the file opened; failing to open or to insert gives the
            // same warning naming the file.
            const bool ok = f.open(QIODevice::ReadOnly) && CurEditor()->InsertPicture(f.readAll());
            if (!ok)
                ShowWarningMls(QStringLiteral("301\\1155"), {file});
        },
        false, "301\\0261");
    Add(
        "actInsertTable", "301\\0130", QKeySequence(),
        [edit] {
            // A 3 by 3 table with 2 units of cell padding, no spacing between cells and solid
            // borders.
            QTextTableFormat f;
            f.setCellPadding(2);
            f.setCellSpacing(0);
            f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            // Typing goes on in the first cell.
            QTextCursor c = edit()->textCursor();
            c.insertTable(3, 3, f);
            edit()->setTextCursor(c);
        },
        false, "301\\0262");
    Add(
        "actInsertHyperlink", "301\\0131", QKeySequence(),
        [this] {
            TRichViewEdit* e = CurEditor();
            QTextCursor c = e->textCursor();
            // The prompt is filled with the link target at the cursor, so an existing link shows
            // its target for editing; cancelling or leaving it blank changes nothing.
            const std::optional<QString> asked = AskTextMls(this, QStringLiteral("301\\0131"),
                                                            QStringLiteral("301\\1156"), c.charFormat().anchorHref());
            const QString target = asked.value_or(QString()).trimmed();
            if (target.isEmpty())
                return;
            QTextCharFormat f;
            f.setAnchor(true);
            f.setAnchorHref(target);
            // Link look: the palette's link colour plus underline, together with the anchor
            // properties.
            f.setForeground(e->palette().link());
            f.setFontUnderline(true);
            // With a selection the selected text becomes the link; without one the target itself
            // is inserted as the visible text.
            if (c.hasSelection())
                c.mergeCharFormat(f);
            else
                c.insertText(target, f);
        },
        false, "301\\0263");
    Add(
        "actInsertPageBreak", "301\\0132", QKeySequence(Qt::CTRL | Qt::Key_Return),
        [edit] {
            QTextCursor c = edit()->textCursor();
            // The break goes on a new block set to break before itself, so the text after the
            // caret starts the next printed page.
            c.insertBlock();
            QTextBlockFormat bf = c.blockFormat();
            bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            c.setBlockFormat(bf);
        },
        false, "301\\0264");
    Add(
        "actDownloadPictures", "301\\0140", QKeySequence(),
        [this, edit] {
            // The editor gets a fetch callback; the status bar names each address while it loads
            // and is cleared afterwards, and an empty array from FetchPicture reports a failed
            // fetch.
            edit()->DownloadPictures([this](const QUrl& AUrl) {
                ShowStatus(bwFormat(MlsText(QStringLiteral("441\\Downloading")), {AUrl.toDisplayString()}));
                const QByteArray data = FetchPicture(AUrl);
                ShowStatus(QString());
                return data;
            });
        },
        false, "301\\0278");
    // Find
    Add(
        "actFind", "301\\0133", QKeySequence(Qt::CTRL | Qt::Key_F), [this] { ShowFindDialog(false); }, false,
        "301\\0279");
    Add(
        "actFindNext", "301\\0134", QKeySequence(Qt::Key_F3), [this] { FindNext(); }, false, "301\\0280");
    Add(
        "actReplace", "301\\0135", QKeySequence(Qt::CTRL | Qt::Key_H), [this] { ShowFindDialog(true); }, false,
        "301\\0281");
    // Copy selected text to a node field.
    for (const auto& f : ExtTextFields) {
        // Copied by value for the lambda; the actions are also collected in FExtTextActions, which
        // UpdateActions enables only for a selection with non-blank text and which fills a pop-up
        // submenu.
        const QString where = QLatin1String(f.Where);
        FExtTextActions << Add(f.Name, f.Caption, QKeySequence(), [this, where] { ExtText(where); });
    }
    // Cut the selection into a new node.
    const struct {
        const char* Name;
        const char* Caption;
        int AttMode;
    } cuts[] = {{"actNodeBefore", "407\\actNodeBefore", 1},
                {"actNodeChild", "423\\actPosChild", 4},
                {"actNodeAfter", "407\\actNodeAfter", 2}};
    for (const auto& c : cuts) {
        // The mode is passed unchanged as the AttMode of the paste message sent by CutToNode.
        const int mode = c.AttMode;
        FCutActions << Add(c.Name, c.Caption, QKeySequence(), [this, mode] { CutToNode(mode); });
    }
    // These must exist before BuildToolBars runs, since several toolbars and the pop-up menu name
    // table and object actions.
    BuildTableActions();
    BuildObjectActions();
}

void TRvfEditorFrame::BuildToolBars()
{
    // One vertical stack holds all the toolbars; it goes first in the frame layout, with the ruler
    // below it.
    auto* dock = new QWidget(this);
    dock->setObjectName(QStringLiteral("TBDock1"));
    auto* flow = new QVBoxLayout(dock);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setSpacing(0);
    // Builds a text-only toolbar in the stack holding the named actions in the given order.
    auto bar = [&](const char* AName, const QStringList& AActions) {
        auto* tb = new QToolBar(dock);
        tb->setObjectName(QLatin1String(AName));
        tb->setToolButtonStyle(Qt::ToolButtonTextOnly);
        for (const QString& n : AActions)
            tb->addAction(Action(n));
        flow->addWidget(tb);
        return tb;
    };
    bar("barFile",
        {"actOpen", "actSave", "actExport", "actCut", "actCopy", "actPaste", "actPasteAsText", "actPasteSpecial",
         "actUndo", "actRedo", "actInsertPicture", "actInsertTable", "actInsertHyperlink"});
    bar("barTableBorder", {"actTableCellLeftBorder", "actTableCellRightBorder", "actTableCellTopBorder",
                           "actTableCellBottomBorder", "actTableCellAllBorders", "actTableCellNoBorders"});
    QToolBar* font = bar("barFont", {});
    // The font and size combos come before the font actions on that toolbar.
    FFontBox = new QFontComboBox(font);
    FFontBox->setObjectName(QStringLiteral("cmbFont"));
    FFontBox->setMaxVisibleItems(20);
    FSizeBox = new QComboBox(font);
    FSizeBox->setObjectName(QStringLiteral("cmbFontSize"));
    FSizeBox->setEditable(true);
    FSizeBox->setMaxVisibleItems(20);
    font->addWidget(FFontBox);
    font->addWidget(FSizeBox);
    for (const char* n : {"actBold", "actItalic", "actUnderline", "actStrikeOut", "actFontGrow", "actFontShrink",
                          "actFontColor", "actFontBackColor"})
        font->addAction(Action(QLatin1String(n)));
    bar("barPara", {"actAlignLeft", "actAlignCenter", "actAlignRight", "actJustify", "actBullets", "actNumbering",
                    "actIndentInc", "actIndentDec", "actParaColor", "actShowSpecialChars"});
    bar("barTableRowCol", {"actTableInsertRowsAbove", "actTableInsertRowsBelow", "actTableInsertColLeft",
                           "actTableInsertColRight", "actTableDeleteRows", "actTableDeleteCols", "actTableDeleteTable",
                           "actTableMergeCells", "actTableSplitCells"});
    QToolBar* search = bar("barSearch", {});
    FFindBox = new QComboBox(search);
    FFindBox->setObjectName(QStringLiteral("cbbFindText"));
    FFindBox->setEditable(true);
    // Enter does not add an item by itself; CommitFindText alone keeps the history order.
    FFindBox->setInsertPolicy(QComboBox::NoInsert);
    FFindBox->setMaxVisibleItems(8);
    FFindBox->setProperty("NoEnterToTab", true);
    // Both the combo and its line edit are filtered, because typed keys reach the line edit.
    FFindBox->installEventFilter(this);
    FFindBox->lineEdit()->installEventFilter(this);
    search->addWidget(FFindBox);
    for (const char* n : {"actFind", "actFindNext", "actReplace"})
        search->addAction(Action(QLatin1String(n)));
    bar("tbMisc", {"actPrintPreview", "actPrint"});
    // Fills the size list for the combo's starting family.
    FillSizes(FFontBox->currentFont().family());
    FrameLayout()->insertWidget(0, dock);
    FRuler = new TRvRuler(this);
    FrameLayout()->insertWidget(1, FRuler);

    // Ignores activations caused by UpdateActions and those with no editor; a typed family the
    // combo does not list only beeps. The size list is refilled under the guard, the family merged
    // as a delta, and focus handed back to the editor.
    auto applyFont = [this](const QString& AFamily) {
        if (FUpdatingCombos || !CurEditor())
            return;
        if (FFontBox->findText(AFamily) < 0) {
            Beep();
            return;
        }
        FUpdatingCombos = true;
        FillSizes(AFamily);
        FUpdatingCombos = false;
        MergeFormat([AFamily](QTextCharFormat& f) { f.setFontFamilies({AFamily}); });
        CurEditor()->setFocus();
    };
    connect(FFontBox, &QComboBox::textActivated, this,
            [applyFont](const QString& t) { GuardCall([&] { applyFont(t); }); });
    connect(FSizeBox, &QComboBox::textActivated, this, [this](const QString& AText) {
        GuardCall([&] {
            if (FUpdatingCombos || !CurEditor())
                return;
            bool ok = false;
            // Whole numbers only: "12.5" fails toInt and beeps, as do "0" and negative values.
            const int size = AText.trimmed().toInt(&ok);
            if (!ok || size <= 0) {
                Beep();
                return;
            }
            MergeFormat([size](QTextCharFormat& f) { f.setFontPointSize(size); });
            CurEditor()->setFocus();
        });
    });
}

// Sets each action's state for the current editor. A blanket pass enables everything for a
// writable editor, then later lines override single actions, so their order matters: actCopy is
// first set by has and finally by selection. Skipped while FBulkEdit is set.
void TRvfEditorFrame::UpdateActions()
{
    if (FBulkEdit)
        return;
    TRichViewEdit* edit = CurEditor();
    TRvfDocES* sheet = ActiveRvfSheet();
    const bool has = edit != nullptr;
    const bool writable = has && !edit->isReadOnly();
    const bool selection = has && edit->textCursor().hasSelection();
    // A selection of blanks only does not enable the copy-to-field actions.
    const bool selText = selection && !edit->textCursor().selectedText().trimmed().isEmpty();
    for (QAction* a : FActions)
        a->setEnabled(writable);
    for (const char* n : {"actCopy", "actSelectAll", "actExport", "actPrint", "actPrintPreview", "actFindNext"})
        Action(QLatin1String(n))->setEnabled(has);
    Action(QStringLiteral("actFind"))->setEnabled(true);
    Action(QStringLiteral("actSave"))->setEnabled(sheet && sheet->Modified());
    Action(QStringLiteral("actUndo"))->setEnabled(writable && edit->document()->isUndoAvailable());
    Action(QStringLiteral("actRedo"))->setEnabled(writable && edit->document()->isRedoAvailable());
    Action(QStringLiteral("actCut"))->setEnabled(writable && selection);
    Action(QStringLiteral("actCopy"))->setEnabled(selection);
    for (QAction* a : FExtTextActions)
        a->setEnabled(selText);
    for (QAction* a : FCutActions)
        a->setEnabled(writable && selection);
    // Enabled only while the editor reports remote pictures not yet downloaded.
    Action(QStringLiteral("actDownloadPictures"))->setEnabled(writable && !edit->MissingRemotePictures().isEmpty());
    const QTextCursor cursor = has ? edit->textCursor() : QTextCursor();
    const bool inTable = has && cursor.currentTable();
    for (QAction* a : FTableActions)
        a->setEnabled(writable && inTable);
    // Overrides the loop above: selecting a table works in a read-only editor too.
    Action(QStringLiteral("actTableSelectTable"))->setEnabled(inTable);
    Action(QStringLiteral("actTableMergeCells"))->setEnabled(writable && RvCanMergeCells(cursor));
    Action(QStringLiteral("actTableSplitCells"))->setEnabled(writable && RvCanSplitCell(cursor));
    // Item properties need the caret in a table or on a picture.
    Action(QStringLiteral("actItemProperties"))->setEnabled(writable && (inTable || RvPictureAt(cursor)));
    Action(QStringLiteral("actShowSpecialChars"))->setEnabled(has);
    Action(QStringLiteral("actShowSpecialChars"))->setChecked(FShowSpecial);
    // With no editor the border, font and alignment states keep their last values.
    if (!has)
        return;
    // RvCellBorders returns a side mask: left and top set, for example, checks only those two
    // sides. The all and none actions are not checkable, so they are left alone.
    const int sides = RvCellBorders(cursor);
    Action(QStringLiteral("actTableCellLeftBorder"))->setChecked(sides & rbsLeft);
    Action(QStringLiteral("actTableCellRightBorder"))->setChecked(sides & rbsRight);
    Action(QStringLiteral("actTableCellTopBorder"))->setChecked(sides & rbsTop);
    Action(QStringLiteral("actTableCellBottomBorder"))->setChecked(sides & rbsBottom);
    // Tool states and the font boxes follow the text at the cursor.
    const QTextCharFormat f = edit->currentCharFormat();
    Action(QStringLiteral("actBold"))->setChecked(f.fontWeight() >= QFont::Bold);
    Action(QStringLiteral("actItalic"))->setChecked(f.fontItalic());
    Action(QStringLiteral("actUnderline"))->setChecked(f.fontUnderline());
    Action(QStringLiteral("actStrikeOut"))->setChecked(f.fontStrikeOut());
    const Qt::Alignment align = edit->alignment();
    Action(QStringLiteral("actAlignCenter"))->setChecked(align & Qt::AlignHCenter);
    Action(QStringLiteral("actAlignRight"))->setChecked(align & Qt::AlignRight);
    Action(QStringLiteral("actJustify"))->setChecked(align & Qt::AlignJustify);
    Action(QStringLiteral("actAlignLeft"))->setChecked(align & Qt::AlignLeft);
    // The guard keeps these programmatic changes from being taken as user choices. The size is
    // shown rounded: 10.5 pt shows as "11".
    FUpdatingCombos = true;
    const QFont font = f.font();
    FFontBox->setCurrentFont(font);
    FillSizes(font.family());
    FSizeBox->setEditText(QString::number(qRound(font.pointSizeF())));
    FUpdatingCombos = false;
}

void TRvfEditorFrame::ActiveSheetChanged()
{
    TRichViewEdit* edit = CurEditor();
    // Work happens only when the current editor changed, so repeated calls do not stack
    // connections.
    if (edit != FWatched) {
        if (FWatched) {
            // All of the old editor's connections to this frame and its viewport filter go, so a
            // background sheet no longer drives the tools.
            disconnect(FWatched, nullptr, this, nullptr);
            FWatched->viewport()->removeEventFilter(this);
        }
        FWatched = edit;
        if (edit) {
            edit->viewport()->installEventFilter(this);
            // A custom menu request lets the frame's pop-up replace the editor's standard menu.
            edit->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(edit, &QWidget::customContextMenuRequested, this,
                    [this](const QPoint& APos) { GuardCall([&] { ShowPopupMenu(APos); }); });
            auto update = [this] { GuardCall([this] { UpdateActions(); }); };
            connect(edit, &QTextEdit::cursorPositionChanged, this, update);
            connect(edit, &QTextEdit::selectionChanged, this, update);
            connect(edit, &QTextEdit::currentCharFormatChanged, this, update);
            // The document tells these in the middle of a change, when a
            // selection cannot be read yet: the tools follow after it.
            connect(edit->document(), &QTextDocument::modificationChanged, this, update, Qt::QueuedConnection);
            connect(edit->document(), &QTextDocument::undoAvailable, this, update, Qt::QueuedConnection);
            connect(edit->document(), &QTextDocument::redoAvailable, this, update, Qt::QueuedConnection);
            // A large body is read into a document of its own: watch that one.
            connect(edit, &TRichViewEdit::DocumentReplaced, this, [this] {
                GuardCall([this] {
                    disconnect(FWatched, nullptr, this, nullptr);
                    FWatched = nullptr;
                    ActiveSheetChanged();
                });
            });
        }
    }
    // Runs on every call because the special-character option lives on the document: a new sheet
    // or a replaced document takes the frame's current setting.
    ApplySpecialChars();
    FRuler->Bind(edit);
    UpdateActions();
}

bool TRvfEditorFrame::IsShortCut(QKeyEvent* AKey)
{
    // The base frame's keys come first; this frame's actions are tried only while the editor
    // itself has focus.
    if (TEditorFrame::IsShortCut(AKey))
        return true;
    TRichViewEdit* edit = CurEditor();
    if (!edit || !edit->hasFocus())
        return false;
    // keyCombination keeps the modifiers, so Ctrl+F and F are different keys here.
    const QKeySequence key(AKey->keyCombination());
    for (QAction* a : FActions)
        if (!a->shortcut().isEmpty() && a->shortcut() == key) {
            if (a->isEnabled())
                a->trigger();
            return true;
        }
    return false;
}

void TRvfEditorFrame::AutoSaveTick()
{
    // Refreshing first makes actSave's enabled state follow the sheet's current Modified before
    // Run tests it.
    UpdateActions();
    Run("actSave");
}

// Moves the typed text to the top of the history. With items [b, a, c] and text "c", it is found
// at 2, removed and reinserted first, giving [c, b, a]; text already first changes nothing. The
// match is exact and case-sensitive, so "Foo" and "foo" are separate items, and the oldest item
// goes once the list passes MaxFindItems.
void TRvfEditorFrame::CommitFindText()
{
    const QString text = FFindBox->currentText();
    if (text.isEmpty())
        return;
    const int at = FFindBox->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at == 0)
        return;
    if (at > 0)
        FFindBox->removeItem(at);
    FFindBox->insertItem(0, text);
    if (FFindBox->count() > MaxFindItems)
        FFindBox->removeItem(FFindBox->count() - 1);
    FFindBox->setCurrentIndex(0);
}

void TRvfEditorFrame::FindNext()
{
    TRichViewEdit* edit = CurEditor();
    const QString text = FFindBox->currentText();
    if (!edit || text.isEmpty()) {
        Beep();
        return;
    }
    // The flags set last in the dialog also apply here; a null cursor means no match, which only
    // beeps.
    const QTextCursor found = RvFind(edit->textCursor(), text, FFindFlags, true);
    if (found.isNull())
        Beep();
    else
        edit->setTextCursor(found);
}

void TRvfEditorFrame::ShowFindDialog(bool AReplace)
{
    TRichViewEdit* edit = CurEditor();
    // A text typed into the find box and not yet searched joins the list.
    if (FFindBox->lineEdit()->hasFocus() && FFindBox->lineEdit()->isModified())
        CommitFindText();
    QString initial = FFindBox->currentText();
    // The selection is taken only while the editor has focus, and only when it lies on one line:
    // paragraph, newline and line separators all leave the find box's text in place.
    const QString selected = edit && edit->hasFocus() ? edit->textCursor().selectedText() : QString();
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator) && !selected.contains(u'\n') &&
        !selected.contains(QChar::LineSeparator))
        initial = selected;
    // Created on first use and kept, so its signals are connected once.
    if (!FFindDlg) {
        FFindDlg = new TRvFindDlg(this);
        connect(FFindDlg, &TRvFindDlg::FindNextClicked, this, [this] { GuardCall([this] { DialogFind(); }); });
        connect(FFindDlg, &TRvFindDlg::ReplaceClicked, this, [this] { GuardCall([this] { DialogReplace(); }); });
        connect(FFindDlg, &TRvFindDlg::ReplaceAllClicked, this,
                [this] { GuardCall([this] { DialogReplaceAll(); }); });
    }
    // Passed in combo order, most recent first.
    QStringList history;
    for (int i = 0; i < FFindBox->count(); ++i)
        history << FFindBox->itemText(i);
    FFindDlg->Present(AReplace, initial, history);
}

void TRvfEditorFrame::TakeDialogText()
{
    // The dialog's flags become the frame's, so F3 and the find box search the same way
    // afterwards.
    FFindFlags = FFindDlg->Flags();
    const QString text = FFindDlg->FindText();
    if (FFindBox->currentText() != text)
        FFindBox->setEditText(text);
    CommitFindText();
}

bool TRvfEditorFrame::DialogFind()
{
    TRichViewEdit* edit = CurEditor();
    if (!edit || !FFindDlg)
        return false;
    TakeDialogText();
    const QTextCursor found = RvFind(edit->textCursor(), FFindDlg->FindText(), FFindFlags, false);
    // No match: the search text is named in a message and the caret stays put.
    if (found.isNull()) {
        ShowInfoMls(QStringLiteral("301\\1173"), {FFindDlg->FindText()});
        return false;
    }
    edit->setTextCursor(found);
    edit->ensureCursorVisible();
    return true;
}

void TRvfEditorFrame::DialogReplace()
{
    TRichViewEdit* edit = CurEditor();
    if (!edit || !FFindDlg || edit->isReadOnly())
        return;
    QTextCursor cursor = edit->textCursor();
    // Only a selection that matches the search is replaced; otherwise this just finds the next
    // match.
    if (RvSelectionMatches(cursor, FFindDlg->FindText(), FFindDlg->Flags())) {
        // insertText leaves the cursor after the new text: replacing positions 10 to 13 with "xy"
        // leaves it at 12, and a backward search moves it back to 10.
        cursor.insertText(FFindDlg->ReplaceText());
        // Searching up goes on before the text just put in.
        if (FFindDlg->Flags() & QTextDocument::FindBackward)
            cursor.setPosition(cursor.position() - FFindDlg->ReplaceText().size());
        edit->setTextCursor(cursor);
    }
    DialogFind();
}

void TRvfEditorFrame::DialogReplaceAll()
{
    TRichViewEdit* edit = CurEditor();
    if (!edit || !FFindDlg || edit->isReadOnly())
        return;
    TakeDialogText();
    // The editor's own selection is not kept across the changes, and the
    // tool states wait for the end: half-way through one undo step the
    // document cannot answer for a selection.
    QTextCursor start = edit->textCursor();
    // Dropping the selection first means the editor keeps no selection the replacements could
    // leave stale.
    start.clearSelection();
    edit->setTextCursor(start);
    int count = 0;
    {
        // The rollback restores FBulkEdit when the block ends, also if RvReplaceAll throws;
        // UpdateActions then runs once for the whole batch.
        const QScopedValueRollback<bool> bulk(FBulkEdit, true);
        count = RvReplaceAll(edit->document(), FFindDlg->FindText(), FFindDlg->ReplaceText(), FFindFlags);
    }
    UpdateActions();
    if (count == 0)
        ShowInfoMls(QStringLiteral("301\\1173"), {FFindDlg->FindText()});
    else
        ShowInfoMls(QStringLiteral("441\\ReplaceCount"), {count});
}

namespace {

// Whether AAt lies in ASelection (for a selection of table cells, in one of
// its cells).
bool InSelection(const QTextCursor& ASelection, const QTextCursor& AAt)
{
    // A selection of table cells counts by row and column: with row 1, rows 2, col 0 and cols 2,
    // cell (2, 1) is inside and (3, 0) is not.
    if (!ASelection.hasSelection())
        return false;
    if (QTextTable* table = ASelection.currentTable(); table && ASelection.hasComplexSelection()) {
        int row = 0, rows = 0, col = 0, cols = 0;
        ASelection.selectedTableCells(&row, &rows, &col, &cols);
        const QTextTableCell cell = table->cellAt(AAt.position());
        return cell.isValid() && cell.row() >= row && cell.row() < row + rows && cell.column() >= col &&
               cell.column() < col + cols;
    }
    // A plain selection includes both its ends, so a click exactly at selectionEnd counts as
    // inside.
    return AAt.position() >= ASelection.selectionStart() && AAt.position() <= ASelection.selectionEnd();
}

} // namespace

bool TRvfEditorFrame::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // A right click outside the selection puts the caret where it points
    // first, so the pop-up menu offers what is there (a table's commands).
    if (AEvent->type() == QEvent::MouseButtonPress && FWatched && AWatched == FWatched->viewport() &&
        static_cast<QMouseEvent*>(AEvent)->button() == Qt::RightButton) {
        // The press is not consumed, so the editor's menu request still follows with the caret
        // already moved.
        const QTextCursor at = FWatched->cursorForPosition(static_cast<QMouseEvent*>(AEvent)->position().toPoint());
        if (!InSelection(FWatched->textCursor(), at))
            FWatched->setTextCursor(at);
    }
    if (AEvent->type() == QEvent::KeyPress && (AWatched == FFindBox || AWatched == FFindBox->lineEdit())) {
        const int key = static_cast<QKeyEvent*>(AEvent)->key();
        // Enter, Return and F3 in the find box commit the text to the history and search through
        // the AM_FindNext message; the key is consumed so the combo does not handle it as well.
        // Without an editor the key goes on to the base filter.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F3) && CurEditor()) {
            GuardCall([this] { CommitFindText(); });
            SendMsgToObject(this, AM_FindNext, 0, 0, true);
            return true;
        }
    }
    return TbwMsgHost<TEditorFrame>::eventFilter(AWatched, AEvent);
}

void TRvfEditorFrame::WndProc(TbwMessage& AMsg)
{
    switch (AMsg.MsgId) {
    case AM_FindNext:
        FindNext();
        break;
    case AM_DeferredPaste:
        // A deferred paste first focuses the editor and then goes through Run, so it does nothing
        // while actPaste is disabled.
        if (TRichViewEdit* edit = CurEditor()) {
            edit->setFocus();
            Run("actPaste");
        }
        break;
    case AM_UpdateRulerMargins:
        FRuler->UpdateMargins();
        break;
    default:
        DefaultHandler(AMsg);
    }
}

void TRvfEditorFrame::ExtText(const QString& AWhere)
{
    TRvfDocES* sheet = ActiveRvfSheet();
    // Needs a sheet in a document base; the privilege check runs before any text leaves the
    // editor.
    if (!sheet || !sheet->DocbaseDM())
        return;
    sheet->DocbaseDM()->CheckPriv(kpFullCtrl, true);
    // selectedText separates paragraphs with U+2029; they become newlines in the field.
    sheet->ExtTextTo(AWhere, CurEditor()->textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n'));
}

void TRvfEditorFrame::CutToNode(int AAttMode)
{
    TRvfDocES* sheet = ActiveRvfSheet();
    if (!sheet || !sheet->DocbaseDM())
        return;
    sheet->DocbaseDM()->CheckPriv(kpFullCtrl, true);
    // The selection goes to the clipboard first; the pin message goes to the main form, and the
    // paste message then reads the Node parameter that pin message carries after delivery, which
    // stays empty without a main form.
    CurEditor()->cut();
    TGenMessage pin;
    pin.Init(AM_PinEdtrSheet, {QStringLiteral("EditorSheet"), QStringLiteral("Node")},
             {VarFromObject(sheet), QVariant()});
    if (QObject* main = AppContext::MainForm())
        pin.GmToTarget(main, false);
    TGenMessage paste;
    paste.Init(AM_PasteAsNode, {QStringLiteral("RefNode"), QStringLiteral("AttMode")},
               {pin.Param(QStringLiteral("Node")), AAttMode});
    paste.GmToTarget(QStringLiteral("DocNavFrame"), true);
}

QString TRvfEditorFrame::AskFileName(bool ASave, const QString& AFilter)
{
    if (FileNameHook())
        return FileNameHook()(ASave, AFilter);
    // The filter's text code is resolved and converted to Qt's filter syntax before the dialog
    // opens.
    const QString filter = QtFileFilterOf(MlsText(AFilter));
    return ASave ? AskSaveFileName(this, QString(), QString(), filter)
                 : AskOpenFileName(this, QString(), QString(), filter);
}

void TRvfEditorFrame::OpenFile()
{
    TRvfDocES* sheet = ActiveRvfSheet();
    // The user is asked whether the current document may be replaced before a file is even chosen.
    if (!sheet || !sheet->CanReplaceCurDoc())
        return;
    const QString file = AskFileName(false, QStringLiteral("301\\1159"));
    if (file.isEmpty())
        return;
    QFile f(file);
    QByteArray bytes;
    if (f.open(QIODevice::ReadOnly))
        bytes = f.readAll();
    // The document is touched only once the whole file is in hand.
    WarnAndAbortMls(f.isOpen() && f.error() == QFileDevice::NoError, QStringLiteral("403\\FileNotExists"), {file});
    TRvDocument* doc = sheet->Document();
    const QString ext = QFileInfo(file).suffix().toLower();
    // Files of other programs: the charset they declare or their bytes tell.
    if (HasRvContainerMagic(bytes)) {
        doc->LoadContainer(bytes);
    } else if (bytes.startsWith("{\\rtf")) {
        QString error;
        // A partial RTF read is only logged; the document keeps what was read and is still marked
        // modified and named below.
        if (!doc->LoadRtf(bytes, &error))
            if (TbwLogger* log = logger())
                log->Warning("RTF file read in part: %s", {file + QStringLiteral(" (") + error + u')'});
    } else if (ext == u"html" || ext == u"htm") {
        doc->LoadHtml(DecodeHtml(bytes));
    } else {
        doc->Reset();
        QTextCursor(doc).insertText(DecodeText(bytes));
    }
    // Marking the document modified enables actSave; the file name is kept for the next save,
    // which writes it as FC_ORIGNAME.
    doc->setModified(true);
    sheet->SetOrigFileName(file);
}

void TRvfEditorFrame::ExportFile()
{
    TRvfDocES* sheet = ActiveRvfSheet();
    if (!sheet)
        return;
    const QString file = AskFileName(true, QStringLiteral("301\\1154"));
    if (file.isEmpty())
        return;
    // Export follows the extension: html or htm gives HTML, txt gives plain text, both UTF-8; any
    // other name, one without an extension included, gets the document's own bytes.
    const QString ext = QFileInfo(file).suffix().toLower();
    QByteArray bytes;
    if (ext == u"html" || ext == u"htm")
        bytes = sheet->Document()->toHtml().toUtf8();
    else if (ext == u"txt")
        bytes = TRvDocument::PlainTextOf(*sheet->Document()).toUtf8();
    else
        bytes = sheet->Document()->ToBytes();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a short
    // write leaves an existing file as it was.
    QSaveFile out(file);
    const bool ok = out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
    WarnAndAbortMls(ok, QStringLiteral("301\\1158"), {file + QStringLiteral(" (") + out.errorString() + u')'});
}

void TRvfEditorFrame::PaintDocument(QPrinter& APrinter)
{
    TRvfDocES* sheet = ActiveRvfSheet();
    if (!sheet)
        return;
    // A copy lays out on the printer's page without touching the editor; it
    // asks the document for pictures not yet decoded.
    std::unique_ptr<QTextDocument> copy(sheet->Document()->clone(sheet->Document()));
    copy->documentLayout()->setPaintDevice(&APrinter);
    const QRectF page = APrinter.pageRect(QPrinter::DevicePixel);
    // The header band in device pixels: at 600 dpi, 600 * 10 / 25.4 gives about 236 px.
    const qreal header = APrinter.resolution() * 10 / 25.4; // 10 mm above the text
    copy->setPageSize(QSizeF(page.width(), page.height() - header));
    QPainter painter(&APrinter);
    // Counted after setPageSize, so the pages follow the printer's page less the header band.
    const int pages = copy->pageCount();
    for (int i = 0; i < pages; ++i) {
        ShowStatus(bwFormat(MlsText(QStringLiteral("441\\PrintingPage")), {i + 1, pages}));
        if (i > 0)
            APrinter.newPage();
        // The header: "- page -", centred.
        const QString title = QStringLiteral("- %1 -").arg(i + 1);
        painter.drawText(QRectF(0, 0, page.width(), header), Qt::AlignHCenter | Qt::AlignVCenter, title);
        painter.save();
        // Page i shows the copy's content from i * h to (i + 1) * h, where h is the page height
        // less the header band. With h = 1000, page 2 (i = 1) shifts content y 1000 to 2000 up to
        // start just below the header.
        painter.translate(0, header - i * (page.height() - header));
        copy->drawContents(&painter, QRectF(0, i * (page.height() - header), page.width(), page.height() - header));
        painter.restore();
    }
    ShowStatus(QString());
}

void TRvfEditorFrame::FillSizes(const QString& AFamily)
{
    // Kept as is when the family did not change and the list is filled, so UpdateActions can call
    // this on every caret move.
    if (AFamily == FSizesFamily && FSizeBox->count() > 0)
        return;
    FSizesFamily = AFamily;
    // A bitmap font comes in its own sizes; a scalable one in the usual list.
    QList<int> sizes = QFontDatabase::pointSizes(AFamily);
    if (sizes.isEmpty())
        sizes = QFontDatabase::standardSizes();
    // Typed text survives the refill, since clear() would otherwise replace what the box shows.
    const QString text = FSizeBox->currentText();
    FSizeBox->clear();
    for (int size : sizes)
        FSizeBox->addItem(QString::number(size));
    FSizeBox->setEditText(text);
}

void TRvfEditorFrame::ShowStatus(const QString& AText)
{
    // The main window shows status tips in its status bar.
    QStatusTipEvent tip(AText);
    QCoreApplication::sendEvent(window(), &tip);
}

void TRvfEditorFrame::Print(bool APreview)
{
    if (!ActiveRvfSheet())
        return;
    QPrinter printer(QPrinter::HighResolution);
    // Every print uses A4 with 20 mm margins on each side, whatever the printer last had.
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    printer.setCreator(MlsText(QStringLiteral("403\\AppTitle")));
    if (APreview) {
        QPrintPreviewDialog dialog(&printer, this);
        // The preview asks for painting whenever it redraws, and each request lays out a fresh
        // copy through PaintDocument.
        connect(&dialog, &QPrintPreviewDialog::paintRequested, this,
                [this](QPrinter* APrinter) { GuardCall([&] { PaintDocument(*APrinter); }); });
        dialog.exec();
        return;
    }
    QPrintDialog dialog(&printer, this);
    // Printing happens only if the dialog is accepted.
    if (dialog.exec() == QDialog::Accepted)
        PaintDocument(printer);
}

void TRvfEditorFrame::BuildTableActions()
{
    // Reads the current editor's cursor when an action fires; all these actions are in
    // FTableActions, which UpdateActions enables only for a writable editor with the caret in a
    // table.
    auto cursor = [this] { return CurEditor()->textCursor(); };
    const struct {
        const char* Name;
        const char* Caption;
        const char* Hint;
        std::function<void(const QTextCursor&)> Work;
    } rowCol[] = {
        {"actTableInsertRowsAbove", "301\\0143", "301\\0200", [](const QTextCursor& c) { RvInsertRows(c, true); }},
        {"actTableInsertRowsBelow", "301\\0144", "301\\0201", [](const QTextCursor& c) { RvInsertRows(c, false); }},
        {"actTableInsertColLeft", "301\\0145", "301\\0202", [](const QTextCursor& c) { RvInsertColumns(c, true); }},
        {"actTableInsertColRight", "301\\0146", "301\\0203", [](const QTextCursor& c) { RvInsertColumns(c, false); }},
        {"actTableDeleteRows", "301\\0147", "301\\0204", RvDeleteRows},
        {"actTableDeleteCols", "301\\0148", "301\\0205", RvDeleteColumns},
        {"actTableDeleteTable", "301\\0149", "301\\0206", RvDeleteTable},
        {"actTableMergeCells", "301\\0150", "301\\0207", RvMergeCells},
        {"actTableSplitCells", "301\\0151", "301\\0208", RvSplitCell},
    };
    for (const auto& a : rowCol) {
        // Copied by value, because the lambda outlives the local rowCol array.
        const auto work = a.Work;
        FTableActions << Add(
            a.Name, a.Caption, QKeySequence(), [cursor, work] { work(cursor()); }, false, a.Hint);
    }
    // Alt+Clear: the key of the keypad's 5 without Num Lock.
    FTableActions << Add(
        "actTableSelectTable", "301\\0152", QKeySequence(Qt::ALT | Qt::Key_Clear),
        [this] {
            QTextCursor c = CurEditor()->textCursor();
            // The selection changes only when RvSelectTable reports that it selected a table.
            if (RvSelectTable(c))
                CurEditor()->setTextCursor(c);
        },
        false, "301\\0209");
    const struct {
        const char* Name;
        const char* Caption;
        const char* Hint;
        int Sides;
    } borders[] = {{"actTableCellLeftBorder", "301\\0153", "301\\0210", rbsLeft},
                   {"actTableCellRightBorder", "301\\0154", "301\\0211", rbsRight},
                   {"actTableCellTopBorder", "301\\0155", "301\\0212", rbsTop},
                   {"actTableCellBottomBorder", "301\\0156", "301\\0213", rbsBottom},
                   {"actTableCellAllBorders", "301\\0157", "301\\0214", rbsAll},
                   {"actTableCellNoBorders", "301\\0270", "301\\0215", -rbsAll}};
    for (const auto& b : borders) {
        const int sides = b.Sides;
        // One side toggles; all and none set every side.
        const bool toggle = sides > 0 && sides != rbsAll;
        const QString name = QLatin1String(b.Name);
        FTableActions << Add(
            b.Name, b.Caption, QKeySequence(),
            [this, cursor, sides, toggle, name] {
                const bool on = toggle ? Action(name)->isChecked() : sides > 0;
                RvSetCellBorders(cursor(), qAbs(sides), on);
            },
            toggle, b.Hint);
    }
}

void TRvfEditorFrame::BuildObjectActions()
{
    Add(
        "actItemProperties", "301\\0271", QKeySequence(Qt::ALT | Qt::Key_Return), [this] { EditItemProperties(); },
        false, "301\\0216");
    Add(
        "actParaColor", "301\\0272", QKeySequence(),
        [this] {
            const QColor c = AskColor(CurEditor()->textCursor().blockFormat().background().color());
            if (c.isValid())
                RvSetParagraphColor(CurEditor()->textCursor(), c);
        },
        false, "301\\0217");
    Add(
        "actShowSpecialChars", "301\\0273", QKeySequence(),
        [this] {
            // The setting belongs to the frame, not the sheet; ActiveSheetChanged reapplies it to
            // each editor that becomes current.
            FShowSpecial = Action(QStringLiteral("actShowSpecialChars"))->isChecked();
            ApplySpecialChars();
        },
        true, "301\\0218");
    // Both font dialogs share one caption; each gets its own ending.
    QAction* fonts = Add(
        "actFonts", "301\\0162", QKeySequence(),
        [this] {
            bool ok = false;
            const QFont font = QFontDialog::getFont(&ok, CurEditor()->currentCharFormat().font(), this);
            if (!ok)
                return;
            // Only these attributes are copied, and MergeFormat then merges just those that differ
            // from the cursor's format.
            MergeFormat([&font](QTextCharFormat& f) {
                f.setFontFamilies({font.family()});
                f.setFontPointSize(font.pointSizeF());
                f.setFontWeight(font.weight());
                f.setFontItalic(font.italic());
                f.setFontUnderline(font.underline());
                f.setFontStrikeOut(font.strikeOut());
            });
        },
        false, "301\\0219");
    fonts->setText(fonts->text() + u' ' + MlsText(QStringLiteral("301\\1113")));
    QAction* fontEx = Add(
        "actFontEx", "301\\0162", QKeySequence(),
        [this] {
            // The dialog edits a copy of the typing format; only when it accepts is the whole
            // edited format merged.
            QTextCharFormat f = CurEditor()->currentCharFormat();
            if (TRvFontExDlg::Edit(this, f))
                CurEditor()->mergeCurrentCharFormat(f);
        },
        false, "301\\0220");
    fontEx->setText(fontEx->text() + u' ' + TextWithoutAccel(QStringLiteral("301\\0034")));
    Add(
        "actPasteSpecial", "301\\0163", QKeySequence(), [this] { PasteSpecial(); }, false, "301\\0221");
}

QColor TRvfEditorFrame::AskColor(const QColor& AInitial)
{
    // An invalid starting colour opens the dialog on white; cancel returns an invalid colour,
    // which every caller tests.
    FColorDialog->setCurrentColor(AInitial.isValid() ? AInitial : QColor(Qt::white));
    return FColorDialog->exec() == QDialog::Accepted ? FColorDialog->selectedColor() : QColor();
}

void TRvfEditorFrame::ApplySpecialChars()
{
    TRichViewEdit* edit = CurEditor();
    if (!edit)
        return;
    QTextOption option = edit->document()->defaultTextOption();
    const QTextOption::Flags shown = QTextOption::ShowTabsAndSpaces | QTextOption::ShowLineAndParagraphSeparators;
    // Only the tab, space and separator markers are set or cleared; the option's other flags stay
    // as they were.
    option.setFlags(FShowSpecial ? option.flags() | shown : option.flags() & ~shown);
    edit->document()->setDefaultTextOption(option);
}

void TRvfEditorFrame::EditItemProperties()
{
    TRichViewEdit* edit = CurEditor();
    const QTextCursor cursor = edit->textCursor();
    // A picture at the caret wins over the table around it; with neither there, the frame only
    // beeps.
    if (std::optional<QTextCursor> picture = RvPictureAt(cursor)) {
        QTextImageFormat f = picture->charFormat().toImageFormat();
        if (TRvItemPropsDlg::EditPicture(this, f))
            picture->setCharFormat(f);
    } else if (QTextTable* table = cursor.currentTable()) {
        QTextTableFormat f = table->format();
        if (TRvItemPropsDlg::EditTable(this, f))
            table->setFormat(f);
    } else {
        Beep();
    }
}

void TRvfEditorFrame::PasteSpecial()
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime)
        return;
    const QString ours = QString::fromLatin1(RvContainerMimeType);
    // The forms the clipboard offers, richest first.
    QList<std::pair<QString, std::function<void(QMimeData&)>>> forms;
    if (mime->hasFormat(ours))
        forms.append({QStringLiteral("301\\0190"), [&](QMimeData& m) { m.setData(ours, mime->data(ours)); }});
    if (mime->hasHtml())
        forms.append({QStringLiteral("301\\0191"), [&](QMimeData& m) { m.setHtml(mime->html()); }});
    if (mime->hasImage())
        forms.append({QStringLiteral("301\\0192"), [&](QMimeData& m) { m.setImageData(mime->imageData()); }});
    if (mime->hasText())
        forms.append({QStringLiteral("301\\0193"), [&](QMimeData& m) { m.setText(mime->text()); }});
    if (forms.isEmpty()) {
        Beep();
        return;
    }
    QStringList items;
    for (const auto& f : forms)
        items << MlsText(f.first);
    const std::optional<int> at =
        AskItemMls(this, QStringLiteral("301\\0188"), QStringLiteral("301\\0189"), items);
    if (!at)
        return;
    // A fresh object holding only the chosen form, so the editor cannot pick a richer form the
    // clipboard also offers: with HTML and text on it, choosing text inserts unformatted text.
    QMimeData only;
    forms[*at].second(only);
    CurEditor()->InsertMimeData(&only);
}

void TRvfEditorFrame::ShowPopupMenu(const QPoint& APos)
{
    TRichViewEdit* edit = CurEditor();
    if (!edit)
        return;
    // States are refreshed first, because a right click may just have moved the caret into or out
    // of a table.
    UpdateActions();
    // clear() does not delete submenus made by addMenu, so they are deleted here to keep them from
    // piling up on every opening.
    qDeleteAll(FPopup->findChildren<QMenu*>(Qt::FindDirectChildrenOnly));
    FPopup->clear();
    // An empty name in the list adds a separator.
    auto add = [this](QMenu* AMenu, const QStringList& ANames) {
        for (const QString& n : ANames)
            if (n.isEmpty())
                AMenu->addSeparator();
            else
                AMenu->addAction(Action(n));
    };
    add(FPopup, {"actCut", "actCopy", "actPaste", "actPasteAsText", "actPasteSpecial", "", "actSelectAll", "",
                 "actFonts", "actFontEx", "actParaColor", "", "actInsertHyperlink", "actItemProperties"});
    QMenu* table = nullptr;
    // The table submenu appears only with the caret in a table.
    if (edit->textCursor().currentTable()) {
        table = FPopup->addMenu(TextWithoutAccel(QStringLiteral("301\\0130")));
        table->setObjectName(QStringLiteral("mnuTable"));
        table->addActions(FTableActions);
    }
    FPopup->addSeparator();
    QMenu* ext = FPopup->addMenu(MlsText(QStringLiteral("407\\ExtTextAs")));
    ext->setObjectName(QStringLiteral("mnuExtTextAs"));
    ext->addActions(FExtTextActions);
    QMenu* cut = FPopup->addMenu(MlsText(QStringLiteral("407\\CutContentAs")));
    cut->setObjectName(QStringLiteral("mnuCutContentAs"));
    cut->addActions(FCutActions);
    // Skips the table submenu when it was not made; shortcuts are hidden in every part of the
    // menu.
    for (QMenu* m : {FPopup, table, ext, cut})
        for (QAction* a : m ? m->actions() : QList<QAction*>())
            a->setShortcutVisibleInContextMenu(false);
    // popup() does not block: the menu opens at the click's global position and the function
    // returns.
    FPopup->popup(edit->viewport()->mapToGlobal(APos));
}
