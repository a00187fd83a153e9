#pragma once
// The converter services of the editor module: a page's texts without a
// browser, any supported file into the hidden rich-text document, and the
// plain text of document bodies for the search. Main thread only; page
// reading runs on a worker thread while the caller's event loop keeps going.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "common/doc/bwHtml.h"
#include "store/search/tsSearchTextReq.h"

class QIODevice;
class QTextDocument;
class QThread;

class TConverterServices : public QObject, public IDocTextConverter {
    Q_OBJECT
public:
    explicit TConverterServices(QObject* AParent = nullptr);
    ~TConverterServices() override;

    // Preparation, once each; callers prepare before their first use.
    void InitMhtCvt() { FMhtTag = 1; }
    void InitRvfCvt() { FRvfTag = 1; }
    int MhtTag() const { return FMhtTag; }
    int RvfTag() const { return FRvfTag; }

    // The hidden rich-text document the loads below fill. It never loads a
    // picture or anything else a document names.
    QTextDocument* RvfConvert() const { return FRvfConvert; }

    // Asked while a page is read: true ends the wait at once (the program is
    // closing).
    void SetCancelCheck(std::function<bool()> ACheck) { FCancelCheck = std::move(ACheck); }
    // What the cancel check answers now (false without one).
    bool CancelRequested() const { return FCancelCheck && FCancelCheck(); }

    // Reads the page, web archive or text file AFile into AHtmlTxt (emptied
    // first), waiting at most ATimeOutMS while events keep flowing. False when
    // the wait ran out, was stopped or cancelled, or the file could not be
    // read (logged as a warning). Nothing the file names is fetched.
    // With AReadFrom the bytes are read from there (a name for a file the
    // caller opened already), the kind still told by AFile's name.
    bool LoadIntoBrowsor(const QString& AFile, int ATimeOutMS, THtmlText& AHtmlTxt,
                         const QString& AReadFrom = QString());
    // Ends a running LoadIntoBrowsor, which then answers false. A new
    // LoadIntoBrowsor stops the one running before it.
    void Stop();
    // True while LoadIntoBrowsor is waiting.
    bool IsLoading() const { return FLoading > 0; }

    // Loads AFile into the rich-text document by its extension (lower case,
    // no dot): "rtf", "html"/"htm"/"hml", a plain-text file; none answers
    // false without touching the document. Failures are logged as warnings
    // and answer false. AReadFrom as for LoadIntoBrowsor.
    bool LoadIntoRichView(const QString& AFile, const QString& AReadFrom = QString());
    // The text file as plain text, one paragraph per line, default formats;
    // its encoding from its byte-order mark, else UTF-8.
    void LoadTextIntoRV(const QString& AFileName);

    // Plain text of a rich-text body (the program's own container). Raises
    // EbwException while that container cannot be read here.
    QString GeTextFrRvfStream(QIODevice& AStream);
    QString GeTextFrRvfFile(const QString& ARvfFile);

    // Plain text of a document body for the search: ABody is the stored
    // bytes, AExt what kind of document they hold ("mht", "rtf", "htm", "txt",
    // "rvf", ...). False with AError when the kind cannot be read.
    bool BodyPlainText(const QByteArray& ABody, const QString& AExt, QString& AText, QString* AError = nullptr);
    // The same by node type (1 rich text, 2 web archive).
    bool NodeBodyPlainText(const QByteArray& ABody, int ANodeType, QString& AText, QString* AError = nullptr);
    // The search's text request for a body written to AFileName: ".mht"
    // through LoadIntoBrowsor with 120 s, ".rvf" through GeTextFrRvfFile;
    // a failure is logged with ABlobId and answers false.
    bool NeedMhtText(const QString& AFileName, qint64 ABlobId, QString& AText);
    // The same by document kind, nothing when the file cannot be read: how
    // the search panel answers the search thread's text requests.
    std::optional<QString> DocFileToText(const QString& AFileName, TDocTextKind AKind) override;

    // The document's plain text with U+0000 and U+FFFC (objects such as
    // pictures) as blanks.
    static QString PlainTextOf(const QTextDocument& ADoc);

protected:
    // Reads the page AFile from AReadFrom; runs on a worker thread, so it
    // touches nothing but its arguments. ACancel turns true when the caller
    // stopped waiting.
    virtual bool ExtractPage(const QString& AFile, const QString& AReadFrom, THtmlText& AHtmlTxt, QString* AError,
                             const std::atomic_bool* ACancel);

private:
    struct TJob;
    QTextDocument* FRvfConvert;
    int FMhtTag = 0;
    int FRvfTag = 0;
    int FLoading = 0;     // nested waits
    quint64 FStopGen = 0;  // each Stop ends the waits begun before it
    std::function<bool()> FCancelCheck;
    QList<QPair<QPointer<QThread>, std::shared_ptr<TJob>>> FWorkers;
};
