#pragma once
// Takes the links the desktop would open, for the link tests.

#include <QList>
#include <QObject>
#include <QUrl>

class TUrlProbe : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    void Open(const QUrl& AUrl) { Opened << AUrl; }
};
