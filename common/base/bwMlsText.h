#pragma once
// The narrow seam through which the common library reaches the text service.
// Until a service is installed every code is its own text.

#include <QString>
#include <functional>

using TMlsTextProvider = std::function<QString(const QString& ACode)>;

// Returns the previous provider.
TMlsTextProvider SetMlsTextProvider(TMlsTextProvider AProvider);

// The current-language text of a text code ("403\AppTitle").
QString MlsText(const QString& ACode);

// The product title: the text of "403\AppTitle", or its English text while no
// text service knows the code.
QString ProductTitle();
