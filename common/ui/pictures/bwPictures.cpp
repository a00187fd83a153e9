#include "common/ui/pictures/bwPictures.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QTextStream>
#include <QToolBar>
#include <QToolButton>

namespace Pictures {

namespace {

struct TTable {
    // list -> key -> Breeze icon name; the order of keys as read.
    QHash<QString, QHash<QString, QString>> Names;
    QHash<QString, QStringList> Order;
};

const TTable& Table()
{
    static const TTable table = [] {
        TTable t;
        QFile file(QStringLiteral(":/pictures/pictures.tsv"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return t;
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            if (line.startsWith(QLatin1Char('#')))
                continue;
            const QStringList cols = line.split(QLatin1Char('\t'));
            if (cols.size() < 3)
                continue;
            auto& names = t.Names[cols[0]];
            if (!names.contains(cols[1]))
                t.Order[cols[0]] << cols[1];
            names.insert(cols[1], cols[2]);
        }
        return t;
    }();
    return table;
}

QString PathOfIcon(const QString& AIconName)
{
    return QStringLiteral(":/pictures/%1.svg").arg(AIconName);
}

// Pictures are made once per drawing, so that views comparing icons and
// caches keyed by them see one picture per entry.
QIcon IconOfPath(const QString& APath)
{
    static QHash<QString, QIcon> cache;
    if (auto it = cache.constFind(APath); it != cache.constEnd())
        return *it;
    QIcon icon;
    if (!APath.isEmpty() && QFile::exists(APath))
        icon = QIcon(APath);
    cache.insert(APath, icon);
    return icon;
}

QIcon Lookup(const QString& AList, const QString& AKey)
{
    const QIcon icon = IconOfPath(ResourcePath(AList, AKey));
    return icon.isNull() ? Neutral() : icon;
}

// Drawn when even the table's neutral picture is missing (a build without
// its resources): a plain page, still not a blank.
QIcon DrawnNeutral()
{
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x70, 0x70, 0x70), 1.5));
    painter.setBrush(QColor(0xf4, 0xf4, 0xf4));
    painter.drawRoundedRect(QRectF(6.5, 3.5, 19, 25), 2, 2);
    return QIcon(picture);
}

} // namespace

QStringList Keys(const QString& AList)
{
    return Table().Order.value(AList);
}

QString ResourcePath(const QString& AList, const QString& AKey)
{
    const QString name = Table().Names.value(AList).value(AKey);
    return name.isEmpty() ? QString() : PathOfIcon(name);
}

QIcon Neutral()
{
    static const QIcon neutral = [] {
        const QIcon icon = IconOfPath(ResourcePath(QStringLiteral("misc"), QStringLiteral("neutral")));
        return icon.isNull() ? DrawnNeutral() : icon;
    }();
    return neutral;
}

int NodeCount()
{
    int count = 0;
    for (const QString& key : Keys(NodeList))
        count = std::max(count, key.toInt() + 1);
    return count;
}

QIcon Node(int AIndex)
{
    return Lookup(NodeList, QString::number(AIndex));
}

QIcon Main(int AIndex)
{
    return Lookup(MainList, QString::number(AIndex));
}

QIcon Small(int AIndex)
{
    return Lookup(SmallList, QString::number(AIndex));
}

QIcon Of(const QString& AList, const QString& AKey)
{
    return Lookup(AList, AKey);
}

QIcon Action(const QString& AName)
{
    return IconOfPath(ResourcePath(ActionList, AName));
}

QIcon FileType(const QString& AFileName)
{
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(QFileInfo(AFileName).fileName(), QMimeDatabase::MatchExtension);
    // The type's own picture, else its family's (text, image, office ...),
    // else the plain file.
    for (const QString& name : {type.iconName(), type.genericIconName()}) {
        const QIcon icon = IconOfPath(PathOfIcon(name));
        if (!icon.isNull())
            return icon;
    }
    return Lookup(MimeList, QStringLiteral("application-octet-stream"));
}

void DecorateActions(QObject* ARoot)
{
    if (!ARoot)
        return;
    QList<QAction*> actions = ARoot->findChildren<QAction*>();
    if (auto* self = qobject_cast<QAction*>(ARoot))
        actions << self;
    for (QAction* action : actions) {
        const QIcon icon = Action(action->objectName());
        if (!icon.isNull())
            action->setIcon(icon);
    }
    // Buttons of designed forms that carry no action of their own.
    for (QAbstractButton* button : ARoot->findChildren<QAbstractButton*>()) {
        const QIcon icon = Action(button->objectName());
        if (!icon.isNull() && button->icon().isNull())
            button->setIcon(icon);
    }
    for (QToolBar* bar : ARoot->findChildren<QToolBar*>()) {
        bool all = true;
        for (QAction* action : bar->actions()) {
            // Boxes placed on the bar are no buttons and need no picture.
            if (action->isSeparator() || !qobject_cast<QToolButton*>(bar->widgetForAction(action)))
                continue;
            if (action->icon().isNull())
                all = false;
        }
        // Bars that chose text only were waiting for their pictures; a bar
        // that shows text beside its pictures keeps it.
        if (all && bar->toolButtonStyle() == Qt::ToolButtonTextOnly)
            bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
}

} // namespace Pictures
