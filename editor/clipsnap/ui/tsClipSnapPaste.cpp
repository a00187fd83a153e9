/*
 * Turns a captured item's raw bytes back into visible content. PasteIntoRVE branches on the item's
 * format: it appends text or a picture as a new paragraph, or hands rich bytes to the editor's own
 * insert paths. PasteIntoImage decodes the bytes into a pixmap for a label.
 */
#include "editor/clipsnap/ui/tsClipSnapPaste.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextImageFormat>
#include <QUrl>

#include "common/base/bwExc.h"
#include "common/doc/bwRtf.h"
#include "common/doc/bwRvContainer.h"
#include "editor/clipsnap/tsClipSnap.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/ui/tsRichViewEdit.h"

namespace {

// A cursor at the end of the document, on a new paragraph unless the
// document is empty.
QTextCursor EndParagraph(TRichViewEdit* ARve)
{
    QTextCursor cursor(ARve->document());
    cursor.movePosition(QTextCursor::End);
    // Without this test, an empty document would start with a blank paragraph before the first
    // pasted item.
    if (!ARve->document()->isEmpty())
        cursor.insertBlock();
    return cursor;
}

} // namespace

void PasteIntoRVE(const TClipBoardDataItem& AItem, TRichViewEdit* ARve)
{
    switch (AItem.Format) {
    case cfUnicodeText:
        EndParagraph(ARve).insertText(AItem.AsString(), QTextCharFormat());
        break;
    case cfRichView: {
        // The container checks every length it holds before it reads a part.
        QMimeData data;
        // The bytes are wrapped under the container's mime type, so the editor's usual mime insert
        // path reads them.
        data.setData(QString::fromLatin1(RvContainerMimeType), AItem.Bytes);
        ARve->InsertMimeData(&data);
        break;
    }
    case cfRtf:
        ARve->InsertRtf(AItem.Bytes);
        break;
    case cfHtml: {
        QMimeData data;
        // The HTML was kept as UTF-8, so it is decoded the same way before it is handed on as
        // HTML.
        data.setHtml(QString::fromUtf8(AItem.Bytes));
        ARve->InsertMimeData(&data);
        break;
    }
    case cfPicture: {
        const QString name = ARve->Doc()->AddPicture(AItem.Bytes);
        // An empty name means the document took no picture. EndParagraph is only called below, so
        // then not even an empty paragraph is added.
        if (name.isEmpty())
            break;
        QTextImageFormat image;
        image.setName(name);
        image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        EndParagraph(ARve).insertImage(image);
        break;
    }
    default:
        RaiseUnhandledBranch(QStringLiteral("PasteIntoRVE"));
    }
}

void PasteIntoImage(const TClipBoardDataItem& AItem, QLabel* AImage)
{
    QPixmap picture;
    picture.loadFromData(AItem.Bytes);
    const QSize room = AImage->contentsRect().size();
    // Scaling only shrinks. An 800x600 picture in a 400x400 room becomes 400x300, while a 200x100
    // picture keeps its size. An empty room (a control not yet laid out) skips scaling.
    if (!picture.isNull() && (picture.width() > room.width() || picture.height() > room.height()) &&
        !room.isEmpty())
        picture = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    AImage->setAlignment(Qt::AlignCenter);
    // A null pixmap, from bytes that are no picture, leaves the label showing nothing.
    AImage->setPixmap(picture);
}
