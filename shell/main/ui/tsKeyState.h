#pragma once
// The toggle state of the lock keys, as far as the platform tells it. Under
// X11 Caps Lock and Num Lock come from the keyboard's indicators; no platform
// here reports an Insert toggle, and no state is ever guessed: an unknown
// state is std::nullopt.

#include <optional>

enum class TLockKey { Caps, Num, Insert };

std::optional<bool> LockKeyState(TLockKey AKey);
