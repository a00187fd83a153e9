#pragma once
// Acts inside the next modal dialog of class D, in the dialog's own event
// loop, once it shows.

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <functional>

template <class D> void OnNextDialog(std::function<void(D*)> AAct)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, AAct] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        AAct(dialog);
    });
    timer->start();
}
