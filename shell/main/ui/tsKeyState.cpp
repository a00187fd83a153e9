/*
 * Answers the toggle state of a lock key. With X11 built in, Caps Lock and Num Lock are read from
 * the X server's named keyboard indicators, and every other case answers std::nullopt.
 */
#include "shell/main/ui/tsKeyState.h"

#include <QGuiApplication>

#if VB_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace {

#if VB_HAVE_X11
std::optional<bool> X11Indicator(const char* AName)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return std::nullopt;
    // True asks for an atom that already exists, so an indicator the server never named gives None
    // and an unknown state.
    const Atom atom = XInternAtom(display, AName, True);
    if (atom == None)
        return std::nullopt;
    Bool on = False;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
        return std::nullopt;
    return on == True;
}
#endif

}  // namespace

std::optional<bool> LockKeyState(TLockKey AKey)
{
#if VB_HAVE_X11
    switch (AKey) {
    case TLockKey::Caps:
        return X11Indicator("Caps Lock");
    case TLockKey::Num:
        return X11Indicator("Num Lock");
    case TLockKey::Insert:
        break;
    }
#else
    Q_UNUSED(AKey);
#endif
    return std::nullopt;
}
