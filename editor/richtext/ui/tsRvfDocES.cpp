#include "editor/richtext/ui/tsRvfDocES.h"

#include <QTextDocument>

#include "common/blob/bwBlobRW.h"
#include "common/doc/bwRvContainer.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "store/docbase/tsDocbaseDM.h"

QByteArray ReadBodyBytes(TSQLDatabase& ADB, qint64 ABlobId)
{
    TbwBlobReader reader(&ADB, ABlobId);
    QByteArray data;
    char buffer[64 * 1024];
    for (qint64 n; (n = reader.Read(buffer, sizeof buffer)) > 0;)
        data.append(buffer, n);
    return data;
}

void LoadRvfFromBlob(TSQLDatabase& ADB, qint64 ABlobId, TRvDocument& ADocument)
{
    ADocument.LoadContainer(ReadBodyBytes(ADB, ABlobId));
}

TRvfDocES::TRvfDocES(QWidget* AOwner) : TEditorSheet(AOwner), FEdit(new TRichViewEdit)
{
    FEdit->setObjectName(QStringLiteral("RichViewEdit1"));
    SetEditor(FEdit);
}

TRvfDocES::~TRvfDocES() = default;

TRvDocument* TRvfDocES::Document() const
{
    return FEdit->Doc();
}

bool TRvfDocES::IsEmpty()
{
    return FEdit->document()->isEmpty();
}

bool TRvfDocES::Modified()
{
    return !FEdit->isReadOnly() && FEdit->document()->isModified();
}

bool TRvfDocES::GetReadOnly()
{
    return FEdit->isReadOnly();
}

void TRvfDocES::DoSetReadOnly(bool AValue)
{
    FEdit->setReadOnly(AValue);
}

void TRvfDocES::CloseContent()
{
    FOrigFileName.clear();
    Document()->Reset();
    TEditorSheet::CloseContent();
}

void TRvfDocES::LoadFromDB()
{
    FOrigFileName.clear();
    Document()->Reset();
    if (BlobId() == 0)
        return;
    const QByteArray bytes = ReadBodyBytes(*DocbaseDM()->Docbase(), BlobId());
    if (!HasRvContainerMagic(bytes)) {
        // Another program's format: shown as far as it is text, never saved.
        if (!bytes.contains('\0'))
            FEdit->setPlainText(QString::fromUtf8(bytes));
        FEdit->document()->setModified(false);
        LockBody();
        ShowInfoMls(QStringLiteral("301\\1151"));
        return;
    }
    Document()->LoadContainer(bytes);
}

void TRvfDocES::SaveToDB()
{
    const QByteArray bytes = Document()->ToBytes();
    SaveBodyBlob(pkmDeflate, [&](TbwBlobWriter& AWriter) {
        if (!FOrigFileName.isEmpty())
            AWriter.OptField().FC_ORIGNAME = FOrigFileName;
        AWriter.Write(bytes.constData(), bytes.size());
    });
    FEdit->document()->setModified(false);
    FOrigFileName.clear();
}
