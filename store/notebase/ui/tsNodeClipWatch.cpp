/*
 * Connects the system clipboard's change signal to the notebase module, passing it the bytes of
 * the node format on each change, or an empty array when the clipboard holds no such format.
 */
#include "store/notebase/ui/tsNodeClipWatch.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "common/base/bwExc.h"
#include "store/node/tsKenNode.h"
#include "store/notebase/tsNotebaseDM.h"

void WatchNodeClipboard(TNotebaseDM& ADM)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The module is the connection's context object, so Qt drops the connection when the module is
    // destroyed.
    QObject::connect(clipboard, &QClipboard::dataChanged, &ADM, [&ADM, clipboard] {
        GuardCall([&] {
            const QMimeData* data = clipboard->mimeData();
            const QString format = QString::fromLatin1(CFN_TSDOCNODE);
            ADM.NodeClipboardChanged(data && data->hasFormat(format) ? data->data(format) : QByteArray());
        });
    });
}
