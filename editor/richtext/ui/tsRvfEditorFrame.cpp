#include "editor/richtext/ui/tsRvfEditorFrame.h"
#include "editor/framework/ui/tsFrameActions.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QSaveFile>
#include <QStackedWidget>
#include <QClipboard>
#include <QAbstractTextDocumentLayout>
#include <QTextTable>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/doc/bwRvContainer.h"
#include "common/base/bwMlsText.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwDelayedMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/mls/bwAction.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "store/docbase/tsDocbaseDM.h"

namespace {

TRvfEditorFrame::TFileNameHook& FileNameHook()
{
    static TRvfEditorFrame::TFileNameHook hook;
    return hook;
}

const QString TargetName = QStringLiteral("RvfEditorFrame");

// Reads one address for DownloadPictures: http and https only, at most
// MaxDownloadBytes, the main thread's events flowing meanwhile.
QByteArray FetchPicture(const QUrl& AUrl)
{
    const QString scheme = AUrl.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return QByteArray();
    QNetworkAccessManager manager;
    QNetworkRequest request(AUrl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = manager.get(request);
    QByteArray data;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        data += reply->readAll();
        if (data.size() > TRichViewEdit::MaxDownloadBytes)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ok = reply->error() == QNetworkReply::NoError && data.size() <= TRichViewEdit::MaxDownloadBytes;
    reply->deleteLater();
    return ok ? data : QByteArray();
}

} // namespace

void RegisterRvfEditorFrame()
{
    TEditorDM::RegisterFrame(efkRichText, [](QWidget* APage) { return new TRvfEditorFrame(APage); });
}

TRvfEditorFrame::TFileNameHook TRvfEditorFrame::SetFileNameHook(TFileNameHook AHook)
{
    return std::exchange(FileNameHook(), std::move(AHook));
}

TRvfEditorFrame::TRvfEditorFrame(QWidget* AParent) : TbwMsgHost<TEditorFrame>(AParent), FAutoSave(new QTimer(this))
{
    setObjectName(TargetName);
    RegisterMsgTarget(TargetName, this);
    BuildActions();
    BuildToolBars();

    FAutoSave->setObjectName(QStringLiteral("tmrAutoSave"));
    int seconds = 0;
    if (TSQLDatabase* db = AppContext::MainDB())
        seconds = TSQLDataBaseHelper::GetCfgItem(*db, QStringLiteral("USR.AutoSaveInterval"), 0).toInt();
    connect(FAutoSave, &QTimer::timeout, this, [this] { GuardCall([this] { AutoSaveTick(); }); });
    if (seconds > 0) {
        FAutoSave->setInterval(seconds * 1000);
        FAutoSave->start();
    }
    UpdateActions();
}

TRvfEditorFrame::~TRvfEditorFrame()
{
    if (GetMsgTarget(TargetName) == this)
        UnregisterMsgTarget(TargetName);
}

TEditorSheet* TRvfEditorFrame::NewSheet(int ADocType)
{
    VerifySupports(ADocType, QStringLiteral(": 目前只支持RVF"));
    return new TRvfDocES(PgcEdtrCont());
}

TRvfDocES* TRvfEditorFrame::ActiveRvfSheet() const
{
    return qobject_cast<TRvfDocES*>(ActiveSheet());
}

TRichViewEdit* TRvfEditorFrame::CurEditor() const
{
    TRvfDocES* sheet = ActiveRvfSheet();
    return sheet ? sheet->RichViewEdit1() : nullptr;
}

QAction* TRvfEditorFrame::Action(const QString& AName) const
{
    for (QAction* a : FActions)
        if (a->objectName() == AName)
            return a;
    return nullptr;
}

QAction* TRvfEditorFrame::Add(const char* AName, const char* ACaption, const QKeySequence& AKey,
                              std::function<void()> AWork, bool ACheckable)
{
    auto* action = new TbwAction(QString::fromUtf8(ACaption), QString(), this);
    action->setObjectName(QLatin1String(AName));
    action->setShortcut(AKey);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    action->setCheckable(ACheckable);
    connect(action, &QAction::triggered, this, [this, AWork] {
        GuardCall(AWork);
        UpdateActions();
    });
    addAction(action);
    FActions << action;
    return action;
}

void TRvfEditorFrame::Run(const char* AName)
{
    if (QAction* a = Action(QLatin1String(AName)); a && a->isEnabled())
        a->trigger();
}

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
    auto edit = [this] { return CurEditor(); };
    // File
    Add("actNew", "301\\0100", QKeySequence(Qt::CTRL | Qt::Key_N), [this] {
        TRvfDocES* sheet = ActiveRvfSheet();
        if (sheet && sheet->CanReplaceCurDoc()) {
            sheet->Document()->Reset();
            sheet->Document()->setModified(true);
        }
    });
    Add("actOpen", "301\\0101", QKeySequence(Qt::CTRL | Qt::Key_R), [this] { OpenFile(); });
    Add("actSave", "301\\0141", QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
        if (TRvfDocES* sheet = ActiveRvfSheet()) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            try {
                sheet->SaveContent();
            } catch (...) {
                QApplication::restoreOverrideCursor();
                throw;
            }
            QApplication::restoreOverrideCursor();
        }
    });
    Add("actExport", "301\\0142", QKeySequence(Qt::CTRL | Qt::Key_E), [this] { ExportFile(); });
    Add("actPrint", "301\\0104", QKeySequence(Qt::CTRL | Qt::Key_P), [this] { Print(false); });
    Add("actPrintPreview", "301\\0105", QKeySequence(), [this] { Print(true); });
    // Edit
    Add("actCut", "301\\0106", QKeySequence(Qt::CTRL | Qt::Key_X), [edit] { edit()->cut(); });
    Add("actCopy", "301\\0107", QKeySequence(Qt::CTRL | Qt::Key_C), [edit] { edit()->copy(); });
    Add("actPaste", "301\\0108", QKeySequence(Qt::CTRL | Qt::Key_V), [edit] { edit()->paste(); });
    Add("actPasteAsText", "301\\0109", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V),
        [edit] { edit()->insertPlainText(QApplication::clipboard()->text()); });
    Add("actSelectAll", "301\\0110", QKeySequence(Qt::CTRL | Qt::Key_A), [edit] { edit()->selectAll(); });
    Add("actUndo", "301\\0111", QKeySequence(Qt::CTRL | Qt::Key_Z), [edit] { edit()->undo(); });
    Add("actRedo", "301\\0112", QKeySequence(Qt::CTRL | Qt::Key_Y), [edit] { edit()->redo(); });
    // Font
    Add("actBold", "301\\0113", QKeySequence(Qt::CTRL | Qt::Key_B), [this] {
        MergeFormat([this](QTextCharFormat& f) {
            f.setFontWeight(Action(QStringLiteral("actBold"))->isChecked() ? QFont::Bold : QFont::Normal);
        });
    }, true);
    Add("actItalic", "301\\0114", QKeySequence(Qt::CTRL | Qt::Key_I), [this] {
        MergeFormat([this](QTextCharFormat& f) { f.setFontItalic(Action(QStringLiteral("actItalic"))->isChecked()); });
    }, true);
    Add("actUnderline", "301\\0115", QKeySequence(Qt::CTRL | Qt::Key_U), [this] {
        MergeFormat(
            [this](QTextCharFormat& f) { f.setFontUnderline(Action(QStringLiteral("actUnderline"))->isChecked()); });
    }, true);
    Add("actStrikeOut", "301\\0116", QKeySequence(), [this] {
        MergeFormat(
            [this](QTextCharFormat& f) { f.setFontStrikeOut(Action(QStringLiteral("actStrikeOut"))->isChecked()); });
    }, true);
    Add("actFontGrow", "301\\0117", QKeySequence(), [this] {
        MergeFormat([](QTextCharFormat& f) { f.setFontPointSize(qMax(1.0, f.font().pointSizeF() + 1)); });
    });
    Add("actFontShrink", "301\\0118", QKeySequence(), [this] {
        MergeFormat([](QTextCharFormat& f) { f.setFontPointSize(qMax(1.0, f.font().pointSizeF() - 1)); });
    });
    Add("actFontColor", "301\\0119", QKeySequence(), [this] {
        const QColor c = QColorDialog::getColor(CurEditor()->textColor(), this);
        if (c.isValid())
            MergeFormat([c](QTextCharFormat& f) { f.setForeground(c); });
    });
    Add("actFontBackColor", "301\\0120", QKeySequence(), [this] {
        const QColor c = QColorDialog::getColor(CurEditor()->textBackgroundColor(), this);
        if (c.isValid())
            MergeFormat([c](QTextCharFormat& f) { f.setBackground(c); });
    });
    Add("actClearTextFormat", "301\\0136", QKeySequence(Qt::CTRL | Qt::Key_Space), [edit] {
        QTextCursor c = edit()->textCursor();
        c.setCharFormat(QTextCharFormat());
        edit()->setCurrentCharFormat(QTextCharFormat());
    });
    Add("actChangeCase", "301\\0137", QKeySequence(Qt::SHIFT | Qt::Key_F3), [edit] {
        QTextCursor c = edit()->textCursor();
        if (!c.hasSelection())
            return;
        const QString text = c.selectedText();
        const int start = c.selectionStart();
        c.insertText(text == text.toUpper() ? text.toLower() : text.toUpper());
        c.setPosition(start, QTextCursor::KeepAnchor);
        edit()->setTextCursor(c);
    });
    // Paragraph
    const struct {
        const char* Name;
        const char* Caption;
        Qt::Alignment Align;
    } aligns[] = {{"actAlignLeft", "301\\0121", Qt::AlignLeft | Qt::AlignAbsolute},
                  {"actAlignCenter", "301\\0122", Qt::AlignHCenter},
                  {"actAlignRight", "301\\0123", Qt::AlignRight | Qt::AlignAbsolute},
                  {"actJustify", "301\\0124", Qt::AlignJustify}};
    for (const auto& a : aligns) {
        const Qt::Alignment align = a.Align;
        Add(a.Name, a.Caption, QKeySequence(), [edit, align] { edit()->setAlignment(align); }, true);
    }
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
    Add("actBullets", "301\\0125", QKeySequence(), [toggleList] { toggleList(QTextListFormat::ListDisc); });
    Add("actNumbering", "301\\0126", QKeySequence(), [toggleList] { toggleList(QTextListFormat::ListDecimal); });
    auto indent = [edit](int AStep) {
        QTextCursor c = edit()->textCursor();
        QTextBlockFormat bf = c.blockFormat();
        bf.setIndent(qMax(0, bf.indent() + AStep));
        c.setBlockFormat(bf);
    };
    Add("actIndentInc", "301\\0127", QKeySequence(), [indent] { indent(1); });
    Add("actIndentDec", "301\\0128", QKeySequence(), [indent] { indent(-1); });
    // Insert
    Add("actInsertPicture", "301\\0129", QKeySequence(), [this] {
        const QString file = AskFileName(false, QStringLiteral("301\\1153"));
        if (file.isEmpty())
            return;
        QFile f(file);
        const bool ok = f.open(QIODevice::ReadOnly) && CurEditor()->InsertPicture(f.readAll());
        if (!ok)
            ShowWarningMls(QStringLiteral("301\\1155"), {file});
    });
    Add("actInsertTable", "301\\0130", QKeySequence(), [edit] {
        QTextTableFormat f;
        f.setCellPadding(2);
        f.setCellSpacing(0);
        f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        edit()->textCursor().insertTable(3, 3, f);
    });
    Add("actInsertHyperlink", "301\\0131", QKeySequence(), [this] {
        TRichViewEdit* e = CurEditor();
        QTextCursor c = e->textCursor();
        bool ok = false;
        const QString target = QInputDialog::getText(this, MlsText(QStringLiteral("301\\0131")),
                                                     MlsText(QStringLiteral("301\\1156")), QLineEdit::Normal,
                                                     c.charFormat().anchorHref(), &ok)
                                   .trimmed();
        if (!ok || target.isEmpty())
            return;
        QTextCharFormat f;
        f.setAnchor(true);
        f.setAnchorHref(target);
        f.setForeground(e->palette().link());
        f.setFontUnderline(true);
        if (c.hasSelection())
            c.mergeCharFormat(f);
        else
            c.insertText(target, f);
    });
    Add("actInsertPageBreak", "301\\0132", QKeySequence(Qt::CTRL | Qt::Key_Return), [edit] {
        QTextCursor c = edit()->textCursor();
        c.insertBlock();
        QTextBlockFormat bf = c.blockFormat();
        bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        c.setBlockFormat(bf);
    });
    Add("actDownloadPictures", "301\\0140", QKeySequence(), [edit] { edit()->DownloadPictures(FetchPicture); });
    // Find
    Add("actFind", "301\\0133", QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        TRichViewEdit* e = CurEditor();
        const QString selected = e && e->hasFocus() ? e->textCursor().selectedText() : QString();
        if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator) && !selected.contains(u'\r')
            && !selected.contains(u'\n'))
            FFindBox->setEditText(selected);
        FFindBox->setFocus(Qt::ShortcutFocusReason);
        FFindBox->lineEdit()->selectAll();
    });
    Add("actFindNext", "301\\0134", QKeySequence(Qt::Key_F3), [this] { FindNext(); });
    Add("actReplace", "301\\0135", QKeySequence(Qt::CTRL | Qt::Key_H), [this] {
        TRichViewEdit* e = CurEditor();
        const QString find = FFindBox->currentText();
        if (find.isEmpty()) {
            Beep();
            return;
        }
        bool ok = false;
        const QString with = QInputDialog::getText(this, MlsText(QStringLiteral("301\\0135")),
                                                   MlsText(QStringLiteral("301\\1157")), QLineEdit::Normal, QString(), &ok);
        if (!ok)
            return;
        QTextCursor c = e->textCursor();
        if (c.selectedText() == find)
            c.insertText(with);
        FindNext();
    });
    // Copy selected text to a node field.
    for (const auto& f : ExtTextFields) {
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
        const int mode = c.AttMode;
        FCutActions << Add(c.Name, c.Caption, QKeySequence(), [this, mode] { CutToNode(mode); });
    }
}

