#pragma once
// Enter as Tab: one application event filter that turns Enter in a dialog or
// the main window into a move to the next control. Enter keeps its own
// meaning on buttons, in item views (trees, result lists, a combo box's open
// list), in multi-line text edits, in Qt's own file, input, colour and font
// dialogs, and in any control whose "NoEnterToTab" property is true. Windows
// and parts of windows (a panel and all it holds) that do not want the
// behaviour set "NoEnterToTab" on themselves.

#include <QObject>

class TbwEnterAsTab : public QObject {
    Q_OBJECT
public:
    explicit TbwEnterAsTab(QObject* AParent = nullptr);

    // Whether Enter in AControl keeps its own meaning.
    static bool KeepsEnter(const QWidget* AControl);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
};

// Marks a control that keeps its Enter key.
void SetNoEnterToTab(QWidget* AControl, bool ANoEnterToTab = true);
