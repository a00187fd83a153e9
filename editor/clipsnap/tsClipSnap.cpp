/*
 * Turns clipboard contents into snapshots held in a bounded history. Each snapshot holds up to
 * three items: plain text as raw UTF-16 bytes, one rich form (the program's own container format,
 * else the first listed RTF type, else HTML as UTF-8), and a picture as PNG. Snapshots and items
 * draw their ids from one counter, so no id repeats between them. Free helpers split clipboard
 * text into pieces, collect dropped local files, and give the first non-blank line of the
 * clipboard, cached until the clipboard changes.
 */
#include "editor/clipsnap/tsClipSnap.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <algorithm>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/doc/bwRvContainer.h"

namespace {

// The rich forms by priority, with the MIME types each may arrive under.
struct TRichForm {
    quint16 Format;
    const char* Mime;
};
// Tried in array order. The first MIME type present wins, and it is stored under its Format.
constexpr TRichForm RichForms[] = {
    {cfRtf, "text/rtf"},
    {cfRtf, "application/rtf"},
    {cfRtf, "text/richtext"},
};

// Stores the UTF-16 code units in host byte order without a terminator, so "ab" becomes 4 bytes.
// AsString reverses this.
QByteArray Utf16Bytes(const QString& AText)
{
    return QByteArray(reinterpret_cast<const char*>(AText.utf16()), AText.size() * qsizetype(sizeof(char16_t)));
}

QByteArray PictureBytes(const QMimeData& AData)
{
    const QImage image = qvariant_cast<QImage>(AData.imageData());
    Verify(!image.isNull(), QStringLiteral("The clipboard's picture cannot be read"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    Verify(image.save(&buffer, "PNG"), QStringLiteral("The clipboard's picture cannot be stored"));
    return png;
}

} // namespace

void TClipBoardDataItem::CheckFormat(quint16 AReqFmt) const
{
    Verify(Format == AReqFmt, QStringLiteral("Bad Format,Required %d, Infact: %d"), {int(AReqFmt), int(Format)});
}

QString TClipBoardDataItem::AsString() const
{
    CheckFormat(cfUnicodeText);
    // An odd byte count loses its last byte here: 5 bytes give 2 characters. One trailing NUL is
    // chopped, so data that came with a terminator reads back without it.
    qsizetype count = Bytes.size() / qsizetype(sizeof(char16_t));
    QString text(count, Qt::Uninitialized);
    std::copy_n(Bytes.constData(), count * qsizetype(sizeof(char16_t)), reinterpret_cast<char*>(text.data()));
    if (!text.isEmpty() && text.back() == QChar(u'\0'))
        text.chop(1);
    return text;
}

// The setting is read as trimmed text. Anything that is not an integer gives the default, and a
// number is bounded to 1..MaxSnapShotLimit, so "-5" gives 1.
int TClipSnapHistory::ClampMaxSnapShot(const QVariant& ASetting)
{
    bool ok = false;
    const qlonglong value = ASetting.toString().trimmed().toLongLong(&ok);
    if (!ok)
        return DefaultMaxSnapShot;
    return int(qBound(qlonglong(1), value, qlonglong(MaxSnapShotLimit)));
}

std::unique_ptr<TClipBoardDataItem> TClipSnapHistory::NewItem(quint16 AFormat, QByteArray ABytes)
{
    return std::make_unique<TClipBoardDataItem>(++FSSObjId, AFormat, std::move(ABytes));
}

TClipBoardSnapShot& TClipSnapHistory::Capture(const QMimeData* AData)
{
    auto snapshot = std::make_unique<TClipBoardSnapShot>();
    // The snapshot takes its id before its items do. For example, the snapshot gets 1, its text 2
    // and its rich form 3.
    snapshot->ID = ++FSSObjId;
    snapshot->Order = ++FOrder;
    if (AData && AData->hasText())
        snapshot->PlainText = NewItem(cfUnicodeText, Utf16Bytes(AData->text()));
    if (AData) {
        const QString ours = QString::fromLatin1(RvContainerMimeType);
        if (AData->hasFormat(ours)) {
            snapshot->RTF = NewItem(cfRichView, AData->data(ours));
        } else {
            for (const TRichForm& form : RichForms)
                if (AData->hasFormat(QLatin1String(form.Mime))) {
                    snapshot->RTF = NewItem(form.Format, AData->data(QLatin1String(form.Mime)));
                    break;
                }
            if (!snapshot->RTF && AData->hasHtml())
                snapshot->RTF = NewItem(cfHtml, AData->html().toUtf8());
        }
    }
    if (AData && AData->hasImage()) {
        try {
            // A picture that cannot be read or converted is logged. The snapshot is still kept,
            // without a picture.
            snapshot->Picture = NewItem(cfPicture, PictureBytes(*AData));
        } catch (const std::exception& e) {
            if (TbwLogger* log = logger())
                log->LogExc(e, "create_img_data_item");
        }
    }
    FItems.push_back(std::move(snapshot));
    // The limit is at least 1: the new snapshot always stays.
    while (int(FItems.size()) > FMax)
        FItems.erase(FItems.begin());
    return *FItems.back();
}

// Does nothing for a snapshot not in the history. Otherwise the snapshot is destroyed, and
// pointers to it no longer hold.
void TClipSnapHistory::Remove(const TClipBoardSnapShot* ASnapShot)
{
    const auto at = std::find_if(FItems.begin(), FItems.end(), [&](const auto& s) { return s.get() == ASnapShot; });
    if (at != FItems.end())
        FItems.erase(at);
}

// Splits on tabs, CRs and LFs and drops empty pieces, so "a\tb\r\n\r\nc" gives a, b and c. An
// embedded NUL ends the scan, like the end of the text.
QStringList SplitDataObjectText(const QString& AText)
{
    QStringList pieces;
    const qsizetype n = AText.size();
    auto at = [&](qsizetype i) { return i < n ? AText.at(i) : QChar(u'\0'); };
    qsizetype i = 0;
    while (at(i) != u'\0') {
        const qsizetype start = i;
        while (at(i) != u'\0' && at(i) != u'\t' && at(i) != u'\r' && at(i) != u'\n')
            ++i;
        if (i > start)
            pieces << AText.mid(start, i - start);
        if (at(i) == u'\t')
            ++i;
        if (at(i) == u'\r')
            ++i;
        if (at(i) == u'\n')
            ++i;
    }
    return pieces;
}

bool GetStringsFromDataObject(const QMimeData* AData, QStringList& AStrings)
{
    if (!AData || !AData->hasText())
        return false;
    AStrings << SplitDataObjectText(AData->text());
    return true;
}

// Only local-file URLs count. The result is true when one is present, even if none yields a name.
bool GetFilesFromDataObject(const QMimeData* AData, QStringList& AFiles)
{
    if (!AData || !AData->hasUrls())
        return false;
    bool any = false;
    for (const QUrl& url : AData->urls())
        if (url.isLocalFile()) {
            any = true;
            const QString name = url.toLocalFile();
            if (!name.isEmpty())
                AFiles << name;
        }
    return any;
}

QString FirstTextLine(const QString& AText, const QString& ADefault)
{
    // Only the text up to the first line that is not blank is looked at: a
    // clipboard may hold megabytes. The empty line between the CR and the LF
    // of a CR LF is blank, so it is passed like any other.
    const QStringView text(AText);
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        const QStringView line = text.mid(start, end - start).trimmed();
        if (!line.isEmpty())
            return line.toString();
        // Steps over one separator. The LF of a CR LF then starts an empty line, which is skipped
        // as blank.
        start = end + 1;
    }
    return ADefault;
}

QString GetFirstLineFromClipBoard(const QString& ADefault)
{
    // Read once per change of the clipboard: every Insert in the navigator
    // asks for it, and a large clipboard costs a transfer each time.
    static QPointer<QClipboard> watched;
    static QString firstLine;
    static bool current = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (watched != clipboard) {
        watched = clipboard;
        current = false;
        // Only the main clipboard invalidates the cache; changes to the selection or find buffer
        // do not.
        QObject::connect(clipboard, &QClipboard::changed, clipboard, [](QClipboard::Mode AMode) {
            if (AMode == QClipboard::Clipboard)
                current = false;
        });
    }
    if (!current) {
        const QMimeData* data = clipboard->mimeData();
        firstLine = FirstTextLine(data && data->hasText() ? data->text() : QString(), QString());
        current = true;
    }
    // An empty first line is cached too, so each call then gives ADefault without reading the
    // clipboard again.
    return firstLine.isEmpty() ? ADefault : firstLine;
}

bool HasRvfSupportedCF(const QMimeData* AData)
{
    if (!AData)
        return false;
    // Any text, HTML, URL or image is enough. The MIME checks below cover rich data that comes
    // without these.
    if (AData->hasHtml() || AData->hasText() || AData->hasUrls() || AData->hasImage())
        return true;
    if (AData->hasFormat(QString::fromLatin1(RvContainerMimeType)))
        return true;
    return std::any_of(std::begin(RichForms), std::end(RichForms),
                       [&](const TRichForm& f) { return AData->hasFormat(QLatin1String(f.Mime)); });
}

bool HasRvfSupportedCF()
{
    return HasRvfSupportedCF(QGuiApplication::clipboard()->mimeData());
}
