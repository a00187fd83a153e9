#pragma once
// What the units of the search text cache share among themselves alone.

#include <QVariantList>
#include <exception>

#include "common/base/bwLogger.h"
#include "store/search/tsDocBaseText.h"

namespace DocBaseTextParts {

void logWarning(const std::exception& AExc, TLogText ACaller, const QVariantList& AArgs = {});

}  // namespace DocBaseTextParts
