#include "common/doc/bwRichView.h"

#include <QSaveFile>
#include <QStringEncoder>
#include <QTextBlock>
#include <QTextDocument>

#include "common/base/bwExc.h"

bool RVIsEmpty(const QTextDocument& ADoc)
{
    // Tables and frames add blocks of their own, so more than one block is
    // content even when every block is blank.
    return ADoc.blockCount() <= 1 && ADoc.begin().text().isEmpty();
}

void SaveRvTextToFile(const QTextDocument& ADoc, const QString& AFileName, bool AUtf8)
{
    const QString text = ADoc.toPlainText();
    QByteArray bytes;
    if (AUtf8) {
        bytes = "\xEF\xBB\xBF" + text.toUtf8();
    } else {
        QStringEncoder enc(QStringEncoder::System);
        bytes = enc.encode(text);
    }
    QSaveFile f(AFileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw EbwException(QStringLiteral("Can't write %1: %2").arg(AFileName, f.errorString()));
}
