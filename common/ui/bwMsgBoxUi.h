#pragma once
// The widget side of the message boxes, the beep and the file-name check.

class QLineEdit;

// Installs the real message boxes and beep (called once by the program and
// the widget tests).
void InstallUiPresenters();

// Validates a file-name edit; true means invalid (the user was told, when
// AShowMsg, and the edit took the focus with its text selected).
bool CheckFileNameEdit(QLineEdit* AEdit, bool AShowMsg, bool ARequired, bool AMustExist);
