/*
 * Sheets read their body in 512-byte chunks through TbwBlobReader and write it through
 * SaveBodyBlob with deflate packing, and both load and save clear the document's modified flag, so
 * Modified reports only edits made since then. Read-only state lives in the editor control itself.
 * The frame checks every requested type with VerifySupports before it puts a new sheet on its page
 * stack. Every recorded call goes to the single global list, which tests clear before acting and
 * compare afterwards.
 */
#pragma once
// Test doubles of a document kind: a plain-text sheet over a QPlainTextEdit
// whose body is "VBT1\n" followed by the text, and a frame that shows a given
// set of node types. Both record what the framework asks of them.

#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStringList>
#include <ostream>

#include "common/blob/bwBlobRW.h"
#include "editor/framework/ui/tsEditorFrame.h"
#include "editor/framework/ui/tsEditorSheet.h"
#include "store/docbase/tsDocbaseDM.h"

// gtest finds this for QString values, so failure messages show the text in quotes instead of the
// object's bytes.
inline void PrintTo(const QString& AText, std::ostream* AOut)
{
    *AOut << '"' << AText.toStdString() << '"';
}

// What the doubles were asked, in order: "save:<sheet>", "dlg:<sheet>:<0|1>",
// "changed:<frame>".
inline QStringList GEditorCalls;

class TTextSheet : public TEditorSheet {
    Q_OBJECT
public:
    // LoadFromDB refuses any body that does not start with these bytes, and SaveToDB writes them
    // ahead of the text.
    static constexpr const char* Magic = "VBT1\n";

    TTextSheet(QWidget* AOwner, int ADocType) : TEditorSheet(AOwner), FDocType(ADocType), FEdit(new QPlainTextEdit)
    {
        FEdit->setObjectName(QStringLiteral("edtText"));
        // The control handed over here is what Editor() returns, as the module tests check.
        SetEditor(FEdit);
    }
    QPlainTextEdit* Edit() const { return FEdit; }
    using TEditorSheet::ExtTextTo;

    int GetDocType() override { return FDocType; }
    bool IsEmpty() override { return FEdit->document()->isEmpty(); }
    bool Modified() override { return FEdit->document()->isModified(); }
    void HandleModelessDlg(bool AToInit) override
    {
        GEditorCalls << QStringLiteral("dlg:%1:%2").arg(objectName()).arg(AToInit ? 1 : 0);
    }
    void CloseContent() override
    {
        FEdit->clear();
        TEditorSheet::CloseContent();
    }

protected:
    bool GetReadOnly() override { return FEdit->isReadOnly(); }
    void DoSetReadOnly(bool AValue) override { FEdit->setReadOnly(AValue); }
    // The editor is cleared before reading, so a body that fails to load leaves it empty. Blob id
    // 0 means a body not yet saved, which loads as empty text.
    void LoadFromDB() override
    {
        FEdit->clear();
        if (BlobId() != 0) {
            TbwBlobReader reader(DocbaseDM()->Docbase(), BlobId());
            QByteArray data;
            char buf[512];
            // Reads until Read returns zero or less, appending only the bytes it reports.
            for (qint64 n; (n = reader.Read(buf, sizeof buf)) > 0;)
                data.append(buf, n);
            if (!data.startsWith(Magic))
                throw EbwException(QStringLiteral("Not a text body"));
            // Skips the prefix by its length. For example, "VBT1\nkept" shows as "kept".
            FEdit->setPlainText(QString::fromUtf8(data.mid(int(qstrlen(Magic)))));
        }
        // Filling the control marks it modified, so the flag is reset and a freshly loaded sheet
        // does not count as changed.
        FEdit->document()->setModified(false);
    }
    void SaveToDB() override
    {
        // Recorded even without a module, so tests can see that a save was attempted.
        GEditorCalls << QStringLiteral("save:%1").arg(objectName());
        if (DocbaseDM()) {
            // For example, the text "first second" is stored as the prefix followed by its UTF-8
            // bytes.
            const QByteArray data = QByteArray(Magic) + FEdit->toPlainText().toUtf8();
            SaveBodyBlob(pkmDeflate, [&](TbwBlobWriter& AWriter) { AWriter.Write(data.constData(), data.size()); });
        }
        // Clearing the flag here is what makes Modified false after SaveContent.
        FEdit->document()->setModified(false);
    }

private:
    int FDocType;
    QPlainTextEdit* FEdit;
};

class TTestFrame : public TEditorFrame {
    Q_OBJECT
public:
    TTestFrame(QWidget* APage, QList<int> ATypes) : TEditorFrame(APage), FTypes(std::move(ATypes)) {}

    bool Supports(int ADocType) override { return FTypes.contains(ADocType); }
    TEditorSheet* NewSheet(int ADocType) override
    {
        // Throws EVerifyException for a type outside FTypes before any sheet is made, so the page
        // stack gains nothing.
        VerifySupports(ADocType, QStringLiteral(": test frame"));
        // The new sheet goes onto the frame's own page stack, which is the parent a sheet
        // requires.
        return new TTextSheet(PgcEdtrCont(), ADocType);
    }
    void ActiveSheetChanged() override { GEditorCalls << QStringLiteral("changed:%1").arg(objectName()); }

private:
    QList<int> FTypes;
};
