/*
 * Keeps a process-wide table of sub-frame makers by kind. RegisterMaker swaps in a new maker and
 * hands back the old one, and Make calls the maker, answering nil for a kind whose maker is
 * missing or empty.
 */
#include "editor/framework/ui/tsNodeSubFrame.h"

#include <map>

namespace {
std::map<int, TNodeSubFrame::TMaker>& Makers() {
    // The function-local static is built on first use, so makers registered from start-up code do
    // not depend on the order of static initialization.
    static std::map<int, TNodeSubFrame::TMaker> m;
    return m;
}
} // namespace

TNodeSubFrame::TMaker TNodeSubFrame::RegisterMaker(TNodeSubFrameKind AKind, TMaker AMaker) {
    // Indexing creates an empty entry for a new kind, so in that case the returned maker is empty.
    TMaker old = std::move(Makers()[AKind]);
    Makers()[AKind] = std::move(AMaker);
    return old;
}

TNodeSubFrame* TNodeSubFrame::Make(TNodeSubFrameKind AKind, QWidget* AParent) {
    auto it = Makers().find(AKind);
    return it != Makers().end() && it->second ? it->second(AParent) : nullptr;
}
