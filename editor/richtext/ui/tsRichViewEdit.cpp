/*
 * Implements the rich-text editor control's clipboard, picture, link and table-Tab handling. A
 * copy puts the selection into a standalone TRvDocument, together with the bytes of the pictures
 * it uses, and adds HTML and plain text. A paste tries our container, then RTF, HTML, an image and
 * finally QTextEdit's own handling. Each rich path loads a temporary TRvDocument, which InsertPart
 * merges in after renaming its pictures by their bytes. Typed addresses become links in
 * keyPressEvent before the base class inserts the closing key, and remote pictures named without
 * bytes are fetched only when asked, through a function the caller supplies.
 */
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/tsRvEditOps.h"

#include <QBuffer>
#include <algorithm>
#include <QDesktopServices>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

#include "common/base/bwExc.h"
#include "common/doc/bwRvContainer.h"
#include "editor/richtext/tsRvDocument.h"

// The control owns FDoc as its child and shows it through setDocument. Tab is kept in the editor
// rather than moving focus, so keyPressEvent can walk table cells.
TRichViewEdit::TRichViewEdit(QWidget* AParent) : QTextEdit(AParent), FDoc(new TRvDocument(this))
{
    setDocument(FDoc);
    setAcceptRichText(true);
    setTabChangesFocus(false);
}

void TRichViewEdit::AdoptDocument(TRvDocument* ADoc)
{
    // The settings are copied before setDocument, so the new document is laid out with them. The
    // old document is deleted only after DocumentReplaced, so it still exists while the signal's
    // receivers handle it.
    TRvDocument* old = FDoc;
    ADoc->setParent(this);
    ADoc->setDefaultTextOption(old->defaultTextOption());
    ADoc->setDocumentMargin(old->documentMargin());
    ADoc->setIndentWidth(old->indentWidth());
    ADoc->setUseDesignMetrics(old->useDesignMetrics());
    ADoc->setDefaultStyleSheet(old->defaultStyleSheet());
    ADoc->setDefaultCursorMoveStyle(old->defaultCursorMoveStyle());
    ADoc->setMaximumBlockCount(old->maximumBlockCount());
    ADoc->setUndoRedoEnabled(old->isUndoRedoEnabled());
    FDoc = ADoc;
    setDocument(ADoc);
    emit DocumentReplaced();
    delete old;
}

bool TRichViewEdit::InsertPicture(const QByteArray& AData)
{
    // AddPicture answers the name under which the document keeps the bytes, and empty when they
    // cannot be read; the image format refers to the picture only by that name.
    const QString name = FDoc->AddPicture(AData);
    if (name.isEmpty())
        return false;
    QTextImageFormat image;
    image.setName(name);
    textCursor().insertImage(image);
    return true;
}

QMimeData* TRichViewEdit::createMimeDataFromSelection() const
{
    const QTextDocumentFragment fragment = textCursor().selection();
    auto* mime = new QMimeData;
    // The selection goes into a separate document so it can be serialized alone. That document has
    // picture names but no bytes, so the bytes of each used name are copied from FDoc under the
    // same name; names FDoc has no bytes for stay bare.
    TRvDocument part;
    part.setDefaultFont(FDoc->defaultFont());
    QTextCursor(&part).insertFragment(fragment);
    for (const QString& name : part.UsedPictures()) {
        const QByteArray bytes = FDoc->PictureBytes(name);
        if (!bytes.isEmpty())
            part.AddPictureAs(name, bytes);
    }
    // The formats run from richest to plainest, and a paste into this editor reads the container
    // first.
    mime->setData(QString::fromLatin1(RvContainerMimeType), part.ToBytes());
    mime->setHtml(fragment.toHtml());
    mime->setText(fragment.toPlainText());
    return mime;
}

namespace {
// The names other programs give RTF on the clipboard.
const char* const RtfMimeTypes[] = {"text/rtf", "application/rtf", "text/richtext"};
}  // namespace

bool TRichViewEdit::canInsertFromMimeData(const QMimeData* ASource) const
{
    // RTF is accepted even where Qt alone could not read it, because insertFromMimeData passes it
    // to the document's own reader.
    for (const char* rtf : RtfMimeTypes)
        if (ASource->hasFormat(QString::fromLatin1(rtf)))
            return true;
    return ASource->hasFormat(QString::fromLatin1(RvContainerMimeType)) || QTextEdit::canInsertFromMimeData(ASource);
}

