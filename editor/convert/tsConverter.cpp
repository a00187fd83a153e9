/*
 * Turns stored documents into plain text for the editor and the search. Pages, web archives and
 * text files are read on a worker thread. Rich text, pages and text files are loaded into a hidden
 * document, and stored bodies of each kind are reduced to plain text. LoadIntoBrowsor hands
 * ExtractPage to a new thread and runs a local event loop until the thread finishes, the timeout
 * fires, Stop bumps the stop generation or the cancel check answers true. Each worker shares a job
 * with this object; its result is read only after Done is seen, and the destructor cancels and
 * waits for workers still alive.
 */
#include "editor/convert/tsConverter.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringDecoder>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/doc/bwCharset.h"
#include "common/doc/bwMht.h"
#include "common/doc/bwRtf.h"
#include "common/doc/bwRvContainer.h"
#include "editor/richtext/tsRvDocument.h"

namespace {
// Converted documents show text only: no picture or style sheet they name
// is ever loaded, from disk or network. Images are answered with a blank
// one: given none, Qt's layout would open the name as a local file.
class TOfflineDocument : public QTextDocument {
public:
    explicit TOfflineDocument(QObject* AParent = nullptr) : QTextDocument(AParent)
    {
        // The provider answers with an empty value for every URL, so it supplies nothing of its
        // own.
        setResourceProvider([](const QUrl&) { return QVariant(); });
    }

protected:
    QVariant loadResource(int AType, const QUrl&) override
    {
        if (AType != QTextDocument::ImageResource)
            return QVariant();
        // A 1x1 transparent image gives layout a real image for each picture the document names,
        // so it has no reason to look further.
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
};

void warn(const char* AFmt, const QVariantList& AArgs)
{
    // With no logger installed the message is dropped silently.
    if (TbwLogger* log = logger())
        log->Warning(AFmt, AArgs);
}

void warnExc(const std::exception& AExc, const char* AFmt, const QVariantList& AArgs)
{
    if (TbwLogger* log = logger())
        log->LogExc(AExc, AFmt, AArgs);
}

QByteArray readFile(const QString& AFileName)
{
    QFile f(AFileName);
    // Failure to open throws, with the file name and Qt's error text, so callers either catch it
    // or let their own catch log it.
    if (!f.open(QIODevice::ReadOnly))
        throw EbwException(QStringLiteral("Can't open %1: %2").arg(AFileName, f.errorString()));
    return f.readAll();
}

// Text files: their byte-order mark, else the charset their bytes tell
// (Linux has no legacy code page to assume); line ends of any platform.
QString decodeTextFile(const QByteArray& ABytes)
{
    QString text = DecodeText(ABytes);
    // Windows pairs are folded before lone CRs; the other order would turn "a\r\nb" into "a\n\nb"
    // instead of "a\nb".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

bool isPageExt(const QString& AExt)
{
    // The extension is compared as given, so callers pass it lower case and without a dot.
    return AExt == QLatin1String("htm") || AExt == QLatin1String("html") || AExt == QLatin1String("hml")
           || AExt == QLatin1String("xhtml") || AExt == QLatin1String("shtml");
}

bool isArchiveExt(const QString& AExt)
{
    return AExt == QLatin1String("mht") || AExt == QLatin1String("mhtml");
}

}  // namespace

struct TConverterServices::TJob {
    std::atomic_bool Cancel{false};
    // The worker sets Done last; since it is atomic, a caller that reads Done as true also sees
    // the Ok, Text and Error written before it.
    std::atomic_bool Done{false};
    bool Ok = false;
    THtmlText Text;
    QString Error;
};

TConverterServices::TConverterServices(QObject* AParent)
    : QObject(AParent), FRvfConvert(new TRvDocument(this))
{
}

TConverterServices::~TConverterServices()
{
    // Workers only read their own copies, but they must end before the
    // program does.
    for (auto& [thread, job] : FWorkers) {
        // A thread already finished has deleted itself, which leaves the QPointer null, so only
        // live threads are waited for.
        job->Cancel = true;
        if (thread)
            thread->wait();
    }
}

bool TConverterServices::ExtractPage(const QString& AFile, const QString& AReadFrom, THtmlText& AHtmlTxt,
                                     QString* AError, const std::atomic_bool* ACancel)
{
    // The kind comes from AFile's name even when the bytes come from AReadFrom.
    const QString ext = QFileInfo(AFile).suffix().toLower();
    if (isArchiveExt(ext))
        return ExtractMhtText(readFile(AReadFrom), AHtmlTxt, AError, ACancel);
    if (isPageExt(ext))
        return ExtractHtmlTextFromBytes(readFile(AReadFrom), AHtmlTxt, QByteArray(), ACancel);
    if (IsTextFile(AFile, AReadFrom)) {
        // readFile may throw here; the worker lambda in LoadIntoBrowsor catches it and turns it
        // into Error.
        AHtmlTxt.BodyText = decodeTextFile(readFile(AReadFrom)).trimmed();
        return true;
    }
    if (AError)
        *AError = QStringLiteral("not a page, web archive or text file");
    return false;
}

bool TConverterServices::LoadIntoBrowsor(const QString& AFile, int ATimeOutMS, THtmlText& AHtmlTxt,
                                         const QString& AReadFrom)
{
    AHtmlTxt.Clear();
    Stop();  // like a browser: a new page ends the load before it
    try {
        QString file = AFile;
        // A "file:" URL is turned into a local path; any other URL scheme is refused, so nothing
        // is fetched from the network.
        if (AFile.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
            file = FileUrlToPath(AFile);
        else if (AFile.contains(QLatin1String("://")))
            throw EbwException(QStringLiteral("Only local files are read"));
        const QString source = AReadFrom.isEmpty() ? file : AReadFrom;
        if (!QFileInfo(source).isFile())
            throw EbwException(QStringLiteral("File not found"));

        auto job = std::make_shared<TJob>();
        // The job is captured by shared_ptr, so it stays alive for the worker even after this call
        // gives up waiting and returns.
        QThread* thread = QThread::create([this, job, file, source] {
            try {
                job->Ok = ExtractPage(file, source, job->Text, &job->Error, &job->Cancel);
            } catch (const std::exception& e) {
                job->Error = ExceptionMessage(e);
                job->Ok = false;
            }
            job->Done = true;
        });
        // The thread deletes itself once finished; FWorkers holds only a QPointer, which then
        // reads as null.
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // Entries whose thread has already gone are pruned before the new one is added, keeping
        // the list to live workers.
        FWorkers.removeIf([](const auto& w) { return w.first.isNull(); });
        FWorkers.append({thread, job});

        QEventLoop loop;
        connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
        QTimer timeout;
        timeout.setSingleShot(true);
        timeout.setTimerType(Qt::PreciseTimer);
        connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The generation is taken before the wait starts, so any Stop during the wait, including
        // the one a nested LoadIntoBrowsor makes from inside this event loop, is noticed on the
        // next 20 ms poll.
        const quint64 stopGen = FStopGen;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (FStopGen != stopGen || (FCancelCheck && FCancelCheck()))
                loop.quit();
        });
        ++FLoading;
        thread->start();
        // A negative timeout is treated as zero, which ends the wait at the first turn of the loop
        // unless the worker has already finished.
        timeout.start(qMax(0, ATimeOutMS));
        poll.start(20);
        // If the worker finished before the loop starts, exec is skipped.
        if (!job->Done)
            loop.exec();
        --FLoading;
        if (!job->Done) {
            // On timeout, Stop or cancel, the worker is asked to give up; it keeps running until
            // it notices, and its result is discarded.
            job->Cancel = true;
            warn("load file into browser error, AFile=%s", {AFile});
            return false;
        }
        if (!job->Ok) {
            warn("load file into browser error, AFile=%s", {AFile + QStringLiteral(" (") + job->Error + u')'});
            return false;
        }
        AHtmlTxt = job->Text;
        return true;
    } catch (const std::exception& e) {
        warnExc(e, "load file into browser error, AFile=%s", {AFile});
        return false;
    }
}

void TConverterServices::Stop()
{
    ++FStopGen;
}

bool TConverterServices::LoadIntoRichView(const QString& AFile, const QString& AReadFrom)
{
    const QString ext = QFileInfo(AFile).suffix().toLower();
    // Only a file with no extension returns before Reset. Any other unrecognised extension that is
    // not text leaves the document reset and answers false.
    if (ext.isEmpty())
        return false;
    const QString source = AReadFrom.isEmpty() ? AFile : AReadFrom;
    try {
        // The cast holds because the constructor always creates FRvfConvert as a TRvDocument.
        auto* doc = static_cast<TRvDocument*>(FRvfConvert);
        doc->Reset();
        bool ok = false;
        if (ext == QLatin1String("rvf")) {
            doc->LoadContainer(readFile(source));
            ok = true;
        } else if (ext == QLatin1String("rtf")) {
            QString error;
            ok = doc->LoadRtf(readFile(source), &error);
            if (!ok)
                warn("Load file into TRichView failed! filename= %s", {AFile + QStringLiteral(" (") + error + u')'});
        } else if (ext == QLatin1String("html") || ext == QLatin1String("htm") || ext == QLatin1String("hml")) {
            doc->LoadHtml(DecodeHtml(readFile(source)));
            ok = true;
        } else if (IsTextFile(AFile, source)) {
            LoadTextIntoRV(source);
            ok = true;
        }
        return ok;
    } catch (const std::exception& e) {
        warnExc(e, "Load file into TRichView failed! filename= %s", {AFile});
        return false;
    }
}

void TConverterServices::LoadTextIntoRV(const QString& AFileName)
{
    FRvfConvert->clear();
    // readFile throws on a file it cannot open; LoadIntoRichView catches that, direct callers
    // must.
    FRvfConvert->setPlainText(decodeTextFile(readFile(AFileName)));
}

QString TConverterServices::GeTextFrRvfStream(QIODevice& AStream)
{
    // The container carries its plain text, so no document is laid out.
    QString text = RvContainerPlainText(AStream.readAll());
    // NULs and object placeholders become blanks so the search text holds no embedded objects.
    text.replace(QChar(0), QLatin1Char(' '));
    text.replace(QChar::ObjectReplacementCharacter, QLatin1Char(' '));
    return text;
}

QString TConverterServices::GeTextFrRvfFile(const QString& ARvfFile)
{
    QFile f(ARvfFile);
    if (!f.open(QIODevice::ReadOnly))
        throw EbwException(QStringLiteral("Can't open %1: %2").arg(ARvfFile, f.errorString()));
    return GeTextFrRvfStream(f);
}

QString TConverterServices::PlainTextOf(const QTextDocument& ADoc)
{
    QString text = ADoc.toPlainText();
    text.replace(QChar(0), QLatin1Char(' '));
    text.replace(QChar::ObjectReplacementCharacter, QLatin1Char(' '));
    return text;
}

bool TConverterServices::BodyPlainText(const QByteArray& ABody, const QString& AExt, QString& AText, QString* AError)
{
    AText.clear();
    QString ext = AExt.trimmed().toLower();
    // Every leading dot is stripped: ".MHT" and "..mht" both become "mht".
    while (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    QString error;
    bool ok = false;
    if (isArchiveExt(ext)) {
        THtmlText html;
        ok = ExtractMhtText(ABody, html, &error);
        AText = html.BodyText;
    } else if (isPageExt(ext)) {
        THtmlText html;
        ok = ExtractHtmlTextFromBytes(ABody, html);
        AText = html.BodyText;
    } else if (ext == QLatin1String("rtf")) {
        TOfflineDocument doc;
        ok = ReadRtf(ABody, doc, &error);
        AText = PlainTextOf(doc);
        // A read failure with recovered text still answers true, but error keeps the reader's
        // message.
        ok = ok || !AText.isEmpty();  // a damaged document still gives what it holds
    } else if (ext == QLatin1String("rvf")) {
        try {
            AText = RvContainerPlainText(ABody);
            AText.replace(QChar(0), QLatin1Char(' '));
            AText.replace(QChar::ObjectReplacementCharacter, QLatin1Char(' '));
            ok = true;
        } catch (const ERvContainerError& e) {
            error = e.Message();
        }
    } else {
        int bomLen = 0;
        CharsetFromBom(ABody, &bomLen);
        // Text means a byte-order mark, or no two adjacent zero bytes in the first 1024 bytes.
        // ASCII in UTF-16 ("a\0b\0") passes, while a body starting 00 00 00 01 without a mark is
        // refused.
        if (bomLen > 0 || !ABody.left(1024).contains(QByteArrayView("\0\0", 2))) {
            AText = decodeTextFile(ABody);
            AText.replace(QChar(0), QLatin1Char(' '));
            ok = true;
        } else {
            error = QStringLiteral("not a text document");
        }
    }
    // AError is always overwritten when given, with an empty string if no error was recorded.
    if (AError)
        *AError = error;
    return ok;
}

bool TConverterServices::NodeBodyPlainText(const QByteArray& ABody, int ANodeType, QString& AText, QString* AError)
{
    switch (ANodeType) {
    case 1:
        return BodyPlainText(ABody, QStringLiteral("rvf"), AText, AError);
    case 2:
        return BodyPlainText(ABody, QStringLiteral("mht"), AText, AError);
    default:
        AText.clear();
        // AError is left untouched on this path.
        return true;  // other bodies carry no searchable text
    }
}

bool TConverterServices::NeedMhtText(const QString& AFileName, qint64 ABlobId, QString& AText)
{
    AText.clear();
    try {
        const QString ext = QFileInfo(AFileName).suffix().toLower();
        // Only the "mht" extension goes this way; "mhtml" does not.
        if (ext == QLatin1String("mht")) {
            THtmlText html;
            if (!LoadIntoBrowsor(AFileName, 120000, html))
                return false;
            AText = html.BodyText;
            return true;
        }
        if (ext == QLatin1String("rvf")) {
            AText = GeTextFrRvfFile(AFileName);
            return true;
        }
        RaiseUnhandledBranch(QStringLiteral("ProdAM_NeedMhtText"));
    } catch (const std::exception& e) {
        warnExc(e, "Load from file fail! BlobId=%d", {ABlobId});
        return false;
    }
}

std::optional<QString> TConverterServices::DocFileToText(const QString& AFileName, TDocTextKind AKind)
{
    try {
        if (AKind == dtkWebArchive) {
            THtmlText html;
            // A failed load falls through to nullopt; LoadIntoBrowsor has already logged the
            // reason.
            if (LoadIntoBrowsor(AFileName, 120000, html))
                return html.BodyText;
        } else if (AKind == dtkRichText) {
            return GeTextFrRvfFile(AFileName);
        }
    } catch (const std::exception& e) {
        warnExc(e, "Load from file fail! FileName=%s", {AFileName});
    }
    return std::nullopt;
}