void TRvfEditorFrame::BuildToolBars()
{
    auto* dock = new QWidget(this);
    dock->setObjectName(QStringLiteral("TBDock1"));
    auto* flow = new QVBoxLayout(dock);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setSpacing(0);
    auto bar = [&](const char* AName, const QStringList& AActions) {
        auto* tb = new QToolBar(dock);
        tb->setObjectName(QLatin1String(AName));
        tb->setToolButtonStyle(Qt::ToolButtonTextOnly);
        for (const QString& n : AActions)
            tb->addAction(Action(n));
        flow->addWidget(tb);
        return tb;
    };
    bar("barFile", {"actOpen", "actSave", "actExport", "actCut", "actCopy", "actPaste", "actPasteAsText", "actUndo",
                    "actRedo", "actInsertPicture", "actInsertTable", "actInsertHyperlink"});
    QToolBar* font = bar("barFont", {});
    FFontBox = new QFontComboBox(font);
    FFontBox->setObjectName(QStringLiteral("cmbFont"));
    FFontBox->setMaxVisibleItems(20);
    FSizeBox = new QComboBox(font);
    FSizeBox->setObjectName(QStringLiteral("cmbFontSize"));
    FSizeBox->setEditable(true);
    FSizeBox->setMaxVisibleItems(20);
    for (int size : QFontDatabase::standardSizes())
        FSizeBox->addItem(QString::number(size));
    font->addWidget(FFontBox);
    font->addWidget(FSizeBox);
    for (const char* n : {"actBold", "actItalic", "actUnderline", "actStrikeOut", "actFontGrow", "actFontShrink",
                          "actFontColor", "actFontBackColor"})
        font->addAction(Action(QLatin1String(n)));
    bar("barPara", {"actAlignLeft", "actAlignCenter", "actAlignRight", "actJustify", "actBullets", "actNumbering",
                    "actIndentInc", "actIndentDec"});
    QToolBar* search = bar("barSearch", {});
    FFindBox = new QComboBox(search);
    FFindBox->setObjectName(QStringLiteral("cbbFindText"));
    FFindBox->setEditable(true);
    FFindBox->setInsertPolicy(QComboBox::NoInsert);
    FFindBox->setMaxVisibleItems(8);
    FFindBox->setProperty("NoEnterToTab", true);
    FFindBox->installEventFilter(this);
    FFindBox->lineEdit()->installEventFilter(this);
    search->addWidget(FFindBox);
    for (const char* n : {"actFind", "actFindNext", "actReplace"})
        search->addAction(Action(QLatin1String(n)));
    bar("tbMisc", {"actPrintPreview", "actPrint"});
    FrameLayout()->insertWidget(0, dock);

    auto applyFont = [this](const QString& AFamily) {
        if (FUpdatingCombos || !CurEditor())
            return;
        if (FFontBox->findText(AFamily) < 0) {
            Beep();
            return;
        }
        MergeFormat([AFamily](QTextCharFormat& f) { f.setFontFamilies({AFamily}); });
        CurEditor()->setFocus();
    };
    connect(FFontBox, &QComboBox::textActivated, this, [applyFont](const QString& t) { GuardCall([&] { applyFont(t); }); });
    connect(FSizeBox, &QComboBox::textActivated, this, [this](const QString& AText) {
        GuardCall([&] {
            if (FUpdatingCombos || !CurEditor())
                return;
            bool ok = false;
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

void TRvfEditorFrame::UpdateActions()
{
    TRichViewEdit* edit = CurEditor();
    TRvfDocES* sheet = ActiveRvfSheet();
    const bool has = edit != nullptr;
    const bool writable = has && !edit->isReadOnly();
    const bool selection = has && edit->textCursor().hasSelection();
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
    Action(QStringLiteral("actDownloadPictures"))->setEnabled(writable && !edit->MissingRemotePictures().isEmpty());
    if (!has)
        return;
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
    FUpdatingCombos = true;
    const QFont font = f.font();
    FFontBox->setCurrentFont(font);
    FSizeBox->setEditText(QString::number(qRound(font.pointSizeF())));
    FUpdatingCombos = false;
}

void TRvfEditorFrame::ActiveSheetChanged()
{
    TRichViewEdit* edit = CurEditor();
    if (edit != FWatched) {
        if (FWatched)
            disconnect(FWatched, nullptr, this, nullptr);
        FWatched = edit;
        if (edit) {
            auto update = [this] { GuardCall([this] { UpdateActions(); }); };
            connect(edit, &QTextEdit::cursorPositionChanged, this, update);
            connect(edit, &QTextEdit::selectionChanged, this, update);
            connect(edit, &QTextEdit::currentCharFormatChanged, this, update);
            connect(edit->document(), &QTextDocument::modificationChanged, this, update);
            connect(edit->document(), &QTextDocument::undoAvailable, this, update);
            connect(edit->document(), &QTextDocument::redoAvailable, this, update);
        }
    }
    UpdateActions();
}

bool TRvfEditorFrame::IsShortCut(QKeyEvent* AKey)
{
    if (TEditorFrame::IsShortCut(AKey))
        return true;
    TRichViewEdit* edit = CurEditor();
    if (!edit || !edit->hasFocus())
        return false;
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
    UpdateActions();
    Run("actSave");
}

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
    if (!edit->find(text)) {
        // From the top once more before giving up.
        QTextCursor c = edit->textCursor();
        c.movePosition(QTextCursor::Start);
        edit->setTextCursor(c);
        if (!edit->find(text))
            Beep();
    }
}

bool TRvfEditorFrame::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AEvent->type() == QEvent::KeyPress && (AWatched == FFindBox || AWatched == FFindBox->lineEdit())) {
        const int key = static_cast<QKeyEvent*>(AEvent)->key();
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
        if (TRichViewEdit* edit = CurEditor()) {
            edit->setFocus();
            Run("actPaste");
        }
        break;
    case AM_UpdateRulerMargins:
        break; // no ruler: the margins live in the print layout
    default:
        DefaultHandler(AMsg);
    }
}

void TRvfEditorFrame::ExtText(const QString& AWhere)
{
    TRvfDocES* sheet = ActiveRvfSheet();
    if (!sheet || !sheet->DocbaseDM())
        return;
    sheet->DocbaseDM()->CheckPriv(kpFullCtrl, true);
    sheet->ExtTextTo(AWhere, CurEditor()->textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n'));
}

void TRvfEditorFrame::CutToNode(int AAttMode)
{
    TRvfDocES* sheet = ActiveRvfSheet();
    if (!sheet || !sheet->DocbaseDM())
        return;
    sheet->DocbaseDM()->CheckPriv(kpFullCtrl, true);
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
    const QString filter = MlsText(AFilter).replace(u'|', QStringLiteral(";;"));
    return ASave ? QFileDialog::getSaveFileName(this, QString(), QString(), filter)
                 : QFileDialog::getOpenFileName(this, QString(), QString(), filter);
}

void TRvfEditorFrame::OpenFile()
{
    TRvfDocES* sheet = ActiveRvfSheet();
    if (!sheet || !sheet->CanReplaceCurDoc())
        return;
    const QString file = AskFileName(false, QStringLiteral("301\\1154"));
    if (file.isEmpty())
        return;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        WarnAndAbortMls(true, QStringLiteral("403\\FileNotExists"), {file});
    const QByteArray bytes = f.readAll();
    TRvDocument* doc = sheet->Document();
    const QString ext = QFileInfo(file).suffix().toLower();
    if (HasRvContainerMagic(bytes))
        doc->LoadContainer(bytes);
    else if (ext == u"html" || ext == u"htm") {
        doc->Reset();
        doc->setHtml(QString::fromUtf8(bytes));
    } else {
        doc->Reset();
        QTextCursor(doc).insertText(QString::fromUtf8(bytes));
    }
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
    const QString ext = QFileInfo(file).suffix().toLower();
    QByteArray bytes;
    if (ext == u"html" || ext == u"htm")
        bytes = sheet->Document()->toHtml().toUtf8();
    else if (ext == u"txt")
        bytes = TRvDocument::PlainTextOf(*sheet->Document()).toUtf8();
    else
        bytes = sheet->Document()->ToBytes();
    QSaveFile out(file);
    const bool ok = out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
    WarnAndAbortMls(!ok, QStringLiteral("301\\1158"), {file});
}

void TRvfEditorFrame::PaintDocument(QPrinter& APrinter)
{
    TRvfDocES* sheet = ActiveRvfSheet();
    if (!sheet)
        return;
    // A copy lays out on the printer's page without touching the editor.
    std::unique_ptr<QTextDocument> copy(sheet->Document()->clone());
    copy->documentLayout()->setPaintDevice(&APrinter);
    const QRectF page = APrinter.pageRect(QPrinter::DevicePixel);
    const qreal header = APrinter.resolution() * 10 / 25.4; // 10 mm above the text
    copy->setPageSize(QSizeF(page.width(), page.height() - header));
    QPainter painter(&APrinter);
    const int pages = copy->pageCount();
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            APrinter.newPage();
        // The header: "- page -", centred.
        const QString title = QStringLiteral("- %1 -").arg(i + 1);
        painter.drawText(QRectF(0, 0, page.width(), header), Qt::AlignHCenter | Qt::AlignVCenter, title);
        painter.save();
        painter.translate(0, header - i * (page.height() - header));
        copy->drawContents(&painter, QRectF(0, i * (page.height() - header), page.width(), page.height() - header));
        painter.restore();
    }
}

void TRvfEditorFrame::Print(bool APreview)
{
    if (!ActiveRvfSheet())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    printer.setCreator(MlsText(QStringLiteral("403\\AppTitle")));
    if (APreview) {
        QPrintPreviewDialog dialog(&printer, this);
        connect(&dialog, &QPrintPreviewDialog::paintRequested, this,
                [this](QPrinter* APrinter) { GuardCall([&] { PaintDocument(*APrinter); }); });
        dialog.exec();
        return;
    }
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        PaintDocument(printer);
}
