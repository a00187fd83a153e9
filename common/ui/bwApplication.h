#pragma once
// The program's application object. Its notify is only the backstop: entry
// points guard themselves with GuardCall, but nothing may unwind through Qt.

#include <QApplication>

class TbwApplication : public QApplication {
public:
    TbwApplication(int& argc, char** argv);
    bool notify(QObject* AReceiver, QEvent* AEvent) override;
};
