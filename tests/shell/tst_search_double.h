#pragma once
// A search that runs until it has been told to stop a given number of times
// (-1: it never stops).

#include <functional>

#include "shell/main/tsSearchRunState.h"

class TSearchDouble : public ISearchRunState {
public:
    explicit TSearchDouble(int AStopsNeeded) : FStopsNeeded(AStopsNeeded) {}
    bool IsSearching() const override { return FStopsNeeded < 0 || Stops < FStopsNeeded; }
    void StopSearch() override { ++Stops; }
    void UninitSrchEng() override
    {
        ++Uninits;
        if (OnUninit)
            OnUninit();
    }
    std::function<void()> OnUninit;
    int Stops = 0;
    int Uninits = 0;

private:
    int FStopsNeeded;
};
