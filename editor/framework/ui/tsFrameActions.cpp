/*
 * Builds the translated actions of a frame. Each action is owned by the frame widget and added
 * both to it, so its shortcut works within the frame and its children, and to the tool bar. Each
 * one is also kept in a list that Find searches by name and TakeKey searches by shortcut.
 * ExtTextFields holds the eight copy-to-field entries with their caption codes and field words.
 */
#include "editor/framework/ui/tsFrameActions.h"

#include <QAction>
#include <QKeyEvent>
#include <QToolBar>

#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"

const TExtTextField ExtTextFields[8] = {
    {"actExtToTitle", "4\\FC_TITLE", "Title"},       {"actExtToSrc", "4\\FC_SOURCE", "Source"},
    {"actExtToAuth", "13\\FC_AUTHOR", "Auth"},       {"actExtToRemark", "401\\FC_REMARK", "Remark"},
    {"actExtToKeyword", "4\\FN_KEYWORD", "Keyword"}, {"actExtToDigest", "4\\FN_DIGEST", "Digest"},
    {"actExtToTag", "8\\FC_KENTAG", "Tag"},          {"actExtToPostil", "8\\FN_POSTIL", "Postil"}};

QAction* TFrameActions::Add(const char* AName, const char* ACaption, const char* AHint, const QKeySequence& AKey,
                            std::function<void()> AWork)
{
    auto* action = new QAction(MlsText(QString::fromLatin1(ACaption)), FOwner);
    action->setObjectName(QString::fromLatin1(AName));
    action->setToolTip(MlsText(QString::fromLatin1(AHint)));
    action->setShortcut(AKey);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    FOwner->addAction(action);
    FBar->addAction(action);
    FActions << action;
    // The work runs inside GuardCall, so its exceptions are handled there instead of leaving the
    // signal.
    if (AWork)
        QObject::connect(action, &QAction::triggered, FOwner, [AWork] { GuardCall(AWork); });
    return action;
}

QAction* TFrameActions::Find(const QString& AName) const
{
    for (QAction* action : FActions)
        if (action->objectName() == AName)
            return action;
    return nullptr;
}

bool TFrameActions::TakeKey(QKeyEvent* AKey) const
{
    const QKeySequence key(AKey->keyCombination());
    for (QAction* action : FActions)
        if (!action->shortcut().isEmpty() && action->shortcut() == key) {
            if (action->isEnabled())
                action->trigger();
            return true;
        }
    return false;
}
