#pragma once
// TRichViewEdit: the editor control of a rich-text sheet, a QTextEdit over a
// TRvDocument.
//
// Clipboard: a copy carries the selection as a rich-text container (our own
// MIME type, pictures included), as HTML and as plain text. A paste prefers
// our container, then RTF (our reader, pictures included), then HTML
// (cleaned, its data: pictures kept), then a picture, then plain text.
// Pictures that pasted HTML names by address are not fetched: they stay as
// names without bytes until the user asks for them (DownloadPictures).
//
// Links: a click on a link opens http, https and mailto addresses directly;
// any other scheme is opened only after the user agrees. An address typed
// into the text becomes a link when the word is closed (Enter, tab, space,
// comma or semicolon), and what is typed after a link is plain text again.

#include <QTextEdit>
#include <functional>

class TRvDocument;

class TRichViewEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit TRichViewEdit(QWidget* AParent = nullptr);

    TRvDocument* Doc() const { return FDoc; }
    // Shows ADoc (made elsewhere, now living in this thread) in place of the
    // document shown so far, which is deleted; ADoc takes over the settings
    // the editor's users gave the old one. Tells DocumentReplaced.
    void AdoptDocument(TRvDocument* ADoc);
    // Inserts a picture from its bytes at the cursor; false when Qt cannot
    // read them.
    bool InsertPicture(const QByteArray& AData);

    // Inserts clipboard-like data at the cursor as a paste would.
    void InsertMimeData(const QMimeData* ASource) { insertFromMimeData(ASource); }
    // Inserts an RTF document at the cursor, with its pictures.
    void InsertRtf(const QByteArray& ARtf);

    // Opens a link target as described above; false when nothing was opened.
    static bool OpenLink(const QUrl& AUrl);
    // The link target of a typed word ("" when it is no address): http,
    // https, ftp and mailto addresses as they stand, "www." with http://.
    static QString UrlOfWord(const QString& AWord);
    // Picture names of the document that have no bytes and an http or https
    // address, which DownloadPictures may fetch.
    QStringList MissingRemotePictures() const;
    // Largest picture DownloadPictures accepts.
    static constexpr qint64 MaxDownloadBytes = 20 * 1024 * 1024;
    // Fetches the missing remote pictures (AFetch answers the bytes of one
    // address, empty on failure); each picture that arrives replaces its name
    // in the document. Answers how many arrived.
    int DownloadPictures(const std::function<QByteArray(const QUrl&)>& AFetch);

signals:
    // Doc() is another document: what watches the old one watches this one.
    void DocumentReplaced();

protected:
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* ASource) const override;
    void insertFromMimeData(const QMimeData* ASource) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void keyPressEvent(QKeyEvent* AEvent) override;

private:
    void CloseTypedLink();

    bool InsertContainer(const QByteArray& ABytes);
    // Inserts APart at the cursor, its pictures renamed to the names their
    // bytes have in this document.
    void InsertPart(TRvDocument& APart);

    TRvDocument* FDoc;
};