bool TRichViewEdit::InsertContainer(const QByteArray& ABytes)
{
    // A container that cannot be parsed answers false, so insertFromMimeData goes on to RTF, HTML
    // and the rest.
    TRvContainer container;
    try {
        container = RvContainerFromBytes(ABytes);
    } catch (const ERvContainerError&) {
        return false; // another program's damaged data: fall back to its HTML
    }
    TRvDocument part;
    part.LoadContainer(container);
    InsertPart(part);
    return true;
}

void TRichViewEdit::InsertPart(TRvDocument& APart)
{
    // Names from elsewhere may clash with ours: each picture takes the name
    // its bytes give in this document.
    QList<QPair<QString, QString>> renames;
    // An empty name from AddPicture means this document cannot read the bytes; they are still
    // stored under their old name so they are not lost.
    for (const QString& from : APart.UsedPictures()) {
        const QByteArray bytes = APart.PictureBytes(from);
        if (bytes.isEmpty())
            continue;
        const QString name = FDoc->AddPicture(bytes);
        if (name.isEmpty())
            FDoc->AddPictureAs(from, bytes);
        else if (name != from)
            renames.append({from, name});
    }
    // Renames are applied to APart before its fragment is taken, so the inserted text already
    // refers to this document's names.
    for (const auto& r : renames)
        RenamePicture(APart, r.first, r.second);
    textCursor().insertFragment(QTextDocumentFragment(&APart));
    ensureCursorVisible();
}

void TRichViewEdit::InsertRtf(const QByteArray& ARtf)
{
    TRvDocument part;
    part.LoadRtf(ARtf);  // a damaged document still gives what it holds
    InsertPart(part);
}

void TRichViewEdit::insertFromMimeData(const QMimeData* ASource)
{
    if (isReadOnly())
        return;
    // Each step returns once it has inserted something; a step that fails falls through to the
    // next one.
    const QString ours = QString::fromLatin1(RvContainerMimeType);
    if (ASource->hasFormat(ours) && InsertContainer(ASource->data(ours)))
        return;
    for (const char* rtf : RtfMimeTypes) {
        const QByteArray bytes = ASource->data(QString::fromLatin1(rtf));
        // An entry counts as RTF only when it starts with the RTF header, so an empty or
        // mislabelled entry is passed over.
        if (bytes.startsWith("{\\rtf")) {
            InsertRtf(bytes);
            return;
        }
    }
    if (ASource->hasHtml()) {
        TRvDocument part;
        part.LoadHtml(ASource->html());
        InsertPart(part);
        return;
    }
    if (!ASource->hasHtml() && ASource->hasImage()) {
        // Kept as PNG bytes, so the picture survives saving.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        qvariant_cast<QImage>(ASource->imageData()).save(&buffer, "PNG");
        // An image whose PNG bytes the document cannot read falls through to Qt's own handling.
        if (InsertPicture(png))
            return;
    }
    // Plain text (and whatever else Qt reads); pictures named there are not
    // loaded (the document answers no resource it was not given).
    QTextEdit::insertFromMimeData(ASource);
}

bool TRichViewEdit::OpenLink(const QUrl& AUrl)
{
    if (!AUrl.isValid() || AUrl.isEmpty())
        return false;
    // The scheme is compared in lower case. Any scheme other than http, https and mailto is opened
    // only after a yes to a question that shows the whole URL.
    const QString scheme = AUrl.scheme().toLower();
    const bool plain = scheme == u"http" || scheme == u"https" || scheme == u"mailto";
    if (!plain && !AskYesNoMls(QStringLiteral("301\\1150"), {AUrl.toString()}))
        return false;
    return QDesktopServices::openUrl(AUrl);
}

void TRichViewEdit::mouseReleaseEvent(QMouseEvent* AEvent)
{
    // The anchor and the selection state are read before the base handler runs, since a release
    // can change the selection. A drag that ends with a selection does not count as a click.
    const QString anchor = anchorAt(AEvent->position().toPoint());
    const bool click = AEvent->button() == Qt::LeftButton && !textCursor().hasSelection();
    QTextEdit::mouseReleaseEvent(AEvent);
    if (click && !anchor.isEmpty())
        GuardCall([&] { OpenLink(QUrl(anchor)); });
}

namespace {

bool IsMissingRemote(const TRvDocument& ADoc, const QString& AName)
{
    // True for an http or https name whose bytes the document does not hold.
    const QString scheme = QUrl(AName).scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && ADoc.PictureBytes(AName).isEmpty();
}

} // namespace

