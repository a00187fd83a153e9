// The picture table and its drawings, file-type pictures, the decoration of
// named actions, and the fonts that draw Chinese text.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QToolBar>
#include <QToolButton>

#include "common/ui/pictures/bwPictures.h"
#include "store/node/tsKenNode.h"

namespace {

// Renders an icon at a square size and converts the image to ARGB32, so images compare pixel for
// pixel and qAlpha reads a real alpha channel.
QImage Render(const QIcon& AIcon, int ASize)
{
    return AIcon.pixmap(QSize(ASize, ASize)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// How many pixels of the picture are not transparent.
int InkOf(const QImage& AImage)
{
    // Counts every pixel with any alpha above zero. A 16×16 image has 256 pixels to count.
    int ink = 0;
    for (int y = 0; y < AImage.height(); ++y)
        for (int x = 0; x < AImage.width(); ++x)
            ink += qAlpha(AImage.pixel(x, y)) > 0 ? 1 : 0;
    return ink;
}

// Holds the lists whose every key is checked. "misc" has no constant among these Pictures lists
// and is named by its text.
const QStringList AllLists = {Pictures::NodeList, Pictures::MainList,   Pictures::SmallList,      Pictures::ActionList,
                              Pictures::MimeList, Pictures::ImportList, QStringLiteral("misc")};

}  // namespace

TEST(Pictures, EveryEntryOfTheTableIsAnEmbeddedDrawingThatRendersAt16And32)
{
    int entries = 0;
    for (const QString& list : AllLists) {
        // An empty list would pass the inner loop without a single check, so each list must have
        // keys.
        const QStringList keys = Pictures::Keys(list);
        EXPECT_FALSE(keys.isEmpty()) << list.toStdString();
        for (const QString& key : keys) {
            ++entries;
            const std::string where = (list + " " + key).toStdString();
            // The path must name an existing file that QSvgRenderer accepts as a valid drawing
            // before any rendering is checked.
            const QString path = Pictures::ResourcePath(list, key);
            ASSERT_TRUE(QFile::exists(path)) << where;
            QSvgRenderer drawing(path);
            EXPECT_TRUE(drawing.isValid()) << where;
            const QIcon icon(path);
            for (int size : {16, 32}) {
                const QImage image = Render(icon, size);
                EXPECT_EQ(image.size(), QSize(size, size)) << where;
                // A real picture, not a speck: thin arrows fill a twentieth.
                EXPECT_GT(InkOf(image), size * size / 20) << where << " at " << size;
            }
        }
    }
    // The count runs over all lists together.
    EXPECT_GT(entries, 250);
}

TEST(Pictures, NodePicturesAreAllDifferentAndEveryNodeKindHasItsOwn)
{
    const int count = Pictures::NodeCount();
    // Indexes 0 through count-1 are probed below, so the table must hold at least 72 node
    // pictures.
    ASSERT_GE(count, 72);
    QList<QImage> seen;
    for (int i = 0; i < count; ++i) {
        ASSERT_FALSE(Pictures::ResourcePath(Pictures::NodeList, QString::number(i)).isEmpty()) << i;
        const QImage image = Render(Pictures::Node(i), 32);
        // Each picture is compared with every earlier one, so a duplicate drawing fails with both
        // indexes in the message.
        for (int j = 0; j < seen.size(); ++j)
            EXPECT_NE(image, seen.at(j)) << "pictures " << j << " and " << i << " look alike";
        seen.append(image);
    }
    // The kinds a tree shows: each type's default, the recycle bin's and the
    // temporary room's own rows (27, 28) and the welcome node's (1).
    const int types[] = {1, 2, 3, 10, 17, 18, 19, 21, 23, 24, 25};
    QList<int> kinds = {27, 28, 1};
    for (int type : types)
        kinds.append(DefaultNodeIconIndex(type));
    const QImage neutral = Render(Pictures::Neutral(), 32);
    for (int index : kinds) {
        // An index at or past count would render the neutral picture and fail for a reason that
        // hides the real one, so it stops the test here.
        ASSERT_LT(index, count);
        EXPECT_NE(Render(Pictures::Node(index), 32), neutral) << index;
    }
}

TEST(Pictures, WhatHasNoPictureShowsTheNeutralOneNeverABlank)
{
    const QImage neutral = Render(Pictures::Neutral(), 32);
    // The neutral picture must carry more than 100 inked pixels of 1024 at size 32, so a blank
    // cannot pass as neutral.
    EXPECT_GT(InkOf(neutral), 100);
    // A negative index, the index one past the last, and a far index all give the neutral picture.
    for (int index : {-1, Pictures::NodeCount(), 5000})
        EXPECT_EQ(Render(Pictures::Node(index), 32), neutral) << index;
    // An unknown main index, an unknown key in a known list, and an unknown list all fall back to
    // neutral.
    EXPECT_EQ(Render(Pictures::Main(99), 32), neutral);
    EXPECT_EQ(Render(Pictures::Of(Pictures::ImportList, QStringLiteral("5")), 32), neutral);
    EXPECT_EQ(Render(Pictures::Of(QStringLiteral("nosuchlist"), QStringLiteral("0")), 32), neutral);
    // Actions without a picture keep whatever their frame gave them.
    EXPECT_TRUE(Pictures::Action(QStringLiteral("actNoSuchThing")).isNull());
    EXPECT_FALSE(Pictures::Action(QStringLiteral("actBold")).isNull());
}

TEST(Pictures, FileTypePicturesComeFromTheExtension)
{
    const struct {
        const char* File;
        const char* Icon;
    } cases[] = {
        {"report.pdf", "application-pdf"},
        {"Photo.JPG", "image-jpeg"},
        {"/some/folder/page.html", "text-html"},
        {"table.xlsx", "application-vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        // No picture of its own: its family's.
        {"picture.tga", "image-x-generic"},
        // Unknown or missing extensions: the plain file.
        {"notes.qqzz", "application-octet-stream"},
        {"blob", "application-octet-stream"},
    };
    for (const auto& c : cases) {
        // The expected picture is loaded straight from the ":/pictures/<name>.svg" resource. The
        // ASSERT below rules out a missing resource that would otherwise compare two null images
        // as equal.
        const QImage expected = Render(QIcon(QStringLiteral(":/pictures/%1.svg").arg(QLatin1String(c.Icon))), 32);
        ASSERT_FALSE(expected.isNull()) << c.Icon;
        // The extension is matched regardless of case ("JPG"), and the folder part of a path plays
        // no role.
        EXPECT_EQ(Render(Pictures::FileType(QString::fromUtf8(c.File)), 32), expected) << c.File;
    }
}

TEST(Pictures, NamedActionsGetTheirPicturesAndTextOnlyBarsShowPicturesOnly)
{
    QWidget frame;
    // Each action is a child of frame, carries the caption "&Caption" and gets its object name,
    // which is what DecorateActions goes by.
    auto add = [&](QToolBar* ABar, const char* AName) {
        auto* action = new QAction(QStringLiteral("&Caption"), &frame);
        action->setObjectName(QLatin1String(AName));
        ABar->addAction(action);
        return action;
    };
    auto* format = new QToolBar(&frame);
    format->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction* bold = add(format, "actBold");
    add(format, "actItalic");
    format->addSeparator();
    // An embedded combo on the bar does not stop the bar from switching to pictures only.
    format->addWidget(new QComboBox(format));
    auto* mixed = new QToolBar(&frame);
    mixed->setToolButtonStyle(Qt::ToolButtonTextOnly);
    add(mixed, "actUndo");
    QAction* unknown = add(mixed, "actNoSuchThing");
    auto* beside = new QToolBar(&frame);
    beside->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add(beside, "actAbout");
    auto* button = new QToolButton(&frame);
    button->setObjectName(QStringLiteral("btnPreDefSrch"));

    // Walks the frame's children, giving each named action and button its picture and adjusting
    // the text-only bars.
    Pictures::DecorateActions(&frame);

    EXPECT_EQ(Render(bold->icon(), 16), Render(Pictures::Action(QStringLiteral("actBold")), 16));
    // Every action on this bar now has a picture, so the bar turns icon-only.
    EXPECT_EQ(format->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // The caption stays, as the button's tooltip.
    EXPECT_EQ(qobject_cast<QToolButton*>(format->widgetForAction(bold))->toolTip(), QStringLiteral("Caption"));
    // A bar with a button still lacking a picture keeps its captions.
    EXPECT_TRUE(unknown->icon().isNull());
    // actNoSuchThing still has no picture, so this bar keeps TextOnly.
    EXPECT_EQ(mixed->toolButtonStyle(), Qt::ToolButtonTextOnly);
    // Only text-only bars change, so a text-beside-icon bar stays as it was.
    EXPECT_EQ(beside->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // A plain QToolButton found by its object name also gets a picture.
    EXPECT_FALSE(button->icon().isNull());
}

TEST(Fonts, ChineseTitleIsDrawnWithGlyphsOfACjkFont)
{
    // Latin text keeps the desktop's own font.
    QTextLayout latin(QStringLiteral("Garden"), QApplication::font());
    // Lays out one line so that glyphRuns() reflects the fonts actually chosen.
    latin.beginLayout();
    latin.createLine();
    latin.endLayout();
    // Plain Latin text needs exactly one run in one font.
    ASSERT_EQ(latin.glyphRuns().size(), 1);
    EXPECT_FALSE(latin.glyphRuns().first().rawFont().familyName().contains(QStringLiteral("CJK"), Qt::CaseInsensitive));

    // Mixes Chinese, Korean and Japanese with spaces, so fallback must cover three scripts.
    const QString title = QStringLiteral("知识库 笔记 한국어 テスト");
    QTextLayout layout(title, QApplication::font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    bool cjkFont = false;
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont font = run.rawFont();
        // It is enough that one run's family contains "CJK".
        cjkFont = cjkFont || font.familyName().contains(QStringLiteral("CJK"), Qt::CaseInsensitive);
        for (quint32 glyph : run.glyphIndexes()) {
            // Glyph 0 is the font's "missing" box.
            EXPECT_NE(glyph, 0u) << font.familyName().toStdString();
            ++glyphs;
        }
    }
    EXPECT_TRUE(cjkFont);
    // Every character here is a single QChar, and each maps to one glyph, spaces included, so the
    // counts must match exactly.
    EXPECT_EQ(glyphs, title.size());
    const QFontMetrics metrics(QApplication::font());
    // Spaces are skipped. Each other character must be reported present by the application font's
    // metrics.
    for (QChar c : title) {
        if (!c.isSpace())
            EXPECT_TRUE(metrics.inFontUcs4(c.unicode())) << int(c.unicode());
    }
}
