#pragma once
// What the files of the search engine share among themselves alone.

#include <exception>

#include "store/search/tsSearchEngine.h"

namespace SearchEngineParts {

// The one engine of the process, nil while none runs.
TSearchEngine*& engineInstance();

void logWarning(const std::exception& AExc);

}  // namespace SearchEngineParts