QStringList TRichViewEdit::MissingRemotePictures() const
{
    // The frame asks after every key. The formats a document holds are few
    // beside its text, and a picture no format names is not in the text:
    // the walk over the whole text, long in a large document, is taken only
    // when a format names a missing remote picture.
    const QList<QTextFormat> formats = FDoc->allFormats();
    if (std::none_of(formats.cbegin(), formats.cend(), [this](const QTextFormat& AFormat) {
            return AFormat.isImageFormat() && IsMissingRemote(*FDoc, AFormat.toImageFormat().name());
        }))
        return {};
    QStringList names;
    for (const QString& name : FDoc->UsedPictures())
        if (IsMissingRemote(*FDoc, name))
            names << name;
    return names;
}

int TRichViewEdit::DownloadPictures(const std::function<QByteArray(const QUrl&)>& AFetch)
{
    int arrived = 0;
    // Each missing name is fetched in turn. An empty answer, an answer over MaxDownloadBytes, or
    // bytes the document cannot read are skipped and keep their remote name, so a later call tries
    // them again.
    for (const QString& name : MissingRemotePictures()) {
        const QByteArray bytes = AFetch(QUrl(name));
        if (bytes.isEmpty() || bytes.size() > MaxDownloadBytes)
            continue;
        const QString local = FDoc->AddPicture(bytes);
        if (local.isEmpty())
            continue;
        RenamePicture(*FDoc, name, local);
        ++arrived;
    }
    return arrived;
}

QString TRichViewEdit::UrlOfWord(const QString& AWord)
{
    static const QRegularExpression url(
        QStringLiteral(R"(^(?:(?:https?|ftp)://[^\s/?#]+\S*|mailto:[^\s@]+@\S+|www\.[^\s.]+\.\S+)$)"),
        QRegularExpression::CaseInsensitiveOption);
    if (!url.match(AWord).hasMatch())
        return QString();
    return AWord.startsWith(QStringLiteral("www."), Qt::CaseInsensitive) ? QStringLiteral("http://") + AWord : AWord;
}

void TRichViewEdit::CloseTypedLink()
{
    // This runs before the closing key is inserted. The word just before the cursor becomes a
    // link, and the typing format loses its link properties, so the key and what follows are
    // plain.
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return;
    const QTextBlock block = cursor.block();
    const QString before = block.text().left(cursor.positionInBlock());
    qsizetype start = before.size();
    while (start > 0 && !before[start - 1].isSpace() && before[start - 1] != QChar::ObjectReplacementCharacter)
        --start;
    QString word = before.mid(start);
    // A full stop or a closing bracket after an address ends the sentence.
    while (!word.isEmpty() && QStringLiteral(".)!?'\"").contains(word.back()))
        word.chop(1);
    const QString target = UrlOfWord(word);
    if (!target.isEmpty()) {
        QTextCursor link(document());
        link.setPosition(block.position() + start);
        link.setPosition(block.position() + start + word.size(), QTextCursor::KeepAnchor);
        // Text that already carries a link keeps its own target.
        if (!link.charFormat().isAnchor()) {
            QTextCharFormat f;
            f.setAnchor(true);
            f.setAnchorHref(target);
            f.setForeground(palette().link());
            f.setFontUnderline(true);
            link.mergeCharFormat(f);
        }
    }
    // The format is cleared whether or not a link was just made, so typing right after an existing
    // link does not extend it.
    QTextCharFormat next = currentCharFormat();
    if (next.isAnchor() || next.hasProperty(QTextFormat::AnchorHref)) {
        next.setAnchor(false);
        next.clearProperty(QTextFormat::AnchorHref);
        next.clearForeground();
        next.setFontUnderline(false);
        setCurrentCharFormat(next);
    }
}

void TRichViewEdit::keyPressEvent(QKeyEvent* AEvent)
{
    const int key = AEvent->key();
    // In a table Tab and Shift+Tab walk the cells instead of typing a tab.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !isReadOnly() &&
        !(AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        QTextCursor cursor = textCursor();
        const bool next = key == Qt::Key_Tab && !(AEvent->modifiers() & Qt::ShiftModifier);
        // Outside a table this falls through to normal key handling, where Tab also closes a typed
        // word.
        if (RvMoveToCell(cursor, next)) {
            setTextCursor(cursor);
            return;
        }
    }
    // A word-closing key first turns the word before it into a link. The key itself is then
    // handled by QTextEdit, so it lands after the link in plain format.
    const bool closer = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Space ||
                        key == Qt::Key_Comma || key == Qt::Key_Semicolon;
    if (closer && !isReadOnly() && !(AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        GuardCall([this] { CloseTypedLink(); });
    QTextEdit::keyPressEvent(AEvent);
}
