#include "editor/richtext/tsRvDocument.h"

#include <QCryptographicHash>
#include <climits>
#include <QImage>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

#include "common/doc/bwHtml.h"
#include "common/doc/bwRtf.h"
#include "editor/richtext/tsRvDocCopy.h"

namespace {

// What every picture name the document does not hold shows. Qt's image
// handler opens a name as a local file when the document answers no picture
// or a null one, so every image request must be answered with a real one.
const QImage& MissingPicture()
{
    static const QImage picture = [] {
        QImage image(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-16.png"));
        if (image.isNull()) {
            image = QImage(16, 16, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
        }
        return image;
    }();
    return picture;
}

// Qt's HTML keeps no tab stops: the container carries them by block number.
QList<TRvBlockTabs> TabsOf(const QTextDocument& ADocument)
{
    QList<TRvBlockTabs> result;
    for (QTextBlock b = ADocument.begin(); b.isValid(); b = b.next()) {
        const QList<QTextOption::Tab> tabs = b.blockFormat().tabPositions();
        if (tabs.isEmpty())
            continue;
        TRvBlockTabs entry;
        entry.Block = static_cast<quint32>(b.blockNumber());
        for (const QTextOption::Tab& t : tabs)
            entry.Tabs << TRvTab{t.position, static_cast<quint8>(t.type), t.delimiter.unicode()};
        result << entry;
    }
    return result;
}

void ApplyTabs(QTextDocument& ADocument, const QList<TRvBlockTabs>& ATabs)
{
    for (const TRvBlockTabs& entry : ATabs) {
        QTextBlock block = ADocument.findBlockByNumber(static_cast<int>(qMin<quint32>(entry.Block, INT_MAX)));
        if (!block.isValid())
            continue;
        QList<QTextOption::Tab> tabs;
        for (const TRvTab& t : entry.Tabs) {
            const auto type = t.Type <= QTextOption::DelimiterTab ? static_cast<QTextOption::TabType>(t.Type)
                                                                  : QTextOption::LeftTab;
            tabs << QTextOption::Tab(t.Position, type, QChar(t.Delimiter));
        }
        QTextBlockFormat f = block.blockFormat();
        f.setTabPositions(tabs);
        QTextCursor(block).setBlockFormat(f);
    }
}

QStringList UsedPicturesOf(const QTextDocument& ADocument)
{
    QStringList names;
    QSet<QString> seen;
    for (QTextBlock b = ADocument.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat())
                continue;
            const QString name = f.toImageFormat().name();
            if (!seen.contains(name)) {
                seen.insert(name);
                names << name;
            }
        }
    return names;
}

// The container of a document as it stands (its HTML and text given when
// known), with the pictures it shows taken from APictures.
TRvContainer ContainerOfDocument(const QTextDocument& ADocument, const QString& AFont,
                                 const QHash<QString, QByteArray>& APictures, const QString* AHtml = nullptr,
                                 const QString* AText = nullptr)
{
    TRvContainer c;
    c.DefaultFont = AFont;
    c.Html = AHtml ? *AHtml : ADocument.toHtml();
    c.PlainText = AText ? *AText : TRvDocument::PlainTextOf(ADocument);
    c.Tabs = TabsOf(ADocument);
    for (const QString& name : UsedPicturesOf(ADocument)) {
        const auto it = APictures.constFind(name);
        if (it != APictures.constEnd())
            c.Pictures.append({name, it.value()});
    }
    return c;
}

}  // namespace

TRvDocument::TRvDocument(QObject* AParent) : QTextDocument(AParent)
{
    // Nothing a document does not answer itself may reach a provider that
    // reads files or the network.
    setResourceProvider([](const QUrl&) { return QVariant(); });
    connect(this, &QTextDocument::contentsChanged, this, [this] { FAsLoaded = false; });
    Reset();
}

void ApplyDefaultParagraph(QTextDocument& ADocument)
{
    QTextCursor cursor(&ADocument);
    QTextBlockFormat format = cursor.blockFormat();
    format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(format);
}

void TRvDocument::Reset()
{
    clear();
    FPictures.clear();
    FDecoded.clear();
    ApplyDefaultParagraph(*this);
    clearUndoRedoStacks();
    setModified(false);
}

void TRvDocument::LoadHtml(const QString& AHtml)
{
    Reset();
    setHtml(CleanHtmlForRichText(AHtml, [this](const QByteArray& AData) { return AddPicture(AData); }));
}

bool TRvDocument::LoadRtf(const QByteArray& ARtf, QString* AError)
{
    Reset();
    return ReadRtf(ARtf, *this, AError, TbwRtfLimits(), [this](const QByteArray& AData) { return AddPicture(AData); });
}

void TRvDocument::LoadContainer(const QByteArray& ABytes)
{
    LoadContainer(RvContainerFromBytes(ABytes));
}

void TRvDocument::LoadContainer(const TRvContainer& AContainer)
{
    QFont font;
    if (!AContainer.DefaultFont.isEmpty() && font.fromString(AContainer.DefaultFont))
        setDefaultFont(font);
    FPictures.clear();
    setHtml(AContainer.Html);
    ApplyTabs(*this, AContainer.Tabs);
    FDecoded.clear();
    // setHtml drops the resources; the pictures go in after it.
    for (const TRvPicture& p : AContainer.Pictures)
        AddPictureAs(p.Name, p.Data);
    FLoadedHtml = AContainer.Html;
    FLoadedText = AContainer.PlainText;
    FLoadedFont = defaultFont().toString();
    clearUndoRedoStacks();
    setModified(false);
    FAsLoaded = true;
}

QString TRvDocument::PlainTextOf(const QTextDocument& ADocument)
{
    QString text = ADocument.toPlainText();
    text.replace(QChar::ObjectReplacementCharacter, QLatin1Char(' '));
    return text;
}

QStringList TRvDocument::UsedPictures() const
{
    return UsedPicturesOf(*this);
}

TRvContainer TRvDocument::ToContainer() const
{
    const QString font = defaultFont().toString();
    if (FAsLoaded && font == FLoadedFont)
        return ContainerOfDocument(*this, font, FPictures, &FLoadedHtml, &FLoadedText);
    return ContainerOfDocument(*this, font, FPictures);
}

bool TRvDocument::SnapshotCopies() const
{
    return !isEmpty() && !(FAsLoaded && defaultFont().toString() == FLoadedFont);
}

TRvSnapshot TRvDocument::Snapshot(TRvDocCopier* ACopier) const
{
    TRvSnapshot s;
    if (!SnapshotCopies()) {
        s.Ready = true;
        s.Container = ToContainer();
        return s;
    }
    if (ACopier)
        s.Content = ACopier->Take();
    if (!s.Content)
        s.Content = std::make_shared<const TRvDocCopy>(*this);
    // A copy that cannot be built would leave its save nothing but the
    // document as it stands then, which may hold later typing or another
    // node's body by that time: its container is taken now.
    if (!s.Content->Buildable()) {
        s.Content.reset();
        s.Ready = true;
        s.Container = ToContainer();
        return s;
    }
    s.Font = defaultFont();
    s.Title = metaInformation(QTextDocument::DocumentTitle);
    // The root frame's format carries the document's margins.
    s.Root = rootFrame()->frameFormat();
    s.Option = defaultTextOption();
    s.StyleSheet = defaultStyleSheet();
    s.Margin = documentMargin();
    s.IndentWidth = indentWidth();
    s.DesignMetrics = useDesignMetrics();
    s.Pictures = FPictures;
    return s;
}

std::optional<TRvContainer> TRvDocument::ContainerOf(const TRvSnapshot& ASnapshot, bool AChecked)
{
    if (ASnapshot.Ready)
        return ASnapshot.Container;
    QTextDocument copy;
    copy.setDefaultFont(ASnapshot.Font);
    copy.setMetaInformation(QTextDocument::DocumentTitle, ASnapshot.Title);
    // The HTML of a root frame tells its margins apart from the document's.
    copy.setDocumentMargin(ASnapshot.Margin);
    copy.setDefaultTextOption(ASnapshot.Option);
    copy.setDefaultStyleSheet(ASnapshot.StyleSheet);
    copy.setIndentWidth(ASnapshot.IndentWidth);
    copy.setUseDesignMetrics(ASnapshot.DesignMetrics);
    if (!ASnapshot.Content || !ASnapshot.Content->BuildInto(copy, AChecked))
        return std::nullopt;
    copy.rootFrame()->setFrameFormat(ASnapshot.Root);
    return ContainerOfDocument(copy, ASnapshot.Font.toString(), ASnapshot.Pictures);
}

QByteArray TRvDocument::ToBytes() const
{
    return RvContainerToBytes(ToContainer());
}

void TRvDocument::AddPictureAs(const QString& AName, const QByteArray& AData)
{
    FPictures.insert(AName, AData);
    // A name shown before keeps its decoded picture among the resources: the
    // new bytes replace it now. Otherwise loadResource decodes on first use.
    if (FDecoded.contains(AName))
        addResource(QTextDocument::ImageResource, QUrl(AName), QImage::fromData(AData));
}

QString TRvDocument::AddPicture(const QByteArray& AData)
{
    QImage probe;
    if (!probe.loadFromData(AData))
        return QString();
    const QString name =
        PictureScheme() + u':' + QString::fromLatin1(QCryptographicHash::hash(AData, QCryptographicHash::Sha1).toHex());
    if (!FPictures.contains(name))
        AddPictureAs(name, AData);
    return name;
}

QByteArray TRvDocument::PictureBytes(const QString& AName) const
{
    return FPictures.value(AName);
}

QVariant TRvDocument::loadResource(int AType, const QUrl& AName)
{
    // Only what AddPictureAs put in: never a file, a data URL or the network.
    if (AType != QTextDocument::ImageResource)
        return QVariant();
    const QString name = AName.toString();
    const auto it = FPictures.constFind(name);
    if (it == FPictures.constEnd())
        return MissingPicture();
    // An unreadable picture still keeps its bytes and shows the placeholder.
    QImage image = QImage::fromData(it.value());
    if (image.isNull())
        image = MissingPicture();
    addResource(QTextDocument::ImageResource, AName, image);
    FDecoded.insert(name);
    return image;
}

void RenamePicture(QTextDocument& ADocument, const QString& AFrom, const QString& ATo)
{
    for (QTextBlock b = ADocument.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            if (!f.isImageFormat() || f.toImageFormat().name() != AFrom)
                continue;
            QTextImageFormat image = f.toImageFormat();
            image.setName(ATo);
            QTextCursor c(&ADocument);
            c.setPosition(fragment.position());
            c.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            c.setCharFormat(image);
        }
}

QByteArray WelcomeBody(const QString& AHtml)
{
    // The source is written by hand; its HTML as Qt writes it back is what a
    // stored document holds, read once more so that it is in its stable form.
    QTextDocument source;
    source.setHtml(AHtml);
    TRvDocument doc;
    doc.setHtml(source.toHtml());
    return doc.ToBytes();
}
