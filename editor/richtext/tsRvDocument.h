#pragma once
// TRvDocument: the QTextDocument of a rich-text body, bound to the rich-text
// container (common/doc/bwRvContainer.h).
//
// Pictures reach the document only as resources taken from a container or
// added by the program (AddPicture); loadResource answers nothing else, so a
// document never reads a file or the network for a name in its HTML. Each
// picture keeps its original bytes, which go back into the container as they
// came.
//
// Saving and the round trip: Qt's toHtml of a document freshly read from
// HTML is not always the HTML it read (tables gain their default margins,
// for one), so writing a loaded document out again would change its bytes.
// A document therefore remembers the container it was loaded from and,
// while nothing in it has changed since, stores that container's HTML and
// text as they were: save -> load -> save gives the same bytes. A changed
// document stores Qt's HTML of it as it stands.
//
// Pictures are decoded when Qt first lays them out (and then kept decoded),
// so loading a document does not decode pictures nobody looks at.

#include <QHash>
#include <QSet>
#include <QTextDocument>
#include <QTextFrameFormat>
#include <memory>
#include <optional>

#include "common/doc/bwRvContainer.h"

class TRvDocCopier;
class TRvDocCopy;

// What the container of a document is made from, taken on the document's
// thread; the container itself is made from it on any thread
// (TRvDocument::ContainerOf) while the document goes on changing.
struct TRvSnapshot {
    // Set when the container is ready already (an empty document, or one
    // still as loaded).
    bool Ready = false;
    TRvContainer Container;
    // Otherwise a copy of the content, and what of the document outside its
    // content its HTML shows.
    std::shared_ptr<const TRvDocCopy> Content;
    QFont Font;
    QString Title;
    QTextFrameFormat Root;
    QTextOption Option;
    QString StyleSheet;
    qreal Margin = 0;
    qreal IndentWidth = 0;
    bool DesignMetrics = false;
    QHash<QString, QByteArray> Pictures;
};

class TRvDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit TRvDocument(QObject* AParent = nullptr);

    // Replaces the content by the container's (ERvContainerError when the
    // bytes are not a sound container). Clears the modified flag and the undo
    // history.
    void LoadContainer(const QByteArray& ABytes);
    void LoadContainer(const TRvContainer& AContainer);
    // The whole document as a container: HTML (as loaded while unchanged),
    // plain text and the pictures it shows (in order of first appearance,
    // each once).
    TRvContainer ToContainer() const;
    QByteArray ToBytes() const;
    // The same container in two steps: Snapshot copies the content (a few
    // milliseconds per megabyte of text), ContainerOf builds a document
    // from the copy and writes its container, on any thread. A copy known
    // not to build (TRvDocCopy::Buildable) makes Snapshot take the
    // container itself, at once. ContainerOf answers nothing in the rare
    // case the document it built differs from the copy; ToContainer of the
    // document unchanged is then the exact one, and ContainerOf with
    // AChecked false the closest the copy gives.
    // Whether a snapshot needs a copy of the content (a changed, non-empty
    // document); a large one is best copied a slice at a time
    // (TRvDocCopier), and what that copier took is given to Snapshot.
    bool SnapshotCopies() const;
    TRvSnapshot Snapshot(TRvDocCopier* ACopier = nullptr) const;
    static std::optional<TRvContainer> ContainerOf(const TRvSnapshot& ASnapshot, bool AChecked = true);

    // Empties the document and gives it the look of a new one (first
    // paragraph with 150% line spacing).
    void Reset();
    // Replaces the content by an HTML page, cleaned first (bwHtml.h's
    // CleanHtmlForRichText): its data: pictures become pictures of the
    // document; nothing it names elsewhere is loaded.
    void LoadHtml(const QString& AHtml);
    // Replaces the content by an RTF document read with our reader, its
    // pictures kept as their bytes. Answers false, with AError set, when the
    // reader stopped at a fault (what it read before stays).
    bool LoadRtf(const QByteArray& ARtf, QString* AError = nullptr);

    // Adds picture bytes as a resource; answers its name, or "" when the bytes
    // are no picture Qt can read. The same bytes always get the same name.
    QString AddPicture(const QByteArray& AData);
    // Adds picture bytes under a given name (a name from a container).
    void AddPictureAs(const QString& AName, const QByteArray& AData);
    // The original bytes of a picture resource ("" when unknown).
    QByteArray PictureBytes(const QString& AName) const;
    // Names of the pictures the document shows, in order of first appearance.
    QStringList UsedPictures() const;

    // The plain text stored with a document: object placeholders become blanks.
    static QString PlainTextOf(const QTextDocument& ADocument);
    // The prefix of the resource names AddPicture gives.
    static QString PictureScheme() { return QStringLiteral("vbimg"); }

protected:
    QVariant loadResource(int AType, const QUrl& AName) override;

private:
    QHash<QString, QByteArray> FPictures;
    // Names whose picture loadResource has decoded into the resources.
    QSet<QString> FDecoded;
    // The HTML, text and default font of the container last loaded, and
    // whether the document is still as loaded.
    QString FLoadedHtml;
    QString FLoadedText;
    QString FLoadedFont;
    bool FAsLoaded = false;
};

// Gives every picture of ADocument named AFrom the name ATo.
void RenamePicture(QTextDocument& ADocument, const QString& AFrom, const QString& ATo);

// The paragraph format of a new document's first paragraph (style 0).
void ApplyDefaultParagraph(QTextDocument& ADocument);

// The welcome node's body: the container of the document AHtml describes, as
// a new document of this program stores it.
QByteArray WelcomeBody(const QString& AHtml);
