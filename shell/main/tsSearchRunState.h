#pragma once
// What the main window asks of the search panel when the notebase closes:
// whether a search runs, stopping it, and releasing the search engine. The
// search panel implements it; the main window holds it only while the panel
// exists.

class ISearchRunState {
public:
    virtual ~ISearchRunState() = default;
    virtual bool IsSearching() const = 0;
    // Asks the running search to stop; it ends later on its own thread.
    virtual void StopSearch() = 0;
    // Saves the search settings, frees the engine and writes the text bags.
    virtual void UninitSrchEng() = 0;
};
